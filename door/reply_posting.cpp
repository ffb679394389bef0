#include "door/reply_posting.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/control_messages.h"
#include "door/door_driver.h"
#include "door/door_turns.h"
#include "door/node_config.h"
#include "doorkit/output.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/record_file.h"
#include "hostdata/shared_file.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"
#include "hub/dupe_table.h"
#include "hub/qwk_block.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace door {
namespace {

// The screen shows a conference by the first 12 characters of its name.
constexpr std::size_t LABEL_LENGTH = 12;
constexpr std::size_t LOG_LINE_SIZE = 1024;

constexpr const char* TEXT_OPEN_ERROR = "\nCan't open conference TXT file\n\n";
constexpr const char* TEXT_WRITE_ERROR = "\nDisk write error: Conference TXT file\n\n";
constexpr const char* DUPES_ERROR = "Disk write error: DUPES.CRC!\n\n";

// A conference's header and index files. During an import each conference
// posted into keeps them open until the import ends: replies go from one
// conference to another all the time, and opening two shared files costs far
// more than a post's own transfers. Every transfer still locks its record.
// The text file is opened for every post (it is held deny-write only while
// one message is stored), but its name is looked up once per import.
struct ConferenceFiles {
  std::string textPath;
  // The board's own wording, "Conferece" and the missing line feed included.
  hostdata::RecordFile headers{
      hostdata::MessageHeader::SIZE,
      {"\nUnable to open: Conference PTR file\n\n", "\nDisk read error: Conference PTR file\n\n",
       "\nDisk read error: Conferece PTR file\n\n", "Disk write error: Conference PTR file\n\n"}};
  hostdata::RecordFile index{
      hostdata::MessageIndexEntry::SIZE,
      {"\nUnable to open: Conference IDX file\n\n", "\nDisk read error: Conference IDX file\n\n",
       "\nDisk read error: Conference IDX file\n\n",
       "\nDisk write error: Conference IDX file\n\n"}};
};

struct PostingState {
  ImportingCaller caller;
  // The caller's record as last read: its security level and network-node
  // flag decide the verdicts.
  hostdata::UserRecord callerRecord;
  std::map<long, std::unique_ptr<ConferenceFiles>> conferenceFiles;
  std::map<long, hostdata::ConferenceRecord> conferenceRecords;
  std::FILE* callersLog = nullptr;
  bool active = false;
};

PostingState state;

std::string callersLogName() {
  return hostdata::joinPath(nodeConfig().nodeDirectory, "NWORK\\CALLERS.LOG");
}

void refreshCaller() {
  hostdata::readUser(state.caller.userNumber);
  state.callerRecord = hostdata::currentUser();
}

// The conference's open files, or nullptr with `failure` set when one of
// them cannot be opened.
ConferenceFiles* filesOf(long hostConference, const char*& failure) {
  std::unique_ptr<ConferenceFiles>& files = state.conferenceFiles[hostConference];
  if (!files) {
    auto opened = std::make_unique<ConferenceFiles>();
    opened->textPath = platform::nativePath(hostdata::messageFileName(hostConference, "TXT"));
    if (!opened->headers.tryOpen(hostdata::messageFileName(hostConference, "PTR"))) {
      failure = opened->headers.messages().unableToOpen;
    } else if (!opened->index.tryOpen(hostdata::messageFileName(hostConference, "IDX"))) {
      failure = opened->index.messages().unableToOpen;
    } else {
      files = std::move(opened);
    }
  }
  if (!files) state.conferenceFiles.erase(hostConference);
  auto found = state.conferenceFiles.find(hostConference);
  return found != state.conferenceFiles.end() ? found->second.get() : nullptr;
}

struct RecordCounts {
  long headers = 0;
  long entries = 0;
};

// A door killed between appending a header and its index entry leaves the
// index one short; the next poster (holding the text file, so nobody else is
// appending) writes the missing entries from their headers, so header n and
// index entry n describe the same message again. Sets the counts then;
// returns the failure's message, or nullptr.
const char* completeIndex(ConferenceFiles& files, RecordCounts& counts) {
  const long headers = files.headers.count();
  const long entries = files.index.count();
  for (long n = entries + 1; n <= headers; ++n) {
    hostdata::MessageHeader header;
    if (!files.headers.tryRead(n, header.bytes.data())) return files.headers.messages().shortRead;
    if (!files.index.tryWrite(n, hostdata::indexEntryFor(header).bytes.data())) {
      return files.index.messages().writeError;
    }
  }
  counts = {headers, std::max(headers, entries)};
  return nullptr;
}

// The index position of message `number`, or -1; a failed read counts as a
// miss. Numbers rise from entry to entry, by at least one, so the message can
// be no further back from the last entry than its number is below the last
// number: with few gaps in the numbering the first guess is the place, where
// a plain halving search reads some 15 entries of a large conference. The
// plain search over the whole index follows a miss in the narrowed range, so
// an index whose numbers repeat (made by doors that posted without holding
// the text file) loses nothing that search would find.
long findReferencedMessage(hostdata::RecordFile& index, std::int32_t number) {
  hostdata::MessageIndexEntry entry;
  auto numberAt = [&](long position, std::int32_t& value) {
    if (!index.tryRead(position, entry.bytes.data())) return false;
    value = entry.number();
    return true;
  };
  auto search = [&](long low, long high) -> long {
    while (high >= low) {
      const long middle = low + (high - low) / 2;
      std::int32_t value = 0;
      if (!numberAt(middle, value)) return -1;
      if (value == number) return middle;
      if (number > value) {
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    return -1;
  };
  const long count = index.count();
  if (count == 0) return -1;
  std::int32_t last = 0;
  if (!numberAt(count, last)) return -1;
  if (last == number) return count;
  if (number < last) {
    const std::int64_t behind = std::int64_t{last} - number;
    const long guess = behind < count ? count - static_cast<long>(behind) : 1;
    std::int32_t value = 0;
    if (!numberAt(guess, value)) return -1;
    if (value == number) return guess;
    if (value < number) {
      const long found = search(guess + 1, count - 1);
      if (found != -1) return found;
    }
  }
  return search(1, count);
}

// Marks message `reference` of the conference replied; `posted` is the
// header position of the message just stored, numbered `number`. Numbers rise
// by at least one from header to header, so the message lies no further back
// than `number - reference` headers: with no gaps in the numbering that guess
// is its place, and the header there is read, checked and marked under one
// lock. A miss (or a header that cannot be read) leaves it to the search of
// the index. Returns the failure's message, or nullptr (a message that is
// not there is no failure).
const char* markReplied(ConferenceFiles& files, long posted, std::int32_t number,
                        std::int32_t reference) {
  hostdata::MessageHeader referred;
  auto failed = [&files](hostdata::UpdateResult result) -> const char* {
    if (result == hostdata::UpdateResult::DONE) return nullptr;
    return result == hostdata::UpdateResult::READ_FAILED ? files.headers.messages().shortRead
                                                         : files.headers.messages().writeError;
  };
  if (reference < number) {
    const std::int64_t behind = std::int64_t{number} - reference;
    const long guess = behind < posted ? posted - static_cast<long>(behind) : 1;
    bool found = false;
    const hostdata::UpdateResult guessed =
        files.headers.tryUpdateIf(guess, referred.bytes.data(), [&] {
          found = referred.number() == reference;
          if (found) referred.setReplied(1);
          return found;
        });
    if (guessed == hostdata::UpdateResult::WRITE_FAILED) return failed(guessed);
    if (found) return nullptr;
  }
  const long position = findReferencedMessage(files.index, reference);
  if (position == -1) return nullptr;
  return failed(files.headers.tryUpdate(position, referred.bytes.data(),
                                        [&referred] { referred.setReplied(1); }));
}

std::int32_t nextNumber(std::int32_t number) {
  return number == std::numeric_limits<std::int32_t>::max() ? number : number + 1;
}

// Takes back a number this poster took and did not use, unless somebody has
// numbered past it since. When that fails too the number stays unused, as a
// killed door leaves it.
void giveBackNumber(long hostConference, std::int32_t number) {
  hostdata::tryUpdateConference(hostConference, [number](hostdata::ConferenceRecord& record) {
    if (record.highMessage() == number) record.setHighMessage(number - 1);
  });
}

hostdata::MessageHeader buildHeader(const ReplyHeader& reply,
                                    const hostdata::ConferenceRecord& conference) {
  hostdata::MessageHeader header;
  // Date and time as the reply carries them, byte for byte.
  std::string dateTime = reply.raw.date() + " " + reply.raw.time();
  header.setDateTime(dateTime);
  header.setFrom(reply.from);
  header.setTo(reply.to);
  header.setSubject(reply.subject);
  header.setNetworked(conference.networked() != 0 ? 1 : 0);
  const char status = reply.raw.status();
  header.setPrivateMessage(status == '*' || status == '+' ? 1 : 0);
  header.setReceived(status == '+' ? 1 : 0);
  return header;
}

// True when `from` is `name` cut to a QWK header's 25 characters, for a name
// longer than that: a reader that knows no longer fields (a plain QWK
// reader) can name such a caller no other way.
bool headerCutOf(const std::string& from, const std::string& name) {
  if (name.size() <= hub::QwkBlock::NAME_WIDTH || from.empty()) return false;
  std::string cut = name.substr(0, hub::QwkBlock::NAME_WIDTH);
  hostdata::trimSpaces(cut);
  return from == cut;
}

// The author test. True when the reply is the caller's own: its From is the
// caller's name or, where aliases count, alias, or the caller is another
// board (which posts for its own users). A From that is the first 25
// characters of a longer name (or alias) counts as that name, and `from`
// becomes the whole of it, as the board stores it.
bool fromTheCaller(std::string& from, const hostdata::ConferenceRecord& conference) {
  const std::uint32_t key = hostdata::crc32String(from.c_str());
  if (key == state.caller.nameKey) return true;
  if (state.callerRecord.networkNode() != 0) return true;
  // A caller without an alias has no second name: an empty From must not
  // pass as the empty alias.
  const bool aliasCounts = state.caller.hasAlias &&
                           hostdata::currentSystemData().aliasesEnabled() != 0 &&
                           conference.aliasesAllowed() != 0;
  if (aliasCounts && key == state.caller.aliasKey) return true;
  std::vector<std::string> names = {state.callerRecord.name()};
  if (aliasCounts) names.push_back(state.callerRecord.alias());
  for (const std::string& name : names) {
    if (!headerCutOf(from, name)) continue;
    from = name.substr(0, hostdata::MessageHeader::NAME_WIDTH - 1);
    hostdata::trimSpaces(from);
    return true;
  }
  return false;
}

bool memberOf(long hostConference) {
  const long index = hostConference - 1;
  hostdata::readUserSupplement(state.caller.userNumber);
  const auto& entries = hostdata::currentSupplement().conferences;
  return index >= 0 && static_cast<std::size_t>(index) < entries.size() &&
         entries[static_cast<std::size_t>(index)].member() != 0;
}

// The conference's text file, held deny-write while one message is stored
// and closed on every way out.
struct HeldText {
  std::FILE* stream;
  ~HeldText() { platform::closeStream(stream); }
};

struct StoreResult {
  bool posted = false;
  const char* failure = nullptr;
  std::int32_t number = 0;
};

// Takes back what a failed store put into the conference while the door
// still holds it: the index and header files cut back to the whole records
// they had, the text file to where this message's text began, the number
// given back. Where a cut fails, what is left is what a killed door leaves:
// a header without its index entry keeps its text and number (the next
// poster writes the entry, so the message is posted after all; true then), a
// text nobody points to or a record cut short harms nobody.
bool takeBack(ConferenceFiles& files, const RecordCounts& counts, bool headerWritten,
              std::FILE* text, std::uint64_t textStart, long hostConference, std::int32_t number) {
  files.index.truncate(counts.entries);
  if (!files.headers.truncate(counts.headers) && headerWritten) return true;
  platform::truncateStream(text, textStart);
  giveBackNumber(hostConference, number);
  hub::abandonJournalledPost();
  return false;
}

// Numbers and stores one message: text record, header record, index entry
// and the replied mark of the message it answers. The door takes its turn at
// the conference and then holds the text file deny-write, so it is the only
// one storing into the conference until the file is closed; the message's
// header and entry therefore land in number order, one each. `key` is the
// text's duplicate key, journalled with the post.
StoreResult storeMessage(long hostConference, hostdata::MessageHeader& header,
                         std::int32_t reference, const hostdata::StoredText& stored,
                         std::uint32_t key) {
  const char* failure = nullptr;
  ConferenceFiles* files = filesOf(hostConference, failure);
  if (files == nullptr) return {false, failure};
  DoorTurn turn(hostConference);
  HeldText text{hostdata::openOrCreateResolved(files->textPath, hostdata::SHARE_DENY_WRITE)};
  if (text.stream == nullptr) return {false, TEXT_OPEN_ERROR};

  // Nobody else appends while the text file is held, so the counts, and
  // the text file's length, stay true until this message's header and entry
  // go after the last.
  RecordCounts counts;
  if ((failure = completeIndex(*files, counts)) != nullptr) return {false, failure};

  std::int32_t number = 0;
  failure =
      hostdata::tryUpdateConference(hostConference, [&number](hostdata::ConferenceRecord& record) {
        number = nextNumber(record.highMessage());
        record.setHighMessage(number);
      });
  if (failure != nullptr) return {false, failure};
  // The record as just read and written under its lock.
  state.conferenceRecords[hostConference] = hostdata::currentConference();

  const hub::JournalledPost post{key, hostConference, counts.headers + 1, number};
  if (!hub::beginJournalledPost(post)) {
    giveBackNumber(hostConference, number);
    return {false, DUPES_ERROR};
  }

  std::uint64_t offset = 0;
  if (!platform::streamFileLength(text.stream, offset) ||
      offset > std::numeric_limits<std::uint32_t>::max() ||
      !hostdata::writeStoredText(text.stream, offset, stored)) {
    // The write has cut the text file back already.
    giveBackNumber(hostConference, number);
    hub::abandonJournalledPost();
    return {false, TEXT_WRITE_ERROR};
  }

  header.setTextOffset(static_cast<std::int32_t>(static_cast<std::uint32_t>(offset)));
  header.setNumber(number);
  header.setReference(reference);
  if (!files->headers.tryWrite(counts.headers + 1, header.bytes.data())) {
    takeBack(*files, counts, false, text.stream, offset, hostConference, number);
    return {false, files->headers.messages().writeError};
  }
  const char* afterPosting = nullptr;
  if (!files->index.tryWrite(counts.entries + 1, hostdata::indexEntryFor(header).bytes.data())) {
    afterPosting = files->index.messages().writeError;
    if (!takeBack(*files, counts, true, text.stream, offset, hostConference, number)) {
      return {false, afterPosting};
    }
  }

  // Posted: from here on a failure is reported, and nothing is taken back.
  if (!hub::endJournalledPost(post) && afterPosting == nullptr) afterPosting = DUPES_ERROR;
  if (reference != 0) {
    const char* marked = markReplied(*files, counts.headers + 1, number, reference);
    if (afterPosting == nullptr) afterPosting = marked;
  }
  return {true, afterPosting, number};
}

}  // namespace

void beginReplyPosting(const ImportingCaller& caller) {
  endReplyPosting();
  state.caller = caller;
  refreshCaller();
  hostdata::holdSystemData();
  state.active = true;
}

void endReplyPosting() {
  state.conferenceFiles.clear();
  state.conferenceRecords.clear();
  if (state.active) hostdata::releaseSystemData();
  if (state.callersLog != nullptr) platform::closeStream(state.callersLog);
  state.callersLog = nullptr;
  state.active = false;
}

namespace {

// Shows the verdict on `reply` and its From, To and Subject; true when the
// caller may put it into the conference.
bool decideOnReply(ReplyHeader& reply, const hostdata::ConferenceRecord& conference) {
  // A job log gets the reply's lines with one write.
  doorkit::holdPlainMirror(true);
  const std::string label = conference.name().substr(0, LABEL_LENGTH);
  doorkit::doorSetColor(15, 0);
  bool accepted = false;
  const bool privateMessage = reply.raw.status() == '*' || reply.raw.status() == '+';
  if (!fromTheCaller(reply.from, conference)) {
    doorkit::doorPutString("\nThis message is from somebody else:\n");
  } else if (conference.privateConference() != 0 && !memberOf(reply.conference)) {
    doorkit::doorPutString("\nThat is a PRIVATE message conference!\n");
  } else if (conference.privateConference() == 0 &&
             state.callerRecord.securityLevel() < conference.postSecurity()) {
    doorkit::doorPrintf("\nYour security level isn't high enough to import this message into %s:\n",
                        label.c_str());
  } else if (conference.noPrivate() != 0 && privateMessage) {
    doorkit::doorPutString("\nPrivate messages aren't allowed in this conference!\n");
  } else {
    doorkit::doorPrintf("\nImporting message into %s:\n", label.c_str());
    accepted = true;
  }

  doorkit::doorPutColored(10, "From: ");
  doorkit::doorSetColor(14, 0);
  // Room for a whole 30-character name and a blank before "To:".
  doorkit::doorPrintf("%-30s ", reply.from.c_str());
  doorkit::doorPutColored(10, "To: ");
  doorkit::doorSetColor(14, 0);
  doorkit::doorPrintf("%s\n", reply.to.c_str());
  doorkit::doorPutColored(10, "Subj: ");
  doorkit::doorSetColor(14, 0);
  doorkit::doorPrintf("%s\n", reply.subject.c_str());
  doorkit::holdPlainMirror(false);
  return accepted;
}

}  // namespace

const hostdata::ConferenceRecord& conferenceForVerdicts(long conference) {
  auto kept = state.conferenceRecords.find(conference);
  if (kept != state.conferenceRecords.end()) return kept->second;
  hostdata::readConference(conference);
  return state.conferenceRecords[conference] = hostdata::currentConference();
}

ReplyOutcome processReply(const ReplyHeader& given, const hostdata::ConferenceRecord& conference,
                          ReplyFile& replyFile) {
  // The verdict may name the author more fully than the reply did.
  ReplyHeader reply = given;
  if (!decideOnReply(reply, conference)) return {false, nullptr, true};
  if (isControlAddress(reply.to)) {
    // ADD and RESET count from the highest message as it is now.
    hostdata::readConference(reply.conference);
    const hostdata::ConferenceRecord now = hostdata::currentConference();
    state.conferenceRecords[reply.conference] = now;
    handleControlMessage(reply, now);
    return {};
  }
  return postReply(reply, conference, replyFile);
}

void processControlRequest(const ReplyHeader& given, const hostdata::ConferenceRecord& conference) {
  ReplyHeader request = given;
  if (decideOnReply(request, conference)) handleControlMessage(request, conference);
}

ReplyOutcome postReply(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference,
                       ReplyFile& replyFile) {
  DoorCall& call = doorCall();
  const long hostConference = reply.conference;
  const std::string conferenceName = conference.name();
  hostdata::MessageHeader header = buildHeader(reply, conference);

  // The text is made, tested and compressed before the conference's text
  // file is taken: a duplicate then takes no message number (and gives none
  // back), and other doors wait only while the message is stored.
  const std::size_t length = convertReplyText(replyFile, reply.firstBlock + 1, reply.lastBlock,
                                              reply.textSkip, reply.utf8);
  const std::uint32_t key = hub::dupeKey(call.textBuffer.data(), length);
  if (hub::findInSnapshot(key) != -1) {
    doorkit::doorPutColored(12, "This is a duplicate message!\n");
    appendCallersLog("    Tried to enter a duplicate message in %s.\n", conferenceName.c_str());
    return {false, nullptr, true, true};
  }
  const hostdata::StoredText stored =
      hostdata::prepareMessageText(call.textBuffer.data(), length, *call.compressWork,
                                   call.packedBuffer.data(), call.packedBuffer.size());
  const StoreResult result = storeMessage(hostConference, header, reply.reference, stored, key);
  if (!result.posted) {
    doorkit::doorPutColored(12, result.failure);
    return {false, result.failure};
  }

  // The rest is bookkeeping of a posted message: each part is tried, and the
  // first failure is reported once the message's log line is written.
  const char* failure = result.failure;
  // The credits read other users' records into the current ones; the
  // caller's is read again for the next reply's verdict.
  const std::uint32_t senderKey = hostdata::crc32String(header.from().c_str());
  const char* credited = hostdata::tryCreditPostedMessage(
      senderKey, hostdata::crc32String(header.to().c_str()), hostConference);
  if (failure == nullptr) failure = credited;
  // The caller's own post (as a rule) leaves the caller's record as just
  // written, read under the credit's lock: no need to read it again.
  if (credited == nullptr && hostdata::findUser(senderKey) == state.caller.userNumber) {
    state.callerRecord = hostdata::currentUser();
  } else {
    refreshCaller();
  }
  {
    DoorTurn turn(SYSTEM_DATA_TURN);
    const char* counted = hostdata::tryUpdateSystemData([](hostdata::SystemData& system) {
      system.setPostedCount(static_cast<std::uint16_t>(system.postedCount() + 1));
    });
    if (failure == nullptr) failure = counted;
  }
  appendCallersLog("    Entered message %ld in %s.\n", static_cast<long>(result.number),
                   conferenceName.c_str());
  if (failure != nullptr) doorkit::doorPutColored(12, failure);
  return {true, failure};
}

void appendCallersLog(const char* format, ...) {
  char line[LOG_LINE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (formatted < 0) return;

  // During an import the log stays open from one line to the next; the board
  // does not write this node's log while the door runs.
  std::FILE* log = state.callersLog;
  if (log == nullptr) {
    log = platform::openStream(callersLogName(), "at", platform::SHARE_NOT_SHARED);
    if (log == nullptr) return;
  }
  platform::writeStream(log, line);
  if (state.active) {
    state.callersLog = log;
  } else {
    platform::closeStream(log);
  }
}

}  // namespace door
