// A host board in a directory: system data, conferences, file areas, users
// with their indexes and supplements, and message bases. Tests use it to set up
// the board the hub works on, and hubtool uses it for the demo hub.
//
// Everything is built in memory with the library's own record types and then
// written out by write(), texts stored exactly as the door stores them
// (compressed when that is shorter), so the file layouts live in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"

namespace hostfixture {

struct ConferenceSpec {
  std::string name{};
  std::string description{};
  std::int16_t readSecurity = 10;
  std::int16_t postSecurity = 10;
  bool privateConference = false;
  bool networked = false;
  bool aliasesAllowed = false;
  bool noPrivate = false;
};

struct UserSpec {
  std::string name{};
  std::string alias{};
  std::int16_t securityLevel = 10;
  bool networkNode = false;
  // Every conference starts selected, not a member, nothing read.
};

struct MessageSpec {
  long conference = 1;
  std::string from{};
  std::string to = "All";
  std::string subject{};
  std::string dateTime = "12-01-26 20:15";
  bool privateMessage = false;
  bool received = false;
  std::int32_t reference = 0;
  // Lines of the text; an empty line is stored as one blank.
  std::vector<std::string> lines{};
};

// Writes `length` bytes as the whole of the file at `path` (created or
// replaced); false when that fails.
bool writeWholeFile(const std::string& path, const void* bytes, std::size_t length);

// The stored line form: each line followed by a NUL, an empty line as " ".
std::string storedText(const std::vector<std::string>& lines);

class HostBoard {
 public:
  hostdata::SystemData system;
  std::vector<hostdata::ConferenceRecord> conferences;
  long fileAreas = 0;
  std::vector<hostdata::UserRecord> users;
  std::vector<hostdata::UserSupplement> supplements;

  HostBoard();

  // Returns the new conference's number (from 1). Add conferences and file
  // areas before users: they size every user's supplement.
  long addConference(const ConferenceSpec& wanted);
  void addFileAreas(long count);
  // Returns the new user's record number (from 1).
  long addUser(const UserSpec& wanted);
  hostdata::ConferenceAccess& access(long user, long conference);
  // Numbers the message from its conference's highMessage and returns the
  // number.
  std::int32_t addMessage(const MessageSpec& wanted);

  // Writes the whole board under `mainDirectory` (created as needed):
  // SYSDAT1.DAT, MWORK\MCONF.DAT, FAREA.DAT, USERS.DAT, USERS.SUP, USERS.IDX,
  // ALIAS.IDX and Mcccc.PTR/.IDX/.TXT for every conference. Returns false
  // when a file cannot be written.
  bool write(const std::string& mainDirectory) const;

 private:
  struct StoredMessage {
    hostdata::MessageHeader header;
    std::string text;
  };
  std::vector<std::vector<StoredMessage>> messages_;
};

}  // namespace hostfixture
