#include "doorkit/door_startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorkit/door_state.h"
#include "doorkit/drop_files.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "doorkit/timed_input.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/video.h"

namespace doorkit {
namespace {

// Configuration lines and the local-logon name fill fields of 80 characters;
// longer text is cut there.
constexpr std::size_t FIELD_WIDTH = 80;

std::string upperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string cut(std::string text) {
  if (text.size() > FIELD_WIDTH) text.resize(FIELD_WIDTH);
  return text;
}

void say(const std::string& text) {
  platform::consoleWrite(text);
}

// The sysop types the caller's name at the console; an empty line asks again.
void localLogon() {
  say("\xfe Local Logon\n");
  std::string name;
  while (name.empty()) {
    say("\xfe Please enter your name: ");
    std::string line;
    // Without a console to type at, asking again would never end.
    if (!platform::consoleReadLine(line, true)) {
      platform::fatalError("\n\xfe ERROR: No name entered!\a\a\n");
    }
    name = cut(line);
  }
  callerInfo().userName = name;
  callerInfo().alias = name;
}

}  // namespace

void readDoorConfig(int argc, char** argv) {
  if (argc < 2) {
    platform::fatalError("\xfe ERROR: Config file name not specified on command line!\a\a\n");
  }
  const std::string configName = upperCased(argv[1]);
  if (!openLineSource(configName, configName)) {
    platform::fatalError("\xfe ERROR: Unable to open file: " + configName + "!\a\a\n");
  }
  DoorSettings& settings = doorSettings();
  settings.boardKind = cut(readDropLine());
  settings.dropDirectory = cut(readDropLine());
  readDropLine();  // two lines of free text
  readDropLine();
  settings.lockedBaud = toNumber(readDropLine());
  closeLineSource();

  if (argc > 2 && upperCased(argv[2]) == "LOCAL") {
    localLogon();
    return;
  }
  // An empty directory means the current one; anything else ends with a
  // separator (a Linux-style trailing '/' counts as one).
  std::string& directory = settings.dropDirectory;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
    directory += '\\';
  }
  settings.dropDirectoryAsWritten = directory;
  directory = upperCased(directory);
  settings.boardKind = upperCased(settings.boardKind);
  if (!readDropFile(settings.boardKind)) {
    platform::fatalError("\xfe Invalid BBS type " + settings.boardKind + "!\a\a\n");
  }
}

void doorStartup(int argc, char** argv) {
  // The hub directory, where console messages are logged when the caller's
  // link has taken every standard stream; the door works elsewhere later.
  const std::string hubDirectory = platform::currentDirectory();
  platform::setConsoleLog(hubDirectory, 0);
  screenInit();
  readDoorConfig(argc, argv);

  CallerInfo& caller = callerInfo();
  platform::setConsoleLog(hubDirectory, caller.nodeNumber);
  doorSettings().answersFromInput = caller.baudRate == 0 && !platform::localTerminalWanted();
  caller.firstName = caller.userName.substr(0, caller.userName.find(' '));

  if (argc > 2) {
    std::int32_t irq = toNumber(argv[2]);
    if (irq < 0 || irq > 15) platform::fatalError("\xfe ERROR: Invalid Nonstandard IRQ!\a\a\n");
    doorSettings().irqOverride = static_cast<std::int16_t>(irq);
  }

  commOpen(caller.commPort);
  std::int32_t speed = doorSettings().lockedBaud != 0 ? doorSettings().lockedBaud : caller.baudRate;
  commSetLine(speed, 8, 0, 1);
  std::atexit(doorShutdown);
  recordStartTime();
  screenFill(1, 1, 25, 80, ' ', 7);
  cursorSet(1, 1);
  drawStatusLine();
}

void reportCarrierLoss() {
  static bool reported = false;
  // Only a link that is really there can lose its carrier, and only the
  // caller can lose it: after the door's own hang-up it is gone by design.
  if (reported || callerInfo().baudRate == 0 || !commIsOpen() || commHungUp() ||
      commCarrier() != 0) {
    return;
  }
  reported = true;
  say("\nCarrier Lost!!!!!\n\a\a");
}

void doorShutdown() {
  reportCarrierLoss();
  doorSetColor(7, 0);
  commClose();
  screenFill(1, 1, 25, 80, ' ', 7);
  cursorSet(1, 1);
}

}  // namespace doorkit
