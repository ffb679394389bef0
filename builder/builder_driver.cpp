#include "builder/builder_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "builder/packet_build.h"
#include "builder/progress_screen.h"
#include "builder/reader_extensions.h"
#include "doorkit/local_screen.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "hub/event_log.h"
#include "hub/hub_files.h"
#include "hub/hub_roster.h"
#include "hub/work_files.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/stale_files.h"
#include "platform/video.h"

namespace builder {
namespace {

using platform::SCREEN_COLUMNS;
using platform::SCREEN_ROWS;

// More archivers than this at once gain nothing on any machine a hub runs on.
constexpr int MOST_JOBS = 64;
// Messages in one packet unless OSTREL_MAX_MESSAGES says otherwise: a new
// account on a large board catches up over several packets of this many, as
// on other hubs, instead of getting the whole board at once.
constexpr long DEFAULT_MAX_MESSAGES = 5000;
constexpr std::size_t MOST_MAX_MESSAGES_DIGITS = 9;
// The builder's own standard error, where a headless run sends what the
// archivers print.
constexpr int STANDARD_ERROR = 2;

std::string startDirectory;
std::string lockFilePath;
BuildBuffers buffers;
TextWindow statusBox;
TextWindow logWindow;
BuildSetting setting;

// The accounts under way, in roster order: the one being read and those
// whose packets are being archived. The first one's report is live.
std::deque<std::unique_ptr<AccountBuild>> underWay;
// How many archivers may run at once; with 1 every account is archived and
// stored before the next one is read.
int jobs = 1;
std::vector<std::string> notStored;
// Accounts whose packets are full, with how many messages wait.
std::vector<std::pair<std::string, long>> leftWaiting;
// On a terminal, which the progress screen keeps, what the archivers print
// is kept here (a private file in TEMP) and shown once the screen is given
// back.
std::string archiverOutputFile;
std::FILE* archiverOutput = nullptr;
// On a terminal, the lines the windows showed, as a job log would have
// them: the screen goes with the run, and the sysop still reads what it
// did once it is over.
std::string shownLines;

// Gives the shown lines to the console once (after the screen is given
// back, ahead of any fatal message).
void leaveShownLines() {
  if (shownLines.empty()) return;
  std::string lines;
  lines.swap(shownLines);
  // For good: the screen must not be drawn again over the lines.
  platform::closeLocalTerminal();
  platform::consoleWrite(lines);
}

// Runs at every exit once the lock is held, after nothing else can be
// shown: the screen as found at start, the start directory, and no lock
// file. The file is deleted before the lock is let go, so a builder starting
// meanwhile never takes a lock on a name that is about to vanish.
void exitCleanUp() {
  for (const std::unique_ptr<AccountBuild>& build : underWay) {
    build->archiver().stop();
    build->removeWorkDirectory();
  }
  underWay.clear();
  if (archiverOutput != nullptr) {
    platform::closeStream(archiverOutput);
    platform::removeFile(archiverOutputFile);
    archiverOutput = nullptr;
  }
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
  } else {
    auto keep = [](const std::string& line) { shownLines += line; };
    statusBox.mirrorLinesTo(keep);
    logWindow.mirrorLinesTo(keep);
  }
  refreshScreen();
}

// OSTREL_JOBS, or the processors this process may use.
int archiverJobs() {
  const int processors = std::min(platform::availableProcessors(), MOST_JOBS);
  const char* text = std::getenv("OSTREL_JOBS");
  if (text == nullptr || *text == '\0') return processors;
  const std::string value = text;
  int number = 0;
  bool valid = value.size() <= 2;
  for (char c : value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) number = number * 10 + (c - '0');
  }
  if (valid && number >= 1 && number <= MOST_JOBS) return number;
  platform::consoleWriteOn(stderr, "ostrel: OSTREL_JOBS=" + value + " is not a number from 1 to " +
                                       std::to_string(MOST_JOBS) + "; " +
                                       std::to_string(processors) + " (the processors) is used\n");
  return processors;
}

// OSTREL_MAX_MESSAGES: a whole number, 0 for no limit.
long maxMessages() {
  const char* text = std::getenv("OSTREL_MAX_MESSAGES");
  if (text == nullptr || *text == '\0') return DEFAULT_MAX_MESSAGES;
  const std::string value = text;
  long number = 0;
  bool valid = value.size() <= MOST_MAX_MESSAGES_DIGITS;
  for (char c : value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) number = number * 10 + (c - '0');
  }
  if (valid) return number;
  platform::consoleWriteOn(stderr, "ostrel: OSTREL_MAX_MESSAGES=" + value +
                                       " is not a number of messages (0 for no limit); " +
                                       std::to_string(DEFAULT_MAX_MESSAGES) + " is used\n");
  return DEFAULT_MAX_MESSAGES;
}

// One event per account in the hub's log, once its build is done.
void recordBuild(AccountBuild& build) {
  hub::Event event;
  event.account = build.name();
  event.packet = build.baseName();
  event.transport = "build";
  event.packed = build.packed();
  event.waiting = build.waiting();
  switch (build.outcome()) {
    case BuildOutcome::STORED:
      event.bytesOut = build.storedBytes();
      event.packetsKept = 1;
      break;
    case BuildOutcome::USER_NOT_FOUND:
      event.exitCode = EXIT_NOT_ALL_STORED;
      event.refusal = "not on the board (no such user)";
      event.packed = 0;
      break;
    case BuildOutcome::NOT_STORED:
      event.exitCode = EXIT_NOT_ALL_STORED;
      event.refusal = "packet not stored";
      event.packed = 0;
      break;
  }
  hub::appendEvent(event);
}

// Finishes the builds at the front whose archivers have ended, and the
// first `atLeast` builds in any case, waiting for their archivers. Each
// finished build's report is complete, so the next one's goes live.
void finishBuilds(std::size_t atLeast = 0) {
  while (!underWay.empty()) {
    AccountBuild& front = *underWay.front();
    if (front.archiving() && (atLeast > 0 || front.archiver().ended())) front.finish();
    if (!front.done()) return;
    if (front.outcome() != BuildOutcome::STORED) notStored.push_back(front.name());
    if (front.outcome() == BuildOutcome::STORED && front.waiting() > 0) {
      leftWaiting.emplace_back(front.name(), front.waiting());
    }
    recordBuild(front);
    front.removeWorkDirectory();
    underWay.pop_front();
    if (atLeast > 0) --atLeast;
    if (!underWay.empty()) underWay.front()->report().goLive();
  }
}

// Returns once fewer than `jobs` archivers run.
void makeRoomForArchiver() {
  for (;;) {
    std::vector<platform::BackgroundChild*> running;
    for (const std::unique_ptr<AccountBuild>& build : underWay) {
      if (build->archiving() && build->archiver().running()) running.push_back(&build->archiver());
    }
    if (static_cast<int>(running.size()) < jobs) return;
    platform::waitForAnyChild(running);
    finishBuilds();
  }
}

// One roster account: read and written while earlier accounts' archivers
// run, archived in the background, finished in roster order.
void buildAccount(const std::string& name, std::size_t slot) {
  auto build = std::make_unique<AccountBuild>(setting, name, slot);
  if (build->user() == -1) {
    // The sysop gets the pause over the unknown name on the screen.
    finishBuilds(underWay.size());
  } else {
    // One that shares the user record or the packet with a build under way
    // starts from what that one leaves, as it would one after the other.
    for (std::size_t i = underWay.size(); i > 0; --i) {
      const AccountBuild& earlier = *underWay[i - 1];
      if (earlier.user() == build->user() || earlier.baseName() == build->baseName()) {
        finishBuilds(i);
        break;
      }
    }
  }
  underWay.push_back(std::move(build));
  AccountBuild& current = *underWay.back();
  if (underWay.size() == 1) current.report().goLive();
  current.prepare();
  if (current.readyToArchive()) {
    makeRoomForArchiver();
    current.startArchiver();
    if (jobs == 1) finishBuilds(underWay.size());
  }
  finishBuilds();
}

// Before a fatal error's message: the archivers are stopped, their accounts
// keep everything as it was, and the log shows every account under way in
// roster order, so the message follows the lines of the account it ended.
void endEarly() {
  for (const std::unique_ptr<AccountBuild>& build : underWay) {
    build->report().goLive();
    build->abandon();
    build->removeWorkDirectory();
  }
  underWay.clear();
  logWindow.flushMirrorLine();
  leaveShownLines();
}

int archiverStreams() {
  if (!screenOnTerminal()) return STANDARD_ERROR;
  archiverOutputFile =
      setting.workDirectory + "/.ostrel." + std::to_string(platform::ownProcessId()) + ".output";
  archiverOutput = platform::openStream(archiverOutputFile, "w+b", platform::SHARE_NOT_SHARED);
  if (archiverOutput == nullptr) return platform::CHILD_NULL;
  return platform::streamDescriptor(archiverOutput);
}

// What a sysop whose board's files are not found should check: the
// builder may have been started outside the hub directory, or the roster may
// name the wrong main directory.
std::string boardHint(bool hadRoster, const std::string& mainDirectory) {
  const std::string here = startDirectory.empty() ? "this directory" : startDirectory;
  if (!hadRoster) {
    return here + " had no " + hub::ROSTER_FILE +
           " (an empty one was made): is it the hub directory?\n"
           "Run ostrel in the hub directory (where VARNOK.DAT names the board).";
  }
  if (mainDirectory.empty()) {
    return std::string(hub::ROSTER_FILE) + " in " + here +
           " names no main directory for the board:\n"
           "set it with: hubtool roster set-main DIR";
  }
  return "Is the board's main directory right? " + std::string(hub::ROSTER_FILE) + " in " + here +
         " names " + mainDirectory +
         "\n(hubtool roster list shows it, hubtool roster set-main DIR sets it).";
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
  // Events are written from TEMP, where the builds end.
  hub::setEventLogDirectory(startDirectory.empty() ? ".." : startDirectory);

  const bool hadRoster = platform::fileExists(hub::ROSTER_FILE);
  hub::readHubRoster();
  const hub::HubRoster& roster = hub::hubRoster();
  hostdata::setMainDirectory(roster.mainDirectory());
  hub::requireBoardSystemData(boardHint(hadRoster, roster.mainDirectory()));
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

  setting.packetId = roster.packetId();
  setting.hubDirectory = startDirectory.empty() ? ".." : startDirectory;
  setting.workDirectory = platform::currentDirectory();
  if (setting.workDirectory.empty()) setting.workDirectory = ".";
  setting.statusBox = &statusBox;
  setting.logWindow = &logWindow;
  setting.buffers = &buffers;
  setting.readerExtensions = readerExtensionsWanted();
  setting.archiverOutput = archiverStreams();
  jobs = archiverJobs();
  setting.maxMessages = maxMessages();
  platform::setFatalErrorPrelude(endEarly);
  // The roster is read once: names added during the run wait for the next.
  for (std::size_t slot = 0; slot < hub::HubRoster::ACCOUNT_COUNT; ++slot) {
    const std::string name = roster.accountName(slot);
    if (!name.empty()) buildAccount(name, slot);
  }
  finishBuilds(underWay.size());
  platform::setFatalErrorPrelude(nullptr);

  std::string summary;
  if (!notStored.empty()) {
    summary = "\nNo packet was stored for:\n";
    for (const std::string& name : notStored) summary += "  " + name + "\n";
  }
  if (!leftWaiting.empty()) {
    summary += "\nMessages wait for the next packets (at most " +
               std::to_string(setting.maxMessages) + " in a packet):\n";
    for (const auto& [name, count] : leftWaiting) {
      summary += "  " + name + ": " + std::to_string(count) + "\n";
    }
  }
  if (!summary.empty()) logWindow.print("%s", summary.c_str());
  logWindow.close();
  statusBox.close();
  // On a terminal the windows go with the run; the sysop still finds what
  // they showed, the accounts without a packet last, on the console. A job
  // log has had them line by line.
  leaveShownLines();
  std::string printed;
  if (archiverOutput != nullptr && hub::readWorkFile(archiverOutputFile, 1 << 16, printed) &&
      !printed.empty()) {
    platform::consoleWriteOn(stderr, printed);
  }
  return notStored.empty() ? EXIT_BUILT : EXIT_NOT_ALL_STORED;
}

}  // namespace builder
