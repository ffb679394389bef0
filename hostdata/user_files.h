// The host's users: records (MWORK\USERS.DAT), supplementary records with the
// per-conference settings and read pointers (MWORK\USERS.SUP), and the two
// indexes from the CRC-32 of a name (USERS.IDX) or alias (ALIAS.IDX) to a
// record number.
//
// openHostFiles is the start-up of the whole host-data library. It takes a
// snapshot of the counts and loads both indexes, so a look-up costs no disk
// access; users the board adds later are found from the next run on. Records
// and supplements are read afresh every time into one current buffer of each
// kind. Every failure prints its message and ends the program with exit code 1;
// a write that falls short (a lock refused, a full disk) is a failure too. The
// files must exist: they are the board's, and a missing one is never made
// empty in its place (see openBoardFile in hostdata/record_file.h).
//
// Other nodes and the board change these records at any time, so a field is
// changed with updateUser or updateUserSupplement, which keep the record
// locked from the read through the write; a read and a separate write would
// lose whatever another process stored in between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/byte_order.h"

namespace hostdata {

struct UserIndexEntry {
  static constexpr std::size_t SIZE = 6;
  std::array<std::uint8_t, SIZE> bytes{};

  // CRC-32 of the name (or alias); the index is sorted by it, unsigned.
  std::uint32_t nameCrc() const { return getU32(&bytes[0]); }
  void setNameCrc(std::uint32_t v) { putU32(&bytes[0], v); }
  std::uint16_t recordNumber() const { return getU16(&bytes[4]); }
  void setRecordNumber(std::uint16_t v) { putU16(&bytes[4], v); }
};

struct UserRecord {
  static constexpr std::size_t SIZE = 256;
  // The longest name and alias the hub writes (a roster name is up to 30
  // characters and must match the record's name).
  static constexpr std::size_t NAME_WIDTH = 31;
  std::array<std::uint8_t, SIZE> bytes{};

  // Read up to the next named field, so a name without its NUL stays bounded.
  std::string name() const { return getText(&bytes[0], 133); }
  void setName(std::string_view v) { putText(&bytes[0], NAME_WIDTH, v); }
  std::int16_t securityLevel() const { return getI16(&bytes[133]); }
  void setSecurityLevel(std::int16_t v) { putI16(&bytes[133], v); }
  std::int16_t bulletinsOn() const { return getI16(&bytes[157]); }
  void setBulletinsOn(std::int16_t v) { putI16(&bytes[157], v); }
  std::int16_t newFilesOn() const { return getI16(&bytes[159]); }
  void setNewFilesOn(std::int16_t v) { putI16(&bytes[159], v); }
  // Non-zero: another board; it may post under any sender name and is given
  // the private mail of networked conferences.
  std::int16_t networkNode() const { return getI16(&bytes[163]); }
  void setNetworkNode(std::int16_t v) { putI16(&bytes[163], v); }
  std::uint32_t messagesPosted() const { return getU32(&bytes[181]); }
  void setMessagesPosted(std::uint32_t v) { putU32(&bytes[181], v); }
  std::string alias() const { return getText(&bytes[200], SIZE - 200); }
  void setAlias(std::string_view v) { putText(&bytes[200], NAME_WIDTH, v); }
};

// A user's settings in one conference; entry c - 1 of a supplement belongs to
// conference c.
struct ConferenceAccess {
  static constexpr std::size_t SIZE = 10;
  std::array<std::uint8_t, SIZE> bytes{};

  // Non-zero: the conference is in the user's packet.
  std::int16_t selected() const { return getI16(&bytes[0]); }
  void setSelected(std::int16_t v) { putI16(&bytes[0], v); }
  // Non-zero: the user may use the conference although it is private.
  std::int16_t member() const { return getI16(&bytes[2]); }
  void setMember(std::int16_t v) { putI16(&bytes[2], v); }
  // The last message number the user has been given; higher ones are new.
  std::int32_t lastRead() const { return getI32(&bytes[4]); }
  void setLastRead(std::int32_t v) { putI32(&bytes[4], v); }
  // Stored messages addressed to the user here; wraps at 65536.
  std::uint16_t addressedCount() const { return getU16(&bytes[8]); }
  void setAddressedCount(std::uint16_t v) { putU16(&bytes[8], v); }
};

// One record of USERS.SUP: an entry per conference, then two bytes per file
// area (carried through unchanged).
struct UserSupplement {
  std::vector<ConferenceAccess> conferences;
  std::vector<std::uint8_t> fileAreas;
};

void openHostFiles();

// The record number of the user whose name (or, with aliases enabled, alias)
// has this CRC-32, or -1. A name always wins over an alias.
long findUser(std::uint32_t key);
// Binary search of one sorted index; the entry's record number, or -1.
long searchUserIndex(const std::vector<UserIndexEntry>& index, std::uint32_t key);

void openUsers();
long countUsers();
void readUser(long n);
void writeUser(long n);
// Reads record n, lets `change` alter it and writes it back, the record
// locked throughout; the current user record is left holding what was
// written. `change` must not touch host files (it runs under the lock).
void updateUser(long n, const std::function<void(UserRecord&)>& change);
UserRecord& currentUser();

void openUserSupplements();
void readUserSupplement(long n);
void writeUserSupplement(long n);
// The same for supplement n, locked as one region (its conference entries and
// file-area bytes together); the current supplement is left holding what was
// written.
void updateUserSupplement(long n, const std::function<void(UserSupplement&)>& change);
UserSupplement& currentSupplement();

// Counts one stored message for its sender (messagesPosted) and for its
// addressee in conference c (addressedCount), each as a locked update. Either
// may be unknown. The current user record and supplement are left holding
// these users' records.
void creditPostedMessage(std::uint32_t senderKey, std::uint32_t addresseeKey, long conference);
// The same, but a failed update comes back as its message instead of ending
// the program (nullptr when both were done); the second is not tried after
// a failed first.
const char* tryCreditPostedMessage(std::uint32_t senderKey, std::uint32_t addresseeKey,
                                   long conference);

// The start-up snapshot.
long conferenceCount();
long fileAreaCount();
long userCount();
std::size_t supplementSize();
const std::vector<UserIndexEntry>& nameIndex();
const std::vector<UserIndexEntry>& aliasIndex();

}  // namespace hostdata
