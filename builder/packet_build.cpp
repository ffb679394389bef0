#include "builder/packet_build.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <new>

#include "builder/packet_archive.h"
#include "builder/packet_files.h"
#include "builder/reader_extensions.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "hub/dupe_table.h"
#include "hub/hub_files.h"
#include "hub/hub_info.h"
#include "hub/qwke.h"
#include "hub/work_files.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/stale_files.h"
#include "platform/video.h"

namespace builder {
namespace {

using hostdata::MessageHeader;
using hostdata::MessageIndexEntry;

constexpr const char* SPINNER = "|/-\\";
constexpr std::uint32_t NOT_FOUND_PAUSE_MS = 10000;
// Conference names in the summary table.
constexpr std::size_t TABLE_NAME_WIDTH = 12;

// The account as the build compares it with messages.
struct Account {
  std::string name;      // the roster's spelling
  std::string baseName;  // its packet and duplicate table
  long user = -1;        // record number in USERS.DAT
  std::uint32_t nameKey = 0;
  std::uint32_t allKey = 0;
  std::uint32_t aliasKey = 0;
  // An account without an alias has no alias key: the CRC-32 of an empty
  // name would match every message with an empty sender or addressee.
  bool hasAlias = false;
  std::int16_t securityLevel = 0;
  bool networkNode = false;
};

// The board-wide settings the message test needs.
struct BoardRules {
  std::int16_t privateReadSecurity = 0;
  bool aliasesEnabled = false;
};

// One conference being scanned.
struct ConferenceScan {
  long index = 0;  // from 0; the host conference is index + 1
  std::int32_t lastRead = 0;
  bool aliasesCount = false;  // aliases enabled, allowed here, and the account has one
  bool networkOpen = false;   // a network node in a networked conference
  std::string name;
  long found = 0;
  long own = 0;
  int spinner = 0;
  // Said in the log window once the conference's row is finished.
  std::vector<std::string> notes;
};

}  // namespace

class AccountBuild::Build {
 public:
  Build(const BuildSetting& setting, const std::string& name, std::size_t slot);

  void prepare();
  void startArchiver();
  void finish();
  void abandon();
  void removeWorkDirectory();

  enum class Stage { PREPARING, READY, ARCHIVING, FINISHING, DONE };
  Stage stage = Stage::PREPARING;
  BuildOutcome outcome = BuildOutcome::NOT_STORED;
  AccountReport report;
  platform::BackgroundChild archiver;
  Account account;

 private:
  AccountReport& log() { return report; }
  void scan();
  bool mayRead(const hostdata::ConferenceRecord& conference,
               const hostdata::ConferenceAccess& access) const;
  void scanConference(long index);
  void scanMessages(ConferenceScan& scan, std::FILE* textFile, long first, long last);
  bool wantsText(const ConferenceScan& scan, const MessageIndexEntry& entry,
                 const MessageHeader& header) const;
  bool packMessage(ConferenceScan& scan, std::FILE* textFile, const hostdata::TextSpan* span,
                   long position, const MessageIndexEntry& entry, const MessageHeader& header);
  bool mayReadPrivate(const ConferenceScan& scan, const MessageIndexEntry& entry) const;
  void notStored(const char* format, const std::string& what);
  bool writeOtherFiles();
  void enterWorkDirectory();
  void leaveWorkDirectory();
  std::string inWorkDirectory(const std::string& name) const;

  const BuildSetting& setting_;
  BuildBuffers& buffers_;
  BoardRules rules_;
  long scanCount_ = 0;
  HeadersWriter headers_;
  // What the second half needs, kept from the first.
  std::string workDirectory_;
  std::string archive_;  // in the work directory
  std::string stored_;   // in the hub directory
  std::unique_ptr<hub::DupeTableFile> dupes_;
  std::vector<std::int32_t> newPointers_;

 public:
  // Room left in the packet under the limit on messages; once it is 0 the
  // scan only counts what waits.
  long room = 0;
  long packed = 0;
  long waiting = 0;
  std::uint64_t storedBytes = 0;
};

namespace {

std::string describe(const char* program, const ChildResult& result) {
  if (!result.started) return std::string(program) + " could not be started";
  return std::string(program) + " ended with exit code " + std::to_string(result.exitCode);
}

// The expanded text is cut after its last whole line when it filled the
// buffer: a line cut in the middle would end the message mid-word.
std::size_t wholeLines(const std::uint8_t* text, std::size_t length, std::size_t capacity) {
  if (length < capacity) return length;
  for (std::size_t end = length; end > 0; --end) {
    if (text[end - 1] == 0) return end;
  }
  return length;
}

}  // namespace

std::string accountWorkDirectory(std::size_t slot) {
  return ".ostrel." + std::to_string(platform::ownProcessId()) + "." + std::to_string(slot);
}

AccountBuild::Build::Build(const BuildSetting& setting, const std::string& name, std::size_t slot)
    : report(*setting.statusBox, *setting.logWindow),
      setting_(setting),
      buffers_(*setting.buffers),
      workDirectory_(setting.workDirectory + "/" + accountWorkDirectory(slot)) {
  account.name = name;
  account.baseName = hub::packetBaseName(name);
  account.user = hostdata::findUser(hostdata::crc32String(name.c_str()));
}

void AccountBuild::Build::notStored(const char* format, const std::string& what) {
  log().print(format, what.c_str());
  log().print("The packet is not stored; the last-read numbers stay.\n");
  outcome = BuildOutcome::NOT_STORED;
  stage = Stage::DONE;
}

std::string AccountBuild::Build::inWorkDirectory(const std::string& name) const {
  return workDirectory_ + "/" + name;
}

void AccountBuild::Build::enterWorkDirectory() {
  if (!platform::changeDirectory(workDirectory_)) {
    platform::fatalError("Unable to change to TEMP directory!\n");
  }
}

void AccountBuild::Build::leaveWorkDirectory() {
  if (!platform::changeDirectory(setting_.workDirectory)) {
    platform::fatalError("Unable to change to TEMP directory!\n");
  }
}

void AccountBuild::Build::removeWorkDirectory() {
  platform::removePrivateDirectory(workDirectory_);
}

bool AccountBuild::Build::mayRead(const hostdata::ConferenceRecord& conference,
                                  const hostdata::ConferenceAccess& access) const {
  if (access.selected() == 0) return false;
  if (conference.privateConference() != 0) return access.member() != 0;
  return account.securityLevel >= conference.readSecurity();
}

bool AccountBuild::Build::mayReadPrivate(const ConferenceScan& scan,
                                         const MessageIndexEntry& entry) const {
  if (account.securityLevel >= rules_.privateReadSecurity) return true;
  if (entry.fromCrc() == account.nameKey || entry.toCrc() == account.nameKey) return true;
  if (scan.aliasesCount &&
      (entry.fromCrc() == account.aliasKey || entry.toCrc() == account.aliasKey)) {
    return true;
  }
  return scan.networkOpen;
}

void AccountBuild::Build::prepare() {
  report.heading("Generating QWK Packet for " + account.name);

  log().print("Clearing the temporary directory.\n");
  // TEMP itself holds nothing of this version's, but may hold an earlier
  // version's files; the account's own directory is made anew (one of a
  // killed run's under this process id, after a restart, goes first).
  hub::clearWorkDirectory();
  removeWorkDirectory();
  if (!platform::makeDirectory(workDirectory_)) {
    platform::fatalError("Unable to change to TEMP directory!\n");
  }
  enterWorkDirectory();
  scan();
  leaveWorkDirectory();
}

void AccountBuild::Build::scan() {
  log().print("Locating user in user file.\n");
  if (account.user == -1) {
    log().print("Unable to find user in USERS.DAT!!!!!");
    log().flushLine();
    platform::localBell();
    refreshScreen();
    platform::clock().sleepMs(NOT_FOUND_PAUSE_MS);
    outcome = BuildOutcome::USER_NOT_FOUND;
    stage = Stage::DONE;
    return;
  }
  hostdata::readUser(account.user);
  hostdata::readUserSupplement(account.user);

  log().print("Loading user CRC file.\n");
  dupes_ = std::make_unique<hub::DupeTableFile>();
  if (!dupes_->load(hub::dupeTableName(account.baseName, setting_.hubDirectory))) {
    platform::fatalError("Disk write error: DUPES.CRC!\n\n");
  }
  dupes_->sortSnapshot();

  archive_ = account.baseName + ".QWK";
  stored_ = hub::storedPacketName(account.baseName, setting_.hubDirectory);
  log().print("Locating previous QWK packet.....");
  if (platform::fileExists(stored_)) {
    log().print("Found.\n");
    ChildResult unpacked = unpackPacket(stored_);
    // A new packet without the waiting one's messages would lose them.
    if (!unpacked.succeeded()) {
      notStored("Unable to unpack the waiting packet (%s).\n", describe("PKUNZIP.EXE", unpacked));
      return;
    }
  } else {
    log().print("Not Found.\n");
  }

  log().print("\n=====================================================\n");
  log().print("Conference      High   Number    Last    Msgs    Your\n");
  log().print("                 Msg  of Msgs    Read   Found    Msgs\n");
  log().print("-----------------------------------------------------\n");

  openMessageFile();
  if (blockCount() == 0) writeBanner();
  // A waiting packet's messages count: the limit is on what the caller
  // receives in one packet.
  room = setting_.maxMessages > 0 ? std::max(0L, setting_.maxMessages - messageCount())
                                  : std::numeric_limits<long>::max();
  if (setting_.readerExtensions) headers_.open(setting_.packetId);

  const hostdata::UserRecord& user = hostdata::currentUser();
  account.nameKey = hostdata::crc32String(user.name().c_str());
  account.allKey = hostdata::crc32String("All");
  account.aliasKey = hostdata::crc32String(user.alias().c_str());
  account.hasAlias = !user.alias().empty();
  account.securityLevel = user.securityLevel();
  account.networkNode = user.networkNode() != 0;
  const hostdata::SystemData& system = hostdata::currentSystemData();
  rules_.privateReadSecurity = system.privateReadSecurity();
  rules_.aliasesEnabled = system.aliasesEnabled() != 0;

  // Conferences the scan does not reach (the table may have shrunk since
  // start-up) keep the account's own pointers, never another account's.
  std::fill(buffers_.newPointers.begin(), buffers_.newPointers.end(), -1);
  hostdata::openConferences();
  scanCount_ = std::min(hostdata::countConferences(), hostdata::conferenceCount());
  for (long i = 0; i < scanCount_; ++i) scanConference(i);
  hostdata::closeConferences();
  const bool messagesWhole = closeMessageFile();
  // The buffers are the next account's before this one's pointers advance.
  newPointers_ = buffers_.newPointers;

  log().print("=====================================================\n\n");
  if (waiting > 0) {
    log().print("%ld more %s for the next packets (at most %ld in a packet).\n", waiting,
                waiting == 1 ? "message waits" : "messages wait", setting_.maxMessages);
  }
  if (!messagesWhole) {
    notStored("Disk write error: %s!\n", MESSAGE_FILE);
    return;
  }
  if (!writeOtherFiles()) return;
  stage = Stage::READY;
}

void AccountBuild::Build::startArchiver() {
  log().print("\nZIPping %s.QWK.\n", account.baseName.c_str());
  enterWorkDirectory();
  startArchive(archiver, archive_, setting_.archiverOutput);
  leaveWorkDirectory();
  stage = Stage::ARCHIVING;
}

void AccountBuild::Build::finish() {
  stage = Stage::FINISHING;
  archiver.wait();
  ChildResult zipped = archiveResult(archiver);
  if (!zipped.succeeded()) {
    notStored("Unable to archive the packet (%s).\n", describe("pkzip", zipped));
    return;
  }
  const std::string archive = inWorkDirectory(archive_);
  if (!platform::fileExists(archive)) {
    notStored("Unable to archive the packet (%s made none).\n", "pkzip");
    return;
  }

  log().print("Storing %s.QWK.\n", account.baseName.c_str());
  if (!storePacket(archive, stored_)) {
    notStored("Unable to store %s.\n", archive_);
    return;
  }
  platform::FileIdentity storedFile;
  if (platform::fileIdentity(stored_, storedFile)) storedBytes = storedFile.size;

  const std::vector<std::int32_t>& pointers = newPointers_;
  const long advanced = scanCount_;
  hostdata::updateUserSupplement(account.user, [&](hostdata::UserSupplement& supplement) {
    const long entries = std::min<long>(advanced, static_cast<long>(supplement.conferences.size()));
    for (long i = 0; i < entries; ++i) {
      if (pointers[static_cast<std::size_t>(i)] != -1) {
        supplement.conferences[static_cast<std::size_t>(i)].setLastRead(
            pointers[static_cast<std::size_t>(i)]);
      }
    }
  });
  if (!dupes_->save()) platform::fatalError("Disk write error: DUPES.CRC!\n\n");
  outcome = BuildOutcome::STORED;
  stage = Stage::DONE;
}

void AccountBuild::Build::abandon() {
  // A build stopped while finishing says what it did itself; one still
  // being prepared ends where its lines end.
  if (stage == Stage::ARCHIVING || stage == Stage::READY) {
    archiver.stop();
    log().print("The run ended before the packet was stored; the last-read numbers stay.\n");
  }
  outcome = BuildOutcome::NOT_STORED;
  stage = Stage::DONE;
}

// The pointer file, the conference list and what offline readers look for.
// A packet without any of them is no packet to store. Without the reader
// extensions, those a waiting packet brought are taken out, so the packet is
// plain QWK again.
bool AccountBuild::Build::writeOtherFiles() {
  const char* failed = nullptr;
  if (!writePointerFile(setting_.packetId, account.user, buffers_.newPointers)) {
    failed = "the pointer file";
  } else if (!writeConferenceList()) {
    failed = "CONFLIST.TXT";
  } else {
    ControlFields control;
    control.hub = hub::readHubInfo(setting_.hubDirectory);
    control.packetId = setting_.packetId;
    control.accountName = account.name;
    std::time_t now = std::time(nullptr);
    if (const std::tm* local = std::localtime(&now)) control.built = *local;
    control.messages = messageCount();
    if (!writeControlFile(control)) {
      failed = "CONTROL.DAT";
    } else if (!writeDoorId()) {
      failed = "DOOR.ID";
    } else if (!setting_.readerExtensions) {
      removeReaderFiles();
    } else if (!writeReaderFile(account.user)) {
      failed = TO_READER_FILE;
    } else if (!headers_.close()) {
      failed = "HEADERS.DAT";
    }
  }
  if (failed == nullptr) return true;
  notStored("Disk write error: %s!\n", failed);
  return false;
}

void AccountBuild::Build::scanConference(long index) {
  const std::size_t slot = static_cast<std::size_t>(index);
  buffers_.newPointers[slot] = -1;
  const long number = index + 1;
  hostdata::readConference(number);
  const hostdata::ConferenceRecord conference = hostdata::currentConference();
  // Afresh for every conference: a door on another node may have moved the
  // account's pointers or selection meanwhile.
  hostdata::readUserSupplement(account.user);
  const auto& entries = hostdata::currentSupplement().conferences;
  if (slot >= entries.size()) return;
  const hostdata::ConferenceAccess access = entries[slot];
  if (!mayRead(conference, access)) return;

  hostdata::openMessageHeaders(number);
  hostdata::openMessageIndex(number);
  ConferenceScan scan;
  scan.index = index;
  scan.lastRead = access.lastRead();
  scan.aliasesCount = rules_.aliasesEnabled && conference.aliasesAllowed() != 0 && account.hasAlias;
  scan.networkOpen = account.networkNode && conference.networked() != 0;
  scan.name = conference.name();

  const long headerCount = hostdata::countMessageHeaders();
  log().print("%-14s", scan.name.substr(0, TABLE_NAME_WIDTH).c_str());
  log().print("%6ld   ", static_cast<long>(conference.highMessage()));
  log().print("%6ld  ", headerCount);
  log().print("%6ld       ", static_cast<long>(scan.lastRead));
  log().print("%c", SPINNER[0]);

  std::FILE* textFile = hostdata::openShared(hostdata::messageFileName(number, "TXT"), "rb",
                                             hostdata::SHARE_DENY_NONE);
  if (textFile != nullptr) {
    // A door may have appended a header whose index entry is not written
    // yet: the scan runs to the smaller count.
    const long last = std::min(headerCount, hostdata::countMessageIndex());
    const long first = hostdata::findFirstMessageFrom(scan.lastRead);
    if (first != -1) scanMessages(scan, textFile, first, last);
    platform::closeStream(textFile);
  }

  log().print("\b\b\b\b\b\b%6ld  %6ld\n", scan.found, scan.own);
  for (const std::string& note : scan.notes) log().print("%s\n", note.c_str());
  hostdata::closeMessageHeaders();
  hostdata::closeMessageIndex();
}

void AccountBuild::Build::scanMessages(ConferenceScan& scan, std::FILE* textFile, long first,
                                       long last) {
  std::vector<MessageIndexEntry>& entries = buffers_.indexRun;
  std::vector<MessageHeader>& headers = buffers_.headerRun;
  for (long start = first; start <= last; start += static_cast<long>(SCAN_RUN)) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<long>(static_cast<long>(SCAN_RUN), last - start + 1));
    // One lock for a run of entries and one for their headers, instead of
    // one per record: the scan reads thousands in a row.
    if (hostdata::readMessageIndexRun(start, count, entries.data()) != count ||
        hostdata::readMessageHeaderRun(start, count, headers.data()) != count) {
      // Record by record, so a record that cannot be read ends the run with
      // the file's own message.
      for (std::size_t i = 0; i < count; ++i) {
        hostdata::readMessageIndex(start + static_cast<long>(i));
        entries[i] = hostdata::currentIndexEntry();
        hostdata::readMessageHeader(start + static_cast<long>(i));
        headers[i] = hostdata::currentHeader();
      }
    }
    // The texts this run packs, read under one lock rather than three each.
    std::vector<std::int32_t>& offsets = buffers_.textOffsets;
    offsets.clear();
    for (std::size_t i = 0; i < count && static_cast<long>(offsets.size()) < room; ++i) {
      if (wantsText(scan, entries[i], headers[i])) offsets.push_back(headers[i].textOffset());
    }
    hostdata::TextSpan* span = &buffers_.textSpan;
    if (offsets.empty() || !span->load(textFile, offsets, TEXT_SPAN_LIMIT)) span = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      if (!packMessage(scan, textFile, span, start + static_cast<long>(i), entries[i],
                       headers[i])) {
        return;
      }
    }
  }
}

// Whether the message test gets as far as reading the message's text.
bool AccountBuild::Build::wantsText(const ConferenceScan& scan, const MessageIndexEntry& entry,
                                    const MessageHeader& header) const {
  if (entry.number() <= scan.lastRead) return false;
  if (header.privateMessage() != 0 && !mayReadPrivate(scan, entry)) return false;
  return header.deleted() == 0;
}

// The message test for one index position, its text taken from `span` when
// that holds it. False when the scan of the conference must stop here.
bool AccountBuild::Build::packMessage(ConferenceScan& scan, std::FILE* textFile,
                                      const hostdata::TextSpan* span, long position,
                                      const MessageIndexEntry& entry, const MessageHeader& header) {
  if (entry.number() <= scan.lastRead) return true;
  scan.spinner = (scan.spinner + 1) % 4;
  log().spin(SPINNER[scan.spinner]);
  if (!wantsText(scan, entry, header)) return true;
  if (room == 0) {
    // The packet is full: the message waits, its pointer and its received
    // mark untouched.
    ++waiting;
    return true;
  }

  hostdata::TextReadResult read =
      span != nullptr && span->holds(header)
          ? span->read(header, buffers_.text.get(), TEXT_CAPACITY, *buffers_.codecWork)
          : hostdata::readMessageText(textFile, header, buffers_.storedText.get(),
                                      STORED_TEXT_CAPACITY, buffers_.text.get(), TEXT_CAPACITY,
                                      *buffers_.codecWork);
  if (read.status == hostdata::TextStatus::UNREADABLE) {
    // Its pointer stays before it, so a later run tries it again.
    scan.notes.push_back("Message " + std::to_string(entry.number()) + " of " + scan.name +
                         " cannot be read; the scan stopped before it.");
    return false;
  }
  if (read.status == hostdata::TextStatus::DAMAGED) {
    scan.notes.push_back("Message " + std::to_string(entry.number()) + " of " + scan.name +
                         " is damaged; what was readable is packed.");
  }
  const std::uint8_t* text = buffers_.text.get();
  const std::size_t length = wholeLines(text, read.length, TEXT_CAPACITY);
  if (dupes_->checkAndRecord(text, length)) return true;

  buffers_.newPointers[static_cast<std::size_t>(scan.index)] = header.number();
  ++packed;
  --room;
  const bool toAccount =
      entry.toCrc() == account.nameKey || (scan.aliasesCount && entry.toCrc() == account.aliasKey);
  if (toAccount) ++scan.own;
  ++scan.found;

  // The status shows the received flag as it was before this build.
  char status = ' ';
  if (header.privateMessage() == 1) {
    status = header.received() != 0 ? '+' : '*';
  } else {
    status = header.received() != 0 ? '-' : ' ';
  }
  if ((toAccount || entry.toCrc() == account.allKey) && header.received() != 1) {
    hostdata::updateMessageHeader(position, [](MessageHeader& changed) { changed.setReceived(1); });
  }

  const std::string dateTime = header.dateTime();
  const std::string from = header.from();
  const std::string to = header.to();
  const std::string subject = header.subject();
  MessageFields fields;
  fields.status = status;
  fields.number = entry.number();
  fields.date = std::string_view(dateTime).substr(0, 8);
  fields.time = dateTime.size() > 9 ? std::string_view(dateTime).substr(9, 5) : std::string_view();
  fields.to = to;
  fields.from = from;
  fields.subject = subject;
  fields.reference = header.reference();
  fields.conference = static_cast<std::uint16_t>(scan.index);
  // The lines go above the text only in the packet: the duplicate key above
  // is the text's own, as the door's is for a reply.
  const std::string kludges =
      setting_.readerExtensions ? hub::kludgeLines(to, from, subject) : std::string();
  fields.kludges = kludges;
  const std::uint32_t headerBlock = writeMessage(fields, text, length);
  if (setting_.readerExtensions) {
    headers_.add(headerBlock, fields, scan.index + 1);
  }
  return true;
}

bool allocateBuildBuffers(BuildBuffers& buffers, long conferences) {
  try {
    buffers.newPointers.assign(static_cast<std::size_t>(std::max(0L, conferences)), -1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  buffers.storedText.reset(new (std::nothrow) std::uint8_t[STORED_TEXT_CAPACITY]);
  buffers.text.reset(new (std::nothrow) std::uint8_t[TEXT_CAPACITY]);
  buffers.codecWork.reset(new (std::nothrow) hostdata::CodecWorkArea);
  try {
    buffers.indexRun.resize(SCAN_RUN);
    buffers.headerRun.resize(SCAN_RUN);
    buffers.textOffsets.reserve(SCAN_RUN);
    buffers.textSpan.reserve(TEXT_SPAN_LIMIT);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return buffers.storedText && buffers.text && buffers.codecWork;
}

AccountBuild::AccountBuild(const BuildSetting& setting, const std::string& name, std::size_t slot)
    : build_(std::make_unique<Build>(setting, name, slot)) {}

AccountBuild::~AccountBuild() = default;

void AccountBuild::prepare() {
  build_->prepare();
}

bool AccountBuild::readyToArchive() const {
  return build_->stage == Build::Stage::READY;
}

void AccountBuild::startArchiver() {
  build_->startArchiver();
}

platform::BackgroundChild& AccountBuild::archiver() {
  return build_->archiver;
}

bool AccountBuild::archiving() const {
  return build_->stage == Build::Stage::ARCHIVING;
}

void AccountBuild::finish() {
  build_->finish();
}

void AccountBuild::abandon() {
  build_->abandon();
}

bool AccountBuild::done() const {
  return build_->stage == Build::Stage::DONE;
}

BuildOutcome AccountBuild::outcome() const {
  return build_->outcome;
}

long AccountBuild::packed() const {
  return build_->packed;
}

long AccountBuild::waiting() const {
  return build_->waiting;
}

std::uint64_t AccountBuild::storedBytes() const {
  return build_->storedBytes;
}

AccountReport& AccountBuild::report() {
  return build_->report;
}

const std::string& AccountBuild::name() const {
  return build_->account.name;
}

long AccountBuild::user() const {
  return build_->account.user;
}

const std::string& AccountBuild::baseName() const {
  return build_->account.baseName;
}

void AccountBuild::removeWorkDirectory() {
  build_->removeWorkDirectory();
}

}  // namespace builder
