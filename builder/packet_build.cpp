#include "builder/packet_build.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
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

class Build {
 public:
  explicit Build(const BuildSetting& setting) : setting_(setting), buffers_(*setting.buffers) {}

  BuildOutcome run(const std::string& name);

 private:
  TextWindow& log() { return *setting_.logWindow; }
  bool mayRead(const hostdata::ConferenceRecord& conference,
               const hostdata::ConferenceAccess& access) const;
  void scanConference(long index);
  void scanMessages(ConferenceScan& scan, std::FILE* textFile, long first, long last);
  bool wantsText(const ConferenceScan& scan, const MessageIndexEntry& entry,
                 const MessageHeader& header) const;
  bool packMessage(ConferenceScan& scan, std::FILE* textFile, const hostdata::TextSpan* span,
                   long position, const MessageIndexEntry& entry, const MessageHeader& header);
  bool mayReadPrivate(const ConferenceScan& scan, const MessageIndexEntry& entry) const;
  BuildOutcome notStored(const char* format, const std::string& what);
  bool writeOtherFiles();

  const BuildSetting& setting_;
  BuildBuffers& buffers_;
  Account account_;
  BoardRules rules_;
  long scanCount_ = 0;
  HeadersWriter headers_;
};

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

BuildOutcome Build::notStored(const char* format, const std::string& what) {
  log().print(format, what.c_str());
  log().print("The packet is not stored; the last-read numbers stay.\n");
  return BuildOutcome::NOT_STORED;
}

bool Build::mayRead(const hostdata::ConferenceRecord& conference,
                    const hostdata::ConferenceAccess& access) const {
  if (access.selected() == 0) return false;
  if (conference.privateConference() != 0) return access.member() != 0;
  return account_.securityLevel >= conference.readSecurity();
}

bool Build::mayReadPrivate(const ConferenceScan& scan, const MessageIndexEntry& entry) const {
  if (account_.securityLevel >= rules_.privateReadSecurity) return true;
  if (entry.fromCrc() == account_.nameKey || entry.toCrc() == account_.nameKey) return true;
  if (scan.aliasesCount &&
      (entry.fromCrc() == account_.aliasKey || entry.toCrc() == account_.aliasKey)) {
    return true;
  }
  return scan.networkOpen;
}

BuildOutcome Build::run(const std::string& name) {
  TextWindow& status = *setting_.statusBox;
  status.clear();
  log().clear();
  status.print("Generating QWK Packet for %s", name.c_str());
  // The heading has no line end; a job log shows it before the build's lines.
  status.flushMirrorLine();

  log().print("Clearing the temporary directory.\n");
  hub::clearWorkDirectory();

  log().print("Locating user in user file.\n");
  account_.name = name;
  account_.baseName = hub::packetBaseName(name);
  account_.user = hostdata::findUser(hostdata::crc32String(name.c_str()));
  if (account_.user == -1) {
    log().print("Unable to find user in USERS.DAT!!!!!");
    log().flushMirrorLine();
    platform::localBell();
    refreshScreen();
    platform::clock().sleepMs(NOT_FOUND_PAUSE_MS);
    return BuildOutcome::USER_NOT_FOUND;
  }
  hostdata::readUser(account_.user);
  hostdata::readUserSupplement(account_.user);

  log().print("Loading user CRC file.\n");
  if (!hub::loadDupeTable(hub::dupeTableName(account_.baseName))) {
    platform::fatalError("Disk write error: DUPES.CRC!\n\n");
  }
  hub::sortDupeSnapshot();

  const std::string archive = account_.baseName + ".QWK";
  const std::string stored = hub::storedPacketName(account_.baseName);
  log().print("Locating previous QWK packet.....");
  if (platform::fileExists(stored)) {
    log().print("Found.\n");
    ChildResult unpacked = unpackPacket(stored);
    // A new packet without the waiting one's messages would lose them.
    if (!unpacked.succeeded()) {
      return notStored("Unable to unpack the waiting packet (%s).\n",
                       describe("PKUNZIP.EXE", unpacked));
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
  if (setting_.readerExtensions) headers_.open(setting_.packetId);

  const hostdata::UserRecord& user = hostdata::currentUser();
  account_.nameKey = hostdata::crc32String(user.name().c_str());
  account_.allKey = hostdata::crc32String("All");
  account_.aliasKey = hostdata::crc32String(user.alias().c_str());
  account_.hasAlias = !user.alias().empty();
  account_.securityLevel = user.securityLevel();
  account_.networkNode = user.networkNode() != 0;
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

  log().print("=====================================================\n\n");
  if (!messagesWhole) return notStored("Disk write error: %s!\n", MESSAGE_FILE);
  if (!writeOtherFiles()) return BuildOutcome::NOT_STORED;

  log().print("\nZIPping %s.QWK.\n", account_.baseName.c_str());
  ChildResult zipped = archivePacket(archive);
  if (!zipped.succeeded()) {
    return notStored("Unable to archive the packet (%s).\n", describe("pkzip", zipped));
  }
  if (!platform::fileExists(archive)) {
    return notStored("Unable to archive the packet (%s made none).\n", "pkzip");
  }

  log().print("Storing %s.QWK.\n", account_.baseName.c_str());
  if (!storePacket(archive, stored)) return notStored("Unable to store %s.\n", archive);

  const std::vector<std::int32_t>& pointers = buffers_.newPointers;
  const long advanced = scanCount_;
  hostdata::updateUserSupplement(account_.user, [&](hostdata::UserSupplement& supplement) {
    const long entries = std::min<long>(advanced, static_cast<long>(supplement.conferences.size()));
    for (long i = 0; i < entries; ++i) {
      if (pointers[static_cast<std::size_t>(i)] != -1) {
        supplement.conferences[static_cast<std::size_t>(i)].setLastRead(
            pointers[static_cast<std::size_t>(i)]);
      }
    }
  });
  if (!hub::saveDupeTable()) platform::fatalError("Disk write error: DUPES.CRC!\n\n");
  return BuildOutcome::STORED;
}

// The pointer file, the conference list and what offline readers look for.
// A packet without any of them is no packet to store. Without the reader
// extensions, those a waiting packet brought are taken out, so the packet is
// plain QWK again.
bool Build::writeOtherFiles() {
  const char* failed = nullptr;
  if (!writePointerFile(setting_.packetId, account_.user, buffers_.newPointers)) {
    failed = "the pointer file";
  } else if (!writeConferenceList()) {
    failed = "CONFLIST.TXT";
  } else {
    ControlFields control;
    control.hub = hub::readHubInfo("..");
    control.packetId = setting_.packetId;
    control.accountName = account_.name;
    std::time_t now = std::time(nullptr);
    if (const std::tm* local = std::localtime(&now)) control.built = *local;
    control.messages = messageCount();
    if (!writeControlFile(control)) {
      failed = "CONTROL.DAT";
    } else if (!writeDoorId()) {
      failed = "DOOR.ID";
    } else if (!setting_.readerExtensions) {
      removeReaderFiles();
    } else if (!writeReaderFile(account_.user)) {
      failed = TO_READER_FILE;
    } else if (!headers_.close()) {
      failed = "HEADERS.DAT";
    }
  }
  if (failed == nullptr) return true;
  notStored("Disk write error: %s!\n", failed);
  return false;
}

void Build::scanConference(long index) {
  const std::size_t slot = static_cast<std::size_t>(index);
  buffers_.newPointers[slot] = -1;
  const long number = index + 1;
  hostdata::readConference(number);
  const hostdata::ConferenceRecord conference = hostdata::currentConference();
  // Afresh for every conference: a door on another node may have moved the
  // account's pointers or selection meanwhile.
  hostdata::readUserSupplement(account_.user);
  const auto& entries = hostdata::currentSupplement().conferences;
  if (slot >= entries.size()) return;
  const hostdata::ConferenceAccess access = entries[slot];
  if (!mayRead(conference, access)) return;

  hostdata::openMessageHeaders(number);
  hostdata::openMessageIndex(number);
  ConferenceScan scan;
  scan.index = index;
  scan.lastRead = access.lastRead();
  scan.aliasesCount =
      rules_.aliasesEnabled && conference.aliasesAllowed() != 0 && account_.hasAlias;
  scan.networkOpen = account_.networkNode && conference.networked() != 0;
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

void Build::scanMessages(ConferenceScan& scan, std::FILE* textFile, long first, long last) {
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
    for (std::size_t i = 0; i < count; ++i) {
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
bool Build::wantsText(const ConferenceScan& scan, const MessageIndexEntry& entry,
                      const MessageHeader& header) const {
  if (entry.number() <= scan.lastRead) return false;
  if (header.privateMessage() != 0 && !mayReadPrivate(scan, entry)) return false;
  return header.deleted() == 0;
}

// The message test for one index position, its text taken from `span` when
// that holds it. False when the scan of the conference must stop here.
bool Build::packMessage(ConferenceScan& scan, std::FILE* textFile, const hostdata::TextSpan* span,
                        long position, const MessageIndexEntry& entry,
                        const MessageHeader& header) {
  if (entry.number() <= scan.lastRead) return true;
  scan.spinner = (scan.spinner + 1) % 4;
  log().print("\b%c", SPINNER[scan.spinner]);
  if (!wantsText(scan, entry, header)) return true;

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
  if (hub::checkAndRecord(text, length)) return true;

  buffers_.newPointers[static_cast<std::size_t>(scan.index)] = header.number();
  const bool toAccount = entry.toCrc() == account_.nameKey ||
                         (scan.aliasesCount && entry.toCrc() == account_.aliasKey);
  if (toAccount) ++scan.own;
  ++scan.found;

  // The status shows the received flag as it was before this build.
  char status = ' ';
  if (header.privateMessage() == 1) {
    status = header.received() != 0 ? '+' : '*';
  } else {
    status = header.received() != 0 ? '-' : ' ';
  }
  if ((toAccount || entry.toCrc() == account_.allKey) && header.received() != 1) {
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

}  // namespace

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

BuildOutcome buildPacket(const BuildSetting& setting, const std::string& name) {
  Build build(setting);
  return build.run(name);
}

}  // namespace builder
