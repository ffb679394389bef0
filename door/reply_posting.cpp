#include "door/reply_posting.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>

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
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace door {
namespace {

// The screen shows a conference by the first 12 characters of its name.
constexpr std::size_t LABEL_LENGTH = 12;
constexpr std::size_t LOG_LINE_SIZE = 1024;

// A conference's header and index files. During an import each conference
// posted into keeps them open until the import ends: replies go from one
// conference to another all the time, and opening two shared files costs far
// more than a post's own transfers. Every transfer still locks its record.
struct ConferenceFiles {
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

ConferenceFiles& filesOf(long hostConference) {
  std::unique_ptr<ConferenceFiles>& files = state.conferenceFiles[hostConference];
  if (!files) {
    files = std::make_unique<ConferenceFiles>();
    files->headers.open(hostdata::messageFileName(hostConference, "PTR"));
    files->index.open(hostdata::messageFileName(hostConference, "IDX"));
  }
  return *files;
}

struct RecordCounts {
  long headers;
  long entries;
};

// A door killed between appending a header and its index entry leaves the
// index one short; the next poster (holding the text file, so nobody else is
// appending) writes the missing entries from their headers, so header n and
// index entry n describe the same message again. Returns the counts then.
RecordCounts completeIndex(ConferenceFiles& files) {
  const long headers = files.headers.count();
  const long entries = files.index.count();
  for (long n = entries + 1; n <= headers; ++n) {
    hostdata::MessageHeader header;
    files.headers.read(n, header.bytes.data());
    files.index.write(n, hostdata::indexEntryFor(header).bytes.data());
  }
  return {headers, std::max(headers, entries)};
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

std::int32_t nextNumber(std::int32_t number) {
  return number == std::numeric_limits<std::int32_t>::max() ? number : number + 1;
}

// Takes back a number this poster took and did not use, unless somebody has
// numbered past it since.
void giveBackNumber(long hostConference, std::int32_t number) {
  hostdata::updateConference(hostConference, [number](hostdata::ConferenceRecord& record) {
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

bool fromTheCaller(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference) {
  const std::uint32_t from = hostdata::crc32String(reply.from.c_str());
  if (from == state.caller.nameKey) return true;
  if (state.callerRecord.networkNode() != 0) return true;
  // A caller without an alias has no second name: an empty From must not
  // pass as the empty alias.
  return state.caller.hasAlias && hostdata::currentSystemData().aliasesEnabled() != 0 &&
         conference.aliasesAllowed() != 0 && from == state.caller.aliasKey;
}

bool memberOf(long hostConference) {
  const long index = hostConference - 1;
  hostdata::readUserSupplement(state.caller.userNumber);
  const auto& entries = hostdata::currentSupplement().conferences;
  return index >= 0 && static_cast<std::size_t>(index) < entries.size() &&
         entries[static_cast<std::size_t>(index)].member() != 0;
}

// Numbers and stores one message: text record, header record, index entry
// and the replied mark of the message it answers. The door takes its turn at
// the conference and then holds the text file deny-write, so it is the only
// one storing into the conference until the file is closed; the message's
// header and entry therefore land in number order, one each. Returns the
// message's number.
std::int32_t storeMessage(long hostConference, hostdata::MessageHeader& header,
                          std::int32_t reference, const hostdata::StoredText& stored) {
  DoorTurn turn(hostConference);
  std::FILE* text = hostdata::openOrCreateShared(hostdata::messageFileName(hostConference, "TXT"),
                                                 hostdata::SHARE_DENY_WRITE);
  if (text == nullptr) endImport(12, "\nCan't open conference TXT file\n\n");

  // Nobody else appends while the text file is held, so the counts stay
  // true until this message's header and entry go after the last.
  ConferenceFiles& files = filesOf(hostConference);
  const RecordCounts counts = completeIndex(files);

  std::int32_t number = 0;
  hostdata::updateConference(hostConference, [&number](hostdata::ConferenceRecord& record) {
    number = nextNumber(record.highMessage());
    record.setHighMessage(number);
  });

  const bool placed = std::fseek(text, 0, SEEK_END) == 0;
  const long offset = placed ? std::ftell(text) : -1;
  if (offset < 0 || offset > std::numeric_limits<std::uint32_t>::max() ||
      !hostdata::appendStoredText(text, stored)) {
    giveBackNumber(hostConference, number);
    platform::closeStream(text);
    platform::fatalError("\nDisk write error: Conference TXT file\n\n");
  }

  header.setTextOffset(static_cast<std::int32_t>(static_cast<std::uint32_t>(offset)));
  header.setNumber(number);
  header.setReference(reference);
  files.headers.write(counts.headers + 1, header.bytes.data());

  files.index.write(counts.entries + 1, hostdata::indexEntryFor(header).bytes.data());

  if (reference != 0) {
    const long position = findReferencedMessage(files.index, reference);
    if (position != -1) {
      hostdata::MessageHeader referred;
      files.headers.update(position, referred.bytes.data(),
                           [&referred] { referred.setReplied(1); });
    }
  }
  platform::closeStream(text);
  return number;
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
  if (state.active) hostdata::releaseSystemData();
  if (state.callersLog != nullptr) platform::closeStream(state.callersLog);
  state.callersLog = nullptr;
  state.active = false;
}

namespace {

// Shows the verdict on `reply` and its From, To and Subject; true when the
// caller may put it into the conference.
bool decideOnReply(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference) {
  const std::string label = conference.name().substr(0, LABEL_LENGTH);
  doorkit::doorSetColor(15, 0);
  bool accepted = false;
  const bool privateMessage = reply.raw.status() == '*' || reply.raw.status() == '+';
  if (!fromTheCaller(reply, conference)) {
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
  doorkit::doorPrintf("%-25s", reply.from.c_str());
  doorkit::doorPutColored(10, "To: ");
  doorkit::doorSetColor(14, 0);
  doorkit::doorPrintf("%s\n", reply.to.c_str());
  doorkit::doorPutColored(10, "Subj: ");
  doorkit::doorSetColor(14, 0);
  doorkit::doorPrintf("%s\n", reply.subject.c_str());
  return accepted;
}

}  // namespace

void processReply(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference,
                  ReplyFile& replyFile) {
  if (!decideOnReply(reply, conference)) return;
  if (isControlAddress(reply.to)) {
    handleControlMessage(reply, conference);
    return;
  }
  postReply(reply, conference, replyFile);
}

void processControlRequest(const ReplyHeader& request,
                           const hostdata::ConferenceRecord& conference) {
  if (decideOnReply(request, conference)) handleControlMessage(request, conference);
}

void postReply(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference,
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
  if (hub::checkAndRecord(call.textBuffer.data(), length)) {
    doorkit::doorPutColored(12, "This is a duplicate message!\n");
    appendCallersLog("    Tried to enter a duplicate message in %s.\n", conferenceName.c_str());
    return;
  }
  const hostdata::StoredText stored =
      hostdata::prepareMessageText(call.textBuffer.data(), length, *call.compressWork,
                                   call.packedBuffer.data(), call.packedBuffer.size());
  const std::int32_t number = storeMessage(hostConference, header, reply.reference, stored);

  // The credits read other users' records into the current ones; the
  // caller's is read again for the next reply's verdict.
  hostdata::creditPostedMessage(hostdata::crc32String(header.from().c_str()),
                                hostdata::crc32String(header.to().c_str()), hostConference);
  refreshCaller();
  {
    DoorTurn turn(SYSTEM_DATA_TURN);
    hostdata::updateSystemData([](hostdata::SystemData& system) {
      system.setPostedCount(static_cast<std::uint16_t>(system.postedCount() + 1));
    });
  }
  appendCallersLog("    Entered message %ld in %s.\n", static_cast<long>(number),
                   conferenceName.c_str());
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
