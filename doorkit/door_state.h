// What the door kit knows about the call and its own settings: the caller
// record filled from the drop file, and the settings from the command line and
// the door configuration file. One of each per process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace doorkit {

struct CallerInfo {
  std::string userName;
  std::string firstName;
  std::string city;
  std::string phone;
  std::string alias;
  bool ansiEnabled = true;
  std::int16_t securityLevel = 0;
  std::int16_t timeLimit = 60;  // minutes from door start
  std::int16_t nodeNumber = 1;
  bool errorCorrecting = false;
  std::int32_t baudRate = 0;  // 0: a local call, no traffic on the link at all
  std::int16_t commPort = 0;  // 1 to 4; 0: no port
  // The board named the link a telnet connection (DOOR32.SYS type 2).
  bool telnetLink = false;
};

struct DoorSettings {
  std::string boardKind;
  // Upper-cased, as DOS boards expect; found whatever its letter case.
  std::string dropDirectory;
  // The same directory as the configuration file spells it, for messages.
  std::string dropDirectoryAsWritten;
  std::int32_t lockedBaud = 0;
  // Kept for configuration files that name one (0 to 15); a Linux link has
  // no interrupt line, so nothing else uses it.
  std::int16_t irqOverride = 0;
  std::string doorTitle;
  std::function<void()> shellHook;
  // A local call without a screen of its own (a script, a test): the door's
  // questions are answered by lines of standard input, since no sysop is
  // there to press a key.
  bool answersFromInput = false;
};

CallerInfo& callerInfo();
DoorSettings& doorSettings();

}  // namespace doorkit
