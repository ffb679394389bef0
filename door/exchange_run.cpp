#include "door/exchange_run.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "door/account_import.h"
#include "door/door_driver.h"
#include "door/node_config.h"
#include "door/reply_intake.h"
#include "doorkit/output.h"
#include "hostdata/crc32.h"
#include "hostdata/system_tables.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"
#include "hub/event_log.h"
#include "hub/exchange_folder.h"
#include "hub/exchange_logins.h"
#include "hub/hub_files.h"
#include "hub/work_files.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/stale_files.h"

namespace door {
namespace {

constexpr const char* SESSIONS_DIRECTORY = "sessions";
std::string hubDirectory;

int exchangeNode() {
  const char* text = std::getenv("VARNOK_EXCHANGE_NODE");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const long node = std::strtol(text, &end, 10);
  if (*end != '\0' || node < 1 || node > 999) return 1;
  return static_cast<int>(node);
}

long parseCount(std::string_view text) {
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    if (value > 100000000000L) return value;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string plural(long number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// The board, opened once per run
// ---------------------------------------------------------------------------

bool boardOpen = false;

// The node configuration the imports borrow, the board's files and the
// log. Ends the program when they are not usable.
void openBoard() {
  if (boardOpen) return;
  if (!platform::changeDirectory(hubDirectory)) {
    platform::fatalError("Unable to enter the hub directory " + hubDirectory + "\n");
  }
  const int node = exchangeNode();
  platform::setConsoleLog(hubDirectory, node);
  readNodeConfig(node);
  NodeConfig& config = nodeConfig();
  hostdata::setMainDirectory(config.mainDirectory);
  hostdata::openHostFiles();
  hostdata::upperCase(config.packetId);
  hostdata::readSystemData();
  DoorCall& call = doorCall();
  call.hubDirectory = hubDirectory;
  call.textBuffer.assign(TEXT_BUFFER_SIZE, 0);
  call.packedBuffer.assign(TEXT_BUFFER_SIZE, 0);
  call.compressWork.reset(new (std::nothrow) hostdata::CodecWorkArea);
  if (!call.compressWork) platform::fatalError("Unable to allocate enough memory!!!!!\n\n");
  boardOpen = true;
}

// The packet identifier without opening the board: node configuration line 8.
std::string packetIdOnly() {
  if (boardOpen) return nodeConfig().packetId;
  std::ifstream file(hubDirectory + "/VRNK" + std::to_string(exchangeNode()) + ".CFG");
  std::string line;
  for (int n = 0; n < 8 && std::getline(file, line); ++n) {
  }
  hostdata::stripNewline(line);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 8) line.resize(8);
  hostdata::upperCase(line);
  return line;
}

// ---------------------------------------------------------------------------
// Importing an account's waiting reply packets
// ---------------------------------------------------------------------------

struct AccountImport {
  bool waiting = false;      // reply packets were waiting
  bool builderBusy = false;  // the builder ran: they wait for the pick-up
  bool accountBusy = false;  // another import of the account went on too long
  bool noUser = false;       // the account is not on the board
  ImportTally tally;
};

bool repliesWaiting(const std::string& baseName) {
  for (int slot = 0; slot < hub::KEPT_REPLY_SLOTS; ++slot) {
    const std::string kept = hub::keptReplyName(baseName, slot);
    if (platform::fileExists(hubDirectory + "/" + kept.substr(3))) return true;
  }
  return false;
}

AccountImport importWaitingReplies(const hub::ExchangeLogin& login) {
  AccountImport outcome;
  const std::string baseName = hub::packetBaseName(login.account);
  if (!repliesWaiting(baseName)) return outcome;
  outcome.waiting = true;
  if (platform::lockFileHeld(hubDirectory + "/" + hub::BUILDER_LOCK_FILE)) {
    outcome.builderBusy = true;
    return outcome;
  }
  openBoard();
  std::string name = login.account;
  hostdata::trimSpaces(name);
  const long user = hostdata::findUser(hostdata::crc32String(name.c_str()));
  if (user == -1) {
    outcome.noUser = true;
    return outcome;
  }

  const std::string work = hubDirectory + "/XWORK" + baseName;
  if (!platform::changeDirectory(work) &&
      (!platform::makeDirectory(work) || !platform::changeDirectory(work))) {
    platform::fatalError("Unable to create the exchange's work directory " + work + "\n");
  }
  hub::sweepLeftovers(".");
  DoorCall& call = doorCall();
  call.userNumber = user;
  call.packetBaseName = baseName;
  hostdata::readUser(user);
  // The account's import lock keeps this import and a door call of the
  // account (or another session's end, or the pick-up) from posting twice.
  outcome.tally = importAccountReplies();
  outcome.accountBusy = outcome.tally.putOff;
  platform::changeDirectory(hubDirectory);
  return outcome;
}

// "3 replies posted, 1 refused, 0 duplicate" and what else the sysop must
// know about the import.
std::string describeImport(const AccountImport& import) {
  if (import.builderBusy) return "reply packets wait: the builder is running";
  if (import.accountBusy) return "reply packets wait: another import of the account is running";
  if (import.noUser) return "reply packets wait: the account is not in the board's user file";
  const ImportTally& tally = import.tally;
  std::string text = plural(tally.posted, "reply", "replies") + " posted, " +
                     std::to_string(tally.refused - tally.duplicates) + " refused, " +
                     std::to_string(tally.duplicates) + " duplicate";
  if (tally.packetsRefused > 0) {
    text += ", " + plural(tally.packetsRefused, "reply packet", "reply packets") + " refused";
  }
  if (tally.stopped) text += ", import stopped by " + tally.stoppedBy + " (the packet is kept)";
  return text;
}

// ---------------------------------------------------------------------------
// Sessions: what the hooks of one server session saw, for its log line
// ---------------------------------------------------------------------------

std::string sessionsDirectory() {
  return hub::exchangeDirectory(hubDirectory) + "/" + SESSIONS_DIRECTORY;
}

std::string sessionRecord(long session) {
  return sessionsDirectory() + "/" + std::to_string(session);
}

void noteSession(long session, const std::string& line) {
  platform::makeDirectory(sessionsDirectory());
  std::FILE* record =
      platform::openStream(sessionRecord(session), "ab", platform::SHARE_NOT_SHARED);
  if (record == nullptr) return;
  platform::writeStream(record, line + "\n");
  platform::closeStream(record);
}

std::vector<std::vector<std::string>> readSession(long session) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream record(sessionRecord(session));
  std::string line;
  while (std::getline(record, line)) {
    std::vector<std::string> words;
    std::istringstream split(line);
    std::string word;
    while (split >> word) words.push_back(word);
    if (!words.empty()) lines.push_back(words);
  }
  return lines;
}

// True when another live session of `login` has a record: the server is
// about to refuse this one (one session per login).
bool otherSessionOpen(long session, const std::string& login) {
  for (const std::string& name : platform::listOrdinaryFiles(sessionsDirectory())) {
    const long other = parseCount(name);
    if (other == session || other <= 0) continue;
    if (!platform::processExists(other)) {
      // A server that was stopped ran no end hook.
      platform::removeFile(sessionsDirectory() + "/" + name);
      continue;
    }
    const auto lines = readSession(other);
    if (!lines.empty() && lines[0].size() >= 2 && lines[0][0] == "login" && lines[0][1] == login) {
      return true;
    }
  }
  return false;
}

const char* describePlacement(hub::Placement placement) {
  switch (placement) {
    case hub::Placement::PLACED:
      return "placed";
    case hub::Placement::WAITING:
      return "waiting";
    case hub::Placement::NONE:
      return "none";
    case hub::Placement::BUILDER_RUNNING:
      return "builder";
    case hub::Placement::FAILED:
      break;
  }
  return "failed";
}

// ---------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------

struct HookCall {
  std::string event;
  std::string transport;
  std::string login;
  std::vector<std::string> rest;
};

int loginEvent(const HookCall& hook, const hub::ExchangeLogin& login, long session) {
  if (otherSessionOpen(session, hook.login)) {
    noteSession(session, "login " + hook.login + " " + hook.transport + " second");
    return 0;
  }
  const std::string address = hook.rest.empty() || hook.rest[0].empty() ? "-" : hook.rest[0];
  const std::string packetId = packetIdOnly();
  // No other session of the login is open, so a hidden upload left in the
  // folder is the leftover of one the server could not finish (the server
  // refuses a new upload while it is there).
  const std::string folder =
      hub::exchangeFolderPath(hubDirectory, hub::packetBaseName(login.account));
  hub::removeHiddenUploads(folder);
  const hub::Placement placement =
      packetId.empty()
          ? hub::Placement::FAILED
          : hub::placeWaitingPacket(hubDirectory, hub::packetBaseName(login.account), packetId);
  noteSession(session, "login " + hook.login + " " + hook.transport + " " + address + " " +
                           describePlacement(placement));
  return 0;
}

// The real path of a file a hook was told about: FTP names it by its real
// path, SFTP as the login sees it ("/NAME" in its folder).
std::string realPath(const std::string& file, const std::string& folder) {
  if (file.compare(0, folder.size() + 1, folder + "/") == 0) return file;
  if (file.size() > 1 && file[0] == '/' && file.find('/', 1) == std::string::npos) {
    const std::string found = hub::findFolderFile(folder, file.substr(1));
    return found.empty() ? folder + file : found;
  }
  return file;
}

int storedEvent(const HookCall& hook, const hub::ExchangeLogin& login, long session) {
  const long bytes = hook.rest.size() > 1 ? parseCount(hook.rest[1]) : 0;
  const std::string baseName = hub::packetBaseName(login.account);
  const std::string folder = hub::exchangeFolderPath(hubDirectory, baseName);
  const std::string file = realPath(hook.rest.size() > 0 ? hook.rest[0] : "", folder);
  // Only the account's reply packet in its own folder is taken; the server
  // lets nothing else be stored, and this makes sure of it.
  const bool inFolder = file.size() > folder.size() &&
                        file.compare(0, folder.size(), folder) == 0 &&
                        file.find('/', folder.size() + 1) == std::string::npos;
  std::string kept;
  platform::FileIdentity identity;
  const bool empty = !platform::fileIdentity(file, identity) || identity.size == 0;
  if (inFolder && !empty && hub::namesPacketFile(file, packetIdOnly(), ".REP")) {
    kept = hub::keepUploadedReply(hubDirectory, baseName, file);
  } else if (inFolder) {
    // SFTP's filter lets the packet's name through for reading; a node that
    // stores a file of that name (or any other) gets it removed, and so is
    // an empty reply packet (SFTP reports a store whose writes failed).
    platform::removeFile(file);
  }
  noteSession(session, "stored " + std::to_string(bytes) + " " + (kept.empty() ? "-" : "kept"));
  return kept.empty() ? 1 : 0;
}

int sentEvent(const HookCall& hook, const hub::ExchangeLogin& login, long session) {
  const std::string baseName = hub::packetBaseName(login.account);
  const std::string file = realPath(hook.rest.size() > 0 ? hook.rest[0] : "",
                                    hub::exchangeFolderPath(hubDirectory, baseName));
  const long bytes = hook.rest.size() > 1 ? parseCount(hook.rest[1]) : 0;
  const bool collected = hub::collectPacket(hubDirectory, baseName, packetIdOnly(), file);
  noteSession(session, "sent " + std::to_string(bytes) + " " + (collected ? "collected" : "-"));
  return 0;
}

int failedEvent(const HookCall& hook, long session) {
  const std::string command = hook.rest.size() > 0 ? hook.rest[0] : "";
  const long bytes = hook.rest.size() > 1 ? parseCount(hook.rest[1]) : 0;
  if (command == "STOR" || command == "RETR" || command == "APPE") {
    noteSession(session, "failed " + command + " " + std::to_string(bytes));
  }
  return 0;
}

// The session's one line in VARNOK.LOG.
int endEvent(const HookCall& hook, const hub::ExchangeLogin& login, long session) {
  const auto lines = readSession(session);
  platform::removeFile(sessionRecord(session));
  // A session that never logged in (a wrong password) has no record; the
  // server's own log tells of it.
  if (lines.empty() || lines[0][0] != "login") return 0;
  const std::vector<std::string>& first = lines[0];
  const std::string transport = first.size() > 2 ? first[2] : hook.transport;
  std::string line = "Exchange " + login.login + " (" + login.account + ") by " + transport;
  platform::setConsoleLog(hubDirectory, exchangeNode());
  // A session the server refused as a second one moved nothing; one on the
  // other transport (FTP beside SFTP) may have been let in.
  const bool moved = lines.size() > 1;
  if (first.size() > 3 && first[3] == "second" && !moved) {
    platform::logWrite(line + ": refused, a session of this login is open.\n");
    return 0;
  }
  if (first.size() > 3) line += " from " + first[3];

  long bytesIn = 0, bytesOut = 0;
  int uploads = 0, uploadsKept = 0, abortedUploads = 0, abortedDownloads = 0;
  bool collected = false;
  for (const auto& words : lines) {
    const long bytes = words.size() > 1 ? parseCount(words[1]) : 0;
    if (words[0] == "stored") {
      bytesIn += bytes;
      ++uploads;
      if (words.size() > 2 && words[2] == "kept") ++uploadsKept;
    } else if (words[0] == "sent") {
      bytesOut += bytes;
      if (words.size() > 2 && words[2] == "collected") collected = true;
    } else if (words[0] == "failed" && words.size() > 2) {
      const long partial = parseCount(words[2]);
      if (words[1] == "RETR") {
        bytesOut += partial;
        if (partial > 0) ++abortedDownloads;
      } else {
        bytesIn += partial;
        ++abortedUploads;
      }
    }
  }
  line +=
      ": " + std::to_string(bytesIn) + " bytes in, " + std::to_string(bytesOut) + " bytes out; ";
  const AccountImport import = importWaitingReplies(login);
  if (uploads == 0 && !import.waiting) {
    line += "no reply packet";
  } else {
    line += describeImport(import);
  }
  if (uploads > uploadsKept) line += "; an upload could not be taken (left in the folder)";
  if (abortedUploads > 0) line += "; an unfinished upload was dropped";
  const std::string packetId = packetIdOnly();
  const std::string packet = packetId + ".QWK";
  const std::string folder =
      hub::exchangeFolderPath(hubDirectory, hub::packetBaseName(login.account));
  if (collected) {
    line += "; " + packet + " collected";
  } else if (!hub::findFolderFile(folder, packet).empty()) {
    line +=
        "; " + packet + (abortedDownloads > 0 ? " kept (download not finished)" : " not collected");
  } else {
    line += "; no packet waiting";
  }
  if (first.size() > 4 && first[4] == "builder") line += " (the builder was running at login)";
  platform::logWrite(line + ".\n");

  const int exitCode = import.tally.stopped ? 1 : 0;
  hub::Event event;
  event.account = login.account;
  event.packet = hub::packetBaseName(login.account);
  event.transport = transport;
  event.bytesIn = static_cast<std::uint64_t>(bytesIn);
  event.bytesOut = static_cast<std::uint64_t>(bytesOut);
  event.posted = import.tally.posted;
  event.refused = import.tally.refused;
  event.duplicates = import.tally.duplicates;
  event.replyPackets = import.tally.packets;
  event.packetsCollected = collected ? 1 : 0;
  event.exitCode = exitCode;
  if (import.tally.stopped) event.refusal = "reply import stopped by " + import.tally.stoppedBy;
  if (import.tally.packetsRefused > 0) {
    event.refusal += std::string(event.refusal.empty() ? "" : "; ") +
                     std::to_string(import.tally.packetsRefused) + " reply packet(s) refused";
  }
  hub::appendEvent(event, hubDirectory);
  return exitCode;
}

[[noreturn]] void runHook(int argc, char** argv) {
  // varnok --exchange-hook HUB EVENT TRANSPORT LOGIN [ARGUMENTS]
  if (argc < 6) {
    std::fputs("usage: varnok --exchange-hook HUB EVENT TRANSPORT LOGIN [ARGUMENTS]\n", stderr);
    std::exit(2);
  }
  hubDirectory = argv[2];
  HookCall hook{argv[3], argv[4], argv[5], {}};
  for (int i = 6; i < argc; ++i) hook.rest.emplace_back(argv[i]);
  if (!platform::changeDirectory(hubDirectory)) std::exit(1);
  std::vector<hub::ExchangeLogin> logins;
  std::string problem;
  if (!hub::readExchangeLogins(hubDirectory, logins, problem)) {
    std::fprintf(stderr, "varnok: %s\n", problem.c_str());
    std::exit(1);
  }
  const hub::ExchangeLogin* login = hub::findExchangeLogin(logins, hook.login);
  // No login: a session that never logged in, or a login removed meanwhile.
  if (login == nullptr) std::exit(0);
  const long session = platform::parentProcessId();
  int code = 0;
  if (hook.event == "login") {
    code = loginEvent(hook, *login, session);
  } else if (hook.event == "stored") {
    code = storedEvent(hook, *login, session);
  } else if (hook.event == "sent") {
    code = sentEvent(hook, *login, session);
  } else if (hook.event == "failed") {
    code = failedEvent(hook, session);
  } else if (hook.event == "end") {
    code = endEvent(hook, *login, session);
  } else {
    std::fprintf(stderr, "varnok: unknown exchange event %s\n", hook.event.c_str());
    code = 2;
  }
  std::exit(code);
}

// ---------------------------------------------------------------------------
// The pick-up
// ---------------------------------------------------------------------------

[[noreturn]] void runPickUp(int argc, char** argv) {
  hubDirectory = platform::currentDirectory();
  std::vector<hub::ExchangeLogin> logins;
  std::string problem;
  if (!hub::readExchangeLogins(hubDirectory, logins, problem)) {
    platform::fatalError("varnok: " + problem + "\n");
  }
  const std::string only = argc > 2 ? argv[2] : "";
  if (!only.empty() && hub::findExchangeLogin(logins, only) == nullptr) {
    platform::fatalError("varnok: no exchange login " + only + " in " +
                         hub::exchangeLoginsPath(hubDirectory) + "\n");
  }
  int code = 0;
  for (const hub::ExchangeLogin& login : logins) {
    if (!only.empty() && login.login != only) continue;
    const std::string baseName = hub::packetBaseName(login.account);
    // A reply packet a hook could not move (a full disk, a killed hook) is
    // whole: the server shows an upload under its own name only once it
    // ended with success.
    const std::string packetId = packetIdOnly();
    const std::string folder = hub::exchangeFolderPath(hubDirectory, baseName);
    const std::string left = packetId.empty() ? "" : hub::findFolderFile(folder, packetId + ".REP");
    if (!left.empty()) hub::keepUploadedReply(hubDirectory, baseName, left);
    const AccountImport import = importWaitingReplies(login);
    if (!import.waiting) continue;
    platform::setConsoleLog(hubDirectory, exchangeNode());
    platform::logWrite("Exchange pick-up for " + login.login + " (" + login.account +
                       "): " + describeImport(import) + ".\n");
    if (import.tally.stopped) code = 1;
  }
  std::exit(code);
}

}  // namespace

bool exchangeCommandLine(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string_view first = argv[1];
  return first == "--exchange" || first == "--exchange-hook";
}

void runExchange(int argc, char** argv) {
  // Nothing of an exchange is the caller's: the door's screen output goes
  // to standard output as plain lines (the server's hook log, or the
  // pick-up's job log).
  doorkit::setPlainMirror(true);
  if (std::string_view(argv[1]) == "--exchange-hook") runHook(argc, argv);
  runPickUp(argc, argv);
}

}  // namespace door
