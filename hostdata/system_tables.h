// The host board's system data (SYSDAT1.DAT), its message conferences
// (MWORK\MCONF.DAT) and its file areas (MWORK\FAREA.DAT).
//
// The board owns these files; the hub changes only the fields it names and
// writes every other byte back as it read it. Each file has one current record
// here: reads fill it, writes store it. Every failure prints its message on the
// console and ends the program with exit code 1; a write that falls short is a
// failure too.
//
// To change a field of a record, use the update operations: they hold the
// record locked from the read through the write, so a change another node
// makes at the same moment is never overwritten. A read followed by a write
// leaves a gap in which the other node's change is lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "hostdata/byte_order.h"

namespace hostdata {

// The host's main directory, as the node configuration or the hub roster gives
// it; every host file name is formed by putting it, unchanged, before the
// file's own part ("\\SYSDAT1.DAT", "\\MWORK\\USERS.DAT", ...).
void setMainDirectory(std::string_view directory);
const std::string& mainDirectory();
std::string hostFileName(std::string_view suffix);

struct SystemData {
  static constexpr std::size_t SIZE = 256;
  std::array<std::uint8_t, SIZE> bytes{};

  // Messages stored on the board; wraps at 65536.
  std::uint16_t postedCount() const { return getU16(&bytes[99]); }
  void setPostedCount(std::uint16_t v) { putU16(&bytes[99], v); }
  // Users at or above this level are packed every private message.
  std::int16_t privateReadSecurity() const { return getI16(&bytes[111]); }
  void setPrivateReadSecurity(std::int16_t v) { putI16(&bytes[111], v); }
  std::int16_t aliasesEnabled() const { return getI16(&bytes[157]); }
  void setAliasesEnabled(std::int16_t v) { putI16(&bytes[157], v); }
};

struct ConferenceRecord {
  static constexpr std::size_t SIZE = 256;
  static constexpr std::size_t NAME_WIDTH = 41;
  std::array<std::uint8_t, SIZE> bytes{};

  std::int16_t readSecurity() const { return getI16(&bytes[0]); }
  void setReadSecurity(std::int16_t v) { putI16(&bytes[0], v); }
  std::int16_t networked() const { return getI16(&bytes[2]); }
  void setNetworked(std::int16_t v) { putI16(&bytes[2], v); }
  std::int16_t privateConference() const { return getI16(&bytes[10]); }
  void setPrivateConference(std::int16_t v) { putI16(&bytes[10], v); }
  std::int16_t aliasesAllowed() const { return getI16(&bytes[14]); }
  void setAliasesAllowed(std::int16_t v) { putI16(&bytes[14], v); }
  std::int16_t postSecurity() const { return getI16(&bytes[16]); }
  void setPostSecurity(std::int16_t v) { putI16(&bytes[16], v); }
  std::int16_t noPrivate() const { return getI16(&bytes[18]); }
  void setNoPrivate(std::int16_t v) { putI16(&bytes[18], v); }
  std::string name() const { return getText(&bytes[20], NAME_WIDTH); }
  void setName(std::string_view v) { putText(&bytes[20], NAME_WIDTH, v); }
  std::string description() const { return getText(&bytes[61], NAME_WIDTH); }
  void setDescription(std::string_view v) { putText(&bytes[61], NAME_WIDTH, v); }
  // Highest message number given out in the conference.
  std::int32_t highMessage() const { return getI32(&bytes[102]); }
  void setHighMessage(std::int32_t v) { putI32(&bytes[102], v); }
};

// A file area: the hub needs only how many there are (they size the users'
// supplementary records), never a field.
struct FileAreaRecord {
  static constexpr std::size_t SIZE = 1280;
  std::array<std::uint8_t, SIZE> bytes{};
};

SystemData& currentSystemData();
ConferenceRecord& currentConference();
FileAreaRecord& currentFileArea();

// SYSDAT1.DAT is opened and closed by each call (it is never created),
// except between holdSystemData and releaseSystemData, which keep it open
// for a run of calls (a door posting reply after reply raises the posted
// count each time). Every call still locks the record as it reads or writes.
void holdSystemData();
void releaseSystemData();
void readSystemData();
void writeSystemData();
// Reads the system data, lets `change` alter it and writes it back, the
// record locked throughout; the current system data is left holding what was
// written. `change` must not touch host files (it runs under the lock).
void updateSystemData(const std::function<void(SystemData&)>& change);
// The same, but a failure comes back instead of ending the program: nullptr
// when done, otherwise the message updateSystemData would print.
const char* tryUpdateSystemData(const std::function<void(SystemData&)>& change);

// MCONF.DAT stays open from openConferences until closeConferences. It must
// exist, as FAREA.DAT and SYSDAT1.DAT must: the board's own tables are never
// created here (see openBoardFile in hostdata/record_file.h). Conference n is
// record n (from 1).
void openConferences();
void closeConferences();
void readConference(long n);
// Returns the number of records written: 1 (a short write ends the program).
std::size_t writeConference(long n);
// The locked read, change and write back of conference n (see
// updateSystemData), on the open MCONF.DAT; raising highMessage goes here.
void updateConference(long n, const std::function<void(ConferenceRecord&)>& change);
// The same, with a failure given back as updateConference's message (nullptr
// when done); a write cut short leaves the record as it was.
const char* tryUpdateConference(long n, const std::function<void(ConferenceRecord&)>& change);
long countConferences();

void openFileAreas();
void closeFileAreas();
void readFileArea(long n);
std::size_t writeFileArea(long n);
long countFileAreas();

}  // namespace hostdata
