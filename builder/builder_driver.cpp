#include "builder/builder_driver.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/packet_build.h"
#include "builder/progress_screen.h"
#include "builder/reader_extensions.h"
#include "doorkit/local_screen.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "hub/hub_files.h"
#include "hub/hub_roster.h"
#include "hub/work_files.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/video.h"

namespace builder {
namespace {

using platform::SCREEN_COLUMNS;
using platform::SCREEN_ROWS;

std::string startDirectory;
std::string lockFilePath;
BuildBuffers buffers;
TextWindow statusBox;
TextWindow logWindow;

// Runs at every exit once the lock is held, after nothing else can be
// shown: the screen as found at start, the start directory, and no lock
// file. The file is deleted before the lock is let go, so a builder starting
// meanwhile never takes a lock on a name that is about to vanish.
void exitCleanUp() {
  closeScreen();
  platform::changeDirectory(startDirectory);
  platform::removeFile(lockFilePath);
  platform::releaseLockFile();
}

void takeLock() {
  switch (platform::acquireLockFile(hub::BUILDER_LOCK_FILE)) {
    case platform::LockFileResult::ACQUIRED:
      return;
    case platform::LockFileResult::BUSY:
      // The other builder's lock file and work are none of ours: nothing is
      // touched.
      platform::fatalError("Varnok is busy making QWK packets on another node!\n");
    case platform::LockFileResult::FAILED:
      platform::fatalError("Unable to open: OSTREL.TMP!\n\n");
  }
}

void paintProgressScreen() {
  initScreen();
  hideMousePointer();
  doorkit::screenFill(1, 1, SCREEN_ROWS, SCREEN_COLUMNS, 176, 0x1F);
  doorkit::screenFill(1, 1, 2, SCREEN_COLUMNS, ' ', 0x70);
  centerText(1, 40, BUILDER_TITLE);
  statusBox.open(4, 6, 23, 75, 0x1F, FRAME_SINGLE | WINDOW_SHADOW);
  logWindow.open(7, 7, 22, 74, 0x1F, FRAME_NONE);
  if (!screenOnTerminal()) {
    // A scheduled job: its log shows the headings and the log lines.
    statusBox.mirrorLinesTo(stdout);
    logWindow.mirrorLinesTo(stdout);
  }
  refreshScreen();
}

void enterWorkDirectory() {
  if (platform::changeDirectory(hub::BUILDER_WORK_DIRECTORY)) return;
  if (!platform::makeDirectory(hub::BUILDER_WORK_DIRECTORY) ||
      !platform::changeDirectory(hub::BUILDER_WORK_DIRECTORY)) {
    platform::fatalError("Unable to change to TEMP directory!\n");
  }
}

}  // namespace

int runBuilder() {
  startDirectory = platform::currentDirectory();
  lockFilePath = startDirectory.empty() ? hub::BUILDER_LOCK_FILE
                                        : startDirectory + "/" + hub::BUILDER_LOCK_FILE;
  takeLock();
  std::atexit(exitCleanUp);

  hub::readHubRoster();
  const hub::HubRoster& roster = hub::hubRoster();
  hostdata::setMainDirectory(roster.mainDirectory());
  hostdata::openHostFiles();
  if (!allocateBuildBuffers(buffers, hostdata::conferenceCount())) {
    platform::fatalError("Unable to allocate enough memory!\n\n");
  }

  // What killed runs left in the hub directory and in TEMP, and nobody
  // uses: the lock keeps other builders out, and a door's files carry a
  // live process's id.
  hub::sweepLeftovers(".");
  paintProgressScreen();
  enterWorkDirectory();
  hub::sweepLeftovers(".");

  BuildSetting setting;
  setting.packetId = roster.packetId();
  setting.statusBox = &statusBox;
  setting.logWindow = &logWindow;
  setting.buffers = &buffers;
  setting.readerExtensions = readerExtensionsWanted();
  // The roster is read once: names added during the run wait for the next.
  std::vector<std::string> notStored;
  for (std::size_t slot = 0; slot < hub::HubRoster::ACCOUNT_COUNT; ++slot) {
    const std::string name = roster.accountName(slot);
    if (!name.empty() && buildPacket(setting, name) != BuildOutcome::STORED) {
      notStored.push_back(name);
    }
  }

  std::string summary;
  if (!notStored.empty()) {
    summary = "\nNo packet was stored for:\n";
    for (const std::string& name : notStored) summary += "  " + name + "\n";
    logWindow.print("%s", summary.c_str());
  }
  logWindow.close();
  statusBox.close();
  // On a terminal the windows go with the run; the sysop still finds the
  // accounts on the console. A job log has them from the log window.
  if (!summary.empty() && screenOnTerminal()) platform::consoleWrite(summary);
  return notStored.empty() ? EXIT_BUILT : EXIT_NOT_ALL_STORED;
}

}  // namespace builder
