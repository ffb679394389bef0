#include "door/door_driver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "door/call_event.h"
#include "door/account_import.h"
#include "door/child_programs.h"
#include "door/node_config.h"
#include "door/reply_intake.h"
#include "doorkit/door_startup.h"
#include "doorkit/door_state.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "doorkit/timed_input.h"
#include "hostdata/crc32.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"
#include "hub/event_log.h"
#include "hub/hub_files.h"
#include "hub/work_files.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/stop_signals.h"
#include "platform/video.h"

namespace door {
namespace {

DoorCall call;

constexpr int LOWEST_NODE = 1;
constexpr int HIGHEST_NODE = 999;
// The board's hand-back record: the door sets the word at this offset to 1.
constexpr std::size_t HAND_BACK_SIZE = 256;
constexpr std::size_t HAND_BACK_OFFSET = 34;
constexpr std::uint32_t PAUSE_MS = 5000;

// What the call came to, summed up for the sysop once the door is done.
struct CallOutcome {
  enum class Packet { NOT_SENT, SENT, NONE_WAITING, NOT_COLLECTED, NOT_TAKEN };
  Packet packet = Packet::NOT_SENT;
  bool replyIncomplete = false;  // an upload cut short, dropped by the transfer
  ImportTally replies;
  // What ended the call before its import, or "".
  std::string stoppedBy;
};
CallOutcome outcome;
// The same for the hub's event log (door/call_event.h).
CallFacts facts;
bool endedByError = false;

void noteError() {
  endedByError = true;
}

// Every end that is not the call's own (a fatal error, a lost carrier)
// still leaves the call's event.
void recordUnfinishedCall() {
  if (callEventRecorded()) return;
  facts.ended = endedByError ? "ended by an error (see VARNOK.LOG)" : "the call ended early";
  recordCallEvent(facts, endedByError ? 1 : 0);
}

std::string count(long number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

// One line, e.g. "Call ended: DEMOHUB.QWK sent; 2 replies posted, 1
// refused."
std::string summaryLine() {
  const std::string packet = nodeConfig().packetId + ".QWK";
  std::string line = "\xfe Call ended: ";
  switch (outcome.packet) {
    case CallOutcome::Packet::SENT:
      line += packet + " sent";
      break;
    case CallOutcome::Packet::NONE_WAITING:
      line += "no packet was waiting";
      break;
    case CallOutcome::Packet::NOT_COLLECTED:
      line += packet + " kept (the last one is not collected)";
      break;
    case CallOutcome::Packet::NOT_TAKEN:
      line += packet + " not sent, kept (the caller's program skipped or refused it)";
      break;
    case CallOutcome::Packet::NOT_SENT:
      line += packet + " not sent";
      break;
  }
  const ImportTally& replies = outcome.replies;
  if (replies.putOff) {
    line += "; reply packets kept: another import of the account was running";
  } else if (replies.packets == 0) {
    line += outcome.replyIncomplete ? "; the reply packet arrived incomplete, not imported"
                                    : "; no reply packet";
  } else {
    line += "; " + count(replies.posted, "reply", "replies") + " posted, " +
            std::to_string(replies.refused) + " refused";
    if (replies.packetsRefused > 0) {
      line += ", " + count(replies.packetsRefused, "reply packet", "reply packets") + " refused";
    }
    if (replies.stopped) line += ", import stopped";
    if (outcome.replyIncomplete) line += "; another arrived incomplete, not imported";
  }
  if (!outcome.stoppedBy.empty()) line += "; stopped by " + outcome.stoppedBy;
  return line + ".\n";
}

// The door's own end of the call: the caller is hung up on, and from here
// the sysop's terminal shows the rest of the run as plain lines that stay
// readable after the door ends.
void hangUp() {
  doorkit::commHangUp();
  doorkit::continueOnConsole();
  // A caller who left first is told of here, ahead of the import and the
  // call's summary, in the order things happened.
  doorkit::reportCarrierLoss();
}

[[noreturn]] void endCall() {
  hangUp();
  handBackToHost();
  platform::consoleWrite(summaryLine());
  recordCallEvent(facts, 0);
  std::exit(0);
}

// A stop asked for (SIGTERM) after a transfer that failed: the call ends
// there, with exit code 1.
[[noreturn]] void endStoppedCall() {
  outcome.stoppedBy = platform::stopSignalName();
  hangUp();
  handBackToHost();
  platform::consoleWrite(summaryLine());
  facts.ended = "stopped by " + outcome.stoppedBy;
  recordCallEvent(facts, 1);
  std::exit(1);
}

// The builder holds a lock on its lock file while it runs; a file nobody holds
// was left by a builder that died and must not turn callers away.
void refuseWhileBuilding() {
  if (!platform::lockFileHeld(hub::BUILDER_LOCK_FILE)) return;
  doorkit::doorPutColored(12, "Varnok is busy making QWK packets on another node!\n");
  doorkit::doorPutString("Please call back later!\n");
  facts.ended = "turned away: the builder was making packets";
  doorkit::doorPause(PAUSE_MS);
  endCall();
}

void enterWorkDirectory(int node) {
  const std::string work = call.hubDirectory + "\\" + hub::nodeWorkDirectory(node);
  if (platform::changeDirectory(work)) return;
  if (!platform::makeDirectory(work) || !platform::changeDirectory(work)) {
    platform::fatalError("Unable to create WORK directory!!!!!\n\n");
  }
}

// A local call exchanges packets through a folder of the caller's own below
// the hub's LOCAL, named by the account's packet base name, so one account's
// packet or reply never meets another's; unless the sysop named a folder.
// Returns the folder.
std::string chooseExchangeFolder() {
  const char* named = std::getenv("VARNOK_LOCAL_DIR");
  if (named != nullptr && *named != '\0') return named;
  const std::string folder =
      call.hubDirectory + "/" + hub::LOCAL_EXCHANGE_DIRECTORY + "/" + call.packetBaseName;
  platform::setEnvironment("VARNOK_LOCAL_DIR", folder);
  return folder;
}

// The transfer program's words besides 0 (sent, and a reply received whole
// if one came). 10: the packet was not delivered because the last one still
// waits uncollected in the local exchange folder; a reply was taken all the
// same. 11 to 13: 10 plus NOT_TAKEN when the caller's receiver did not take
// the packet (it skipped or refused it), plus REPLY_INCOMPLETE when an
// upload was cut short and dropped; a reply that arrived whole was taken.
// Anything else is a failed transfer.
constexpr int PACKET_NOT_COLLECTED = 10;
constexpr int NOT_TAKEN = 1;
constexpr int REPLY_INCOMPLETE = 2;

struct Transfer {
  bool notCollected = false;
  bool notTaken = false;
  bool replyIncomplete = false;
  // The caller got the packet whole (or there was none to send).
  bool delivered() const { return !notCollected && !notTaken; }
};

// Sends the packet; on failure asks the caller whether to try again. Returns
// what became of it once the transfer program finished the exchange: sent,
// kept, a reply dropped. The caller learns here what was not done.
Transfer transferPacket(const std::string& packetId) {
  const std::string argument =
      "-p" + std::to_string(doorkit::callerInfo().commPort) + " " + packetId + ".QWK";
  for (;;) {
    doorkit::doorPutColored(14, "Please begin bidirectional transfer of\n");
    doorkit::doorPrintf("%s.QWK and %s.REP now\n\n", packetId.c_str(), packetId.c_str());
    doorkit::doorSetColor(15, 0);
    // A board ending the door while the transfer runs (socat does, as the
    // connection closes) must not lose a reply packet that arrives: the
    // door goes on to keep it, and stops before importing it.
    platform::holdStopSignals();
    const int transferred = spawnChild(0, "HSLINK.EXE", {"HSLINK.EXE", argument});
    if (transferred == 0) return {};
    if (transferred == PACKET_NOT_COLLECTED) return {.notCollected = true};
    if (transferred > PACKET_NOT_COLLECTED &&
        transferred <= PACKET_NOT_COLLECTED + (NOT_TAKEN | REPLY_INCOMPLETE)) {
      const int what = transferred - PACKET_NOT_COLLECTED;
      Transfer transfer{.notTaken = (what & NOT_TAKEN) != 0,
                        .replyIncomplete = (what & REPLY_INCOMPLETE) != 0};
      if (transfer.notTaken) {
        const std::string kept = "\nYour transfer program did not take " + packetId +
                                 ".QWK (it may keep an older one of that\nname): the packet "
                                 "waits in the hub for your next call.\n";
        doorkit::doorPutColored(14, kept.c_str());
      }
      if (transfer.replyIncomplete) {
        const std::string dropped = "\n" + packetId +
                                    ".REP arrived incomplete and was not imported:\nplease send it "
                                    "again on your next call.\n";
        doorkit::doorPutColored(12, dropped.c_str());
      }
      return transfer;
    }
    if (platform::stopRequested()) endStoppedCall();
    platform::releaseStopSignals();
    // A caller who dropped the line cut the transfer: there is nobody to
    // ask, and a pause would only keep the node busy.
    if (doorkit::callerInfo().baudRate != 0 && doorkit::carrierLost()) endCall();

    doorkit::doorPause(PAUSE_MS);
    doorkit::doorPutColored(12, "\nUnsuccessful Transfer....Try Again (Y/n)? ");
    for (;;) {
      int key = std::toupper(doorkit::doorGetKey());
      if (key == 13 || key == 'Y') {
        doorkit::doorPutString("Y\n");
        break;
      }
      if (key == 'N') {
        doorkit::doorPutString("N\n");
        facts.ended = "the transfer failed";
        endCall();
      }
    }
  }
}

}  // namespace

DoorCall& doorCall() {
  return call;
}

void prepareImportBuffers() {
  if (call.compressWork) return;
  call.textBuffer.assign(TEXT_BUFFER_SIZE, 0);
  call.packedBuffer.assign(TEXT_BUFFER_SIZE, 0);
  call.compressWork.reset(new (std::nothrow) hostdata::CodecWorkArea);
  if (!call.compressWork) platform::fatalError("Unable to allocate enough memory!!!!!\n\n");
}

long findCaller() {
  std::string name = doorkit::callerInfo().userName;
  hostdata::trimSpaces(name);
  long user = hostdata::findUser(hostdata::crc32String(name.c_str()));
  if (user == -1) platform::fatalError("\nUnable to find user in USERS.DAT!!!!!\n\n");
  return user;
}

void handBackToHost() {
  const std::string name = nodeConfig().nodeDirectory + "\\NWORK\\DOORS.TMP";
  std::FILE* file = hostdata::openShared(name, "r+b", hostdata::SHARE_DENY_NONE);
  if (file == nullptr) return;
  std::uint8_t record[HAND_BACK_SIZE] = {};
  // A short record is changed only where it reaches, and never lengthened.
  std::size_t got = hostdata::lockedRead(record, 1, HAND_BACK_SIZE, file);
  if (got >= HAND_BACK_OFFSET + 2) {
    hostdata::putU16(&record[HAND_BACK_OFFSET], 1);
    if (std::fseek(file, 0, SEEK_SET) == 0) hostdata::lockedWrite(record, got, 1, file);
  }
  platform::closeStream(file);
}

void runDoor(int argc, char** argv) {
  installShellHook();
  doorkit::doorSettings().doorTitle = DOOR_TITLE;
  doorkit::doorStartup(argc, argv);
  // Without a local screen, a job log or a test still sees the call.
  doorkit::setPlainMirror(!platform::localTerminalWanted() && platform::consoleOnStandardOutput());

  const int node = doorkit::callerInfo().nodeNumber;
  // Node numbers name the work directory and the configuration file; one
  // outside what a board can have is a broken drop file.
  if (node < LOWEST_NODE || node > HIGHEST_NODE) {
    platform::fatalError("\nNode number " + std::to_string(node) +
                         " in the drop file is not a node (1 to 999)\n\n");
  }

  doorkit::doorClearScreen();
  doorkit::doorPutColored(11, "Varnok 2.0\n");
  readNodeConfig(node);
  NodeConfig& config = nodeConfig();
  hub::setEventLogDirectory(platform::currentDirectory());
  facts.node = node;
  facts.local = doorkit::callerInfo().commPort == 0;
  facts.account = doorkit::callerInfo().userName;
  hostdata::trimSpaces(facts.account);
  facts.packet = hub::packetBaseName(facts.account);
  platform::setFatalErrorPrelude(noteError);
  std::atexit(recordUnfinishedCall);
  hostdata::setMainDirectory(config.mainDirectory);
  hub::requireBoardSystemData("Is the board's main directory right? Line 6 of VRNK" +
                              std::to_string(node) + ".CFG names it: " + config.mainDirectory);
  hostdata::openHostFiles();
  refuseWhileBuilding();
  hostdata::upperCase(config.packetId);

  call.hubDirectory = platform::currentDirectory();
  enterWorkDirectory(node);
  platform::removeFile("..\\VRNK" + std::to_string(node) + ".SWP");
  hub::clearWorkDirectory();
  // What killed runs left here and in the hub directory, and nobody uses.
  hub::sweepLeftovers(".");
  hub::sweepLeftovers("..");
  hostdata::readSystemData();
  call.userNumber = findCaller();
  hostdata::readUser(call.userNumber);
  call.packetBaseName = hub::packetBaseName(hostdata::currentUser().name());
  facts.account = hostdata::currentUser().name();
  facts.packet = call.packetBaseName;
  hub::sweepExchangeFolder(chooseExchangeFolder());
  prepareImportBuffers();

  const std::string storedPacket = hub::storedPacketName(call.packetBaseName);
  platform::FileIdentity copied;
  bool packetThere = platform::fileIdentity(storedPacket, copied);
  const bool copiedWhole = packetThere && hub::copyFile(storedPacket, config.packetId + ".QWK");
  const Transfer transfer = transferPacket(config.packetId);
  const bool delivered = transfer.delivered();
  if (transfer.notCollected) {
    const std::string waiting = "\nThe last " + config.packetId +
                                ".QWK has not been collected: the new one waits in the hub.\n";
    doorkit::doorPutColored(14, waiting.c_str());
  }
  outcome.packet = transfer.notCollected ? CallOutcome::Packet::NOT_COLLECTED
                   : !packetThere        ? CallOutcome::Packet::NONE_WAITING
                   : transfer.notTaken   ? CallOutcome::Packet::NOT_TAKEN
                                         : CallOutcome::Packet::SENT;
  outcome.replyIncomplete = transfer.replyIncomplete;
  facts.packetSent = outcome.packet == CallOutcome::Packet::SENT;
  facts.packetKept = outcome.packet == CallOutcome::Packet::NOT_COLLECTED ||
                     outcome.packet == CallOutcome::Packet::NOT_TAKEN;
  facts.bytesOut = facts.packetSent ? copied.size : 0;
  // The reply packet goes into the hub directory at once, where nothing
  // clears it before it is imported. While another call of the same
  // account imports, the caller is told the replies wait for it.
  const std::string arrived = config.packetId + ".REP";
  platform::FileIdentity arrivedFile;
  if (platform::fileIdentity(arrived, arrivedFile)) facts.bytesIn = arrivedFile.size;
  if (platform::fileExists(arrived)) keepArrivedReplyPacket(arrived);
  if ((platform::fileExists(arrived) || accountHasKeptReplies()) && !tryTakeAccountImport()) {
    doorkit::doorPutColored(
        14, "\nAnother call of yours is importing replies: yours are posted after it.\n");
  }
  // The caller's line going down must not end the door now.
  platform::ignoreHangUpSignals();
  hangUp();

  // Delivered. A packet that was not copied whole was not what the caller
  // got, so it stays for the next call; and a builder may have stored a new
  // packet (holding this one's messages and new ones) while the transfer
  // ran: that one must stay too.
  platform::FileIdentity now;
  if (delivered && copiedWhole && platform::fileIdentity(storedPacket, now) && now == copied) {
    platform::removeFile(storedPacket);
  }
  // After a write failure or a stop ended an import the call still ends as
  // every call does, the board told the door is done, with exit code 1.
  outcome.replies = importAccountReplies(platform::fileExists(arrived) ? arrived : "");
  handBackToHost();
  platform::consoleWrite(summaryLine());
  facts.replies = outcome.replies;
  recordCallEvent(facts, outcome.replies.stopped ? 1 : 0);
  std::exit(outcome.replies.stopped ? 1 : 0);
}

}  // namespace door
