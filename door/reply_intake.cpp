#include "door/reply_intake.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "door/child_programs.h"
#include "door/door_driver.h"
#include "door/door_turns.h"
#include "door/node_config.h"
#include "door/reply_extensions.h"
#include "door/reply_posting.h"
#include "door/reply_text.h"
#include "door/todoor_file.h"
#include "doorkit/output.h"
#include "hostdata/crc32.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"
#include "hub/dupe_table.h"
#include "hub/hub_files.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/stop_signals.h"

namespace door {
namespace {

using hub::QwkBlock;

constexpr const char* IMPROPER_FORMAT = "\nImproper REP file format!!!\n\n";
constexpr const char* READ_ERROR = "\nDisk read error in reply file\n\n";
constexpr const char* DUPES_ERROR = "Disk write error: DUPES.CRC!\n\n";

// The reply file is read ahead this many blocks at a time: one locked read
// brings in the headers and texts of many replies, where a read per block
// would cost a lock, a seek and a read for every 128 bytes.
constexpr long WINDOW_BLOCKS = 512;

// Files of a reply packet besides the reply file and the pointer file that
// the door reads.
constexpr const char* DOOR_FILE = "TODOOR.EXT";
constexpr const char* HEADERS_FILE = "HEADERS.DAT";

// bin/pkunzip's exit codes: the packet is refused for these (it is not an
// archive that unpacks, or it is over the bounds); a write failure (7) and
// every other end (the program missing, stopped by a signal, out of memory)
// are no fault of the packet, which is then kept and imported again.
constexpr int UNPACK_WRITE_FAILURE = 7;

// Why bin/pkunzip --bounded refused a reply packet, or nullptr when the code
// is not a refusal.
const char* unpackRefusal(int code) {
  switch (code) {
    case 1:
      return "it is not a ZIP archive that unpacks cleanly";
    case 3:
      return "it holds more than 64 members";
    case 4:
      return "it unpacks to more than the size limit (VARNOK_REP_LIMIT, 64 MiB when unset)";
    case 5:
      return "a member the door reads is a link, a directory or a device";
    case 6:
      return "it holds a member the door reads twice";
    default:
      return nullptr;
  }
}

constexpr const char* UNPACK_WRITE_ERROR =
    "\nNo room (or a disk error) in the work directory to unpack the reply packet\n\n";

// Bytes 0 to 7 of block 1, up to a NUL, upper-cased, must begin with the
// packet identifier.
bool madeForThisHub(const QwkBlock& first, const std::string& packetId) {
  if (packetId.size() > 8) return false;
  for (std::size_t i = 0; i < packetId.size(); ++i) {
    const std::uint8_t c = first.bytes[i];
    if (c == 0 || std::toupper(c) != static_cast<unsigned char>(packetId[i])) return false;
  }
  return true;
}

void createPostedMarker() {
  std::FILE* marker = hostdata::openShared(hostdata::joinPath(nodeConfig().nodeDirectory, "POSTED"),
                                           "wb", hostdata::SHARE_DENY_NONE);
  if (marker != nullptr) platform::closeStream(marker);
}

ImportingCaller importingCaller() {
  ImportingCaller caller;
  caller.userNumber = doorCall().userNumber;
  hostdata::readUser(caller.userNumber);
  const hostdata::UserRecord& record = hostdata::currentUser();
  caller.nameKey = hostdata::crc32String(record.name().c_str());
  const std::string alias = record.alias();
  caller.aliasKey = hostdata::crc32String(alias.c_str());
  caller.hasAlias = !alias.empty();
  return caller;
}

// True when the name is a regular file of the work directory. The reply
// file is opened only then: a link or a FIFO left there could otherwise
// point the import at another file or hold it waiting for a writer.
bool ordinaryFile(const std::string& dosName) {
  const std::string native = platform::nativePath(dosName);
  for (const std::string& name : platform::listOrdinaryFiles(".")) {
    if (name == native) return true;
  }
  return false;
}

// The message loop over the open reply file, up to its end, to a header
// that cannot be walked past or to a write failure.
ImportResult walkReplies(ReplyFile& replyFile, long conferences) {
  ImportResult result;
  long b = 2;
  while (replyFile.blocks() >= b) {
    // Between two replies nothing is half done: a stop asked for lands here.
    if (platform::stopRequested()) {
      result.stoppedBy = platform::stopSignalName();
      return result;
    }
    ReplyHeader reply;
    replyFile.readBlock(b, reply.raw);
    // A count below 1 would never move on to the next reply.
    const long count = reply.raw.blockCount();
    if (count < 1) {
      doorkit::doorPutString(IMPROPER_FORMAT);
      return result;
    }
    const long last = b + count - 1;
    // The packet counts conferences from 0, the host from 1.
    const long conference = reply.raw.packetConference() + 1;
    if (conference >= 1 && conference <= conferences) {
      const hostdata::ConferenceRecord record = conferenceForVerdicts(conference);
      reply.conference = conference;
      reply.firstBlock = b;
      // A count that runs past the end of the file takes the text up to it.
      reply.lastBlock = std::min(last, replyFile.blocks());
      readReplyFields(reply, replyFile);
      const ReplyOutcome outcome = processReply(reply, record, replyFile);
      if (outcome.posted) ++result.posted;
      if (outcome.refused) ++result.refused;
      if (outcome.duplicate) ++result.duplicates;
      if (outcome.failure != nullptr) {
        result.failure = outcome.failure;
        result.stoppedBy = "a write failure";
        return result;
      }
    }
    b = last + 1;
  }
  return result;
}

// The files of the work directory a packet's unpacking brings (whatever
// their letter case): removed before each unpacking, so that a packet
// without one of them is never read with the last packet's. False when one
// stays.
bool clearPacketFiles(const std::string& packetId) {
  const std::string names[] = {packetId + ".MSG", packetId + ".PTR", DOOR_FILE, HEADERS_FILE};
  bool cleared = true;
  for (const std::string& entry : platform::listOrdinaryFiles(".")) {
    for (const std::string& name : names) {
      if (!hostdata::equalIgnoringCase(entry, name)) continue;
      if (!platform::removeFile(entry) && platform::fileExists(entry)) cleared = false;
    }
  }
  return cleared;
}

}  // namespace

bool ReplyFile::open(const std::string& name) {
  close();
  // Read-only: an archive made on Linux may unpack the file without write
  // permission, and the intake never writes it.
  stream_ = hostdata::openShared(name, "rb", hostdata::SHARE_DENY_WRITE);
  if (stream_ == nullptr) return false;
  blocks_ = static_cast<long>(platform::streamFileLength(stream_) / QwkBlock::SIZE);
  window_.assign(static_cast<std::size_t>(WINDOW_BLOCKS) * QwkBlock::SIZE, 0);
  windowFirst_ = 0;
  windowCount_ = 0;
  return true;
}

void ReplyFile::close() {
  if (stream_ != nullptr) platform::closeStream(stream_);
  stream_ = nullptr;
  blocks_ = 0;
}

const std::uint8_t* ReplyFile::span(long n, long last, long& count) {
  if (n < windowFirst_ || n >= windowFirst_ + windowCount_) fill(n);
  count = std::min(last, windowFirst_ + windowCount_ - 1) - n + 1;
  return &window_[static_cast<std::size_t>(n - windowFirst_) * QwkBlock::SIZE];
}

void ReplyFile::readBlock(long n, QwkBlock& block) {
  long count = 0;
  const std::uint8_t* bytes = span(n, n, count);
  std::copy_n(bytes, QwkBlock::SIZE, block.bytes.begin());
}

void ReplyFile::fill(long n) {
  const long count = std::min(WINDOW_BLOCKS, blocks_ - n + 1);
  const long offset = (n - 1) * static_cast<long>(QwkBlock::SIZE);
  if (count < 1 || std::fseek(stream_, offset, SEEK_SET) != 0 ||
      hostdata::lockedRead(window_.data(), static_cast<std::size_t>(count) * QwkBlock::SIZE, 1,
                           stream_) != 1) {
    windowCount_ = 0;
    endImport(doorkit::currentForeground(), READ_ERROR);
  }
  windowFirst_ = n;
  windowCount_ = count;
}

void endImport(int colour, const char* message) {
  doorkit::doorPutColored(colour, message);
  platform::fatalError(message);
}

ImportResult importReplyPacket(const std::string& archive) {
  const std::string& packetId = nodeConfig().packetId;
  const std::string packet = archive.empty() ? packetId + ".REP" : archive;
  const std::string pointerFile = packetId + ".PTR";
  ImportResult stopped;
  // A pointer file may only come from this reply packet, never from a loose
  // upload beside it; nor may the reply file or the reader's extension
  // files, which an earlier packet of the same call may have left.
  if (!clearPacketFiles(packetId)) {
    stopped.stoppedBy = "a file of the last reply packet that could not be removed";
    return stopped;
  }
  if (platform::stopRequested()) {
    stopped.stoppedBy = platform::stopSignalName();
    return stopped;
  }

  doorkit::doorSetColor(10, 0);
  doorkit::doorPrintf("\nUnZIPping %s.REP", packetId.c_str());
  doorkit::doorPutColored(14, "....");
  doorkit::doorPutColored(10, "Please Wait");
  doorkit::doorPutColored(14, "....");
  // Bounded: a packet of too many members or too many bytes is refused
  // from its listing, and only the files read here come out of it.
  const int unpacked =
      spawnChild(0, "pkunzip",
                 {"pkunzip", "--bounded -o " + packet + " " + packetId + ".MSG " + packetId +
                                 ".PTR " + std::string(DOOR_FILE) + " " + HEADERS_FILE});
  if (unpacked != 0) {
    doorkit::doorPutColored(12, "\nError unZIPping File\n");
    if (const char* refusal = unpackRefusal(unpacked)) {
      // The caller has gone by now; the sysop learns why on the screen and
      // in the log.
      const std::string why = "Reply packet " + packet + " of " + doorCall().packetBaseName +
                              " refused: " + refusal + ".\n";
      doorkit::doorPutString(why.c_str());
      platform::logWrite(why);
      ImportResult refused;
      refused.packetRefused = true;
      refused.refusal = refusal;
      return refused;
    }
    clearPacketFiles(packetId);
    if (unpacked == UNPACK_WRITE_FAILURE) {
      doorkit::doorPutString(UNPACK_WRITE_ERROR);
      stopped.failure = UNPACK_WRITE_ERROR;
      stopped.stoppedBy = "a write failure";
    } else if (unpacked == -1) {
      stopped.stoppedBy = "pkunzip, which could not be started";
    } else {
      stopped.stoppedBy = "pkunzip (exit code " + std::to_string(unpacked) + ")";
    }
    return stopped;
  }
  doorkit::doorPutColored(15, "\nUpload Successful!\n\n");

  if (std::FILE* pointers = platform::openStream(pointerFile, "rb", platform::SHARE_NOT_SHARED)) {
    platform::closeStream(pointers);
    doorkit::doorSetColor(15, 0);
    doorkit::doorPrintf("\n%s found...Resetting message pointers!!!\n\n", pointerFile.c_str());
    confirmPointers();
  }
  return importReplyFile();
}

ImportResult importReplyFile() {
  const std::string& packetId = nodeConfig().packetId;
  const std::string name = packetId + ".MSG";
  ImportResult notThisHubs;
  notThisHubs.packetRefused = true;
  ReplyFile replyFile;
  if (!ordinaryFile(name) || !replyFile.open(name)) {
    doorkit::doorPutString(IMPROPER_FORMAT);
    return notThisHubs;
  }
  QwkBlock first;
  if (replyFile.blocks() < 1) {
    replyFile.close();
    doorkit::doorPutString(IMPROPER_FORMAT);
    return notThisHubs;
  }
  replyFile.readBlock(1, first);
  if (!madeForThisHub(first, packetId)) {
    replyFile.close();
    doorkit::doorPutString(IMPROPER_FORMAT);
    return notThisHubs;
  }

  createPostedMarker();
  if (!hub::loadDupeTable(hub::dupeTableName(doorCall().packetBaseName))) {
    replyFile.close();
    doorkit::doorPutColored(15, DUPES_ERROR);
    ImportResult notLoaded;
    notLoaded.failure = DUPES_ERROR;
    notLoaded.stoppedBy = "a write failure";
    return notLoaded;
  }
  hub::sortDupeSnapshot();

  doorkit::doorPutColored(10, "Processing REP packet");
  doorkit::doorPutColored(14, "...");
  doorkit::doorPutColored(10, "Please wait");
  doorkit::doorPutColored(14, "...\n");

  beginReplyPosting(importingCaller());
  hostdata::openConferences();
  openDoorTurns();
  // The conference count is taken once: the caller's supplement record was
  // sized for the conferences there were at start-up, and no reply may
  // reach past it.
  const long conferences = std::min(hostdata::countConferences(), hostdata::conferenceCount());
  loadReplyHeaders();
  ImportResult result = walkReplies(replyFile, conferences);
  forgetReplyHeaders();
  // The reader's conference changes come last, as its control messages
  // would have: after the pointer file and the replies. An import a failure
  // stopped leaves them to the packet's next import, which applies them once.
  if (!result.stopped()) applyDoorRequests(conferences);
  closeDoorTurns();
  hostdata::closeConferences();
  endReplyPosting();
  replyFile.close();
  if (!hub::saveDupeTable()) {
    // The journal holds the posted replies' keys; the packet is imported
    // again and posts nothing twice.
    doorkit::doorPutColored(15, DUPES_ERROR);
    if (result.failure == nullptr) result.failure = DUPES_ERROR;
    if (!result.stopped()) result.stoppedBy = "a write failure";
  }
  return result;
}

void confirmPointers() {
  std::FILE* file =
      platform::openStream(nodeConfig().packetId + ".PTR", "rb", platform::SHARE_NOT_SHARED);
  if (file == nullptr) return;
  // One value per conference the caller's supplement holds; more are
  // ignored, and so is a last value cut short.
  const std::size_t conferences = static_cast<std::size_t>(hostdata::conferenceCount());
  std::vector<std::uint8_t> values(conferences * 4);
  const std::size_t got = values.empty() ? 0 : std::fread(values.data(), 1, values.size(), file);
  platform::closeStream(file);
  const std::size_t count = got / 4;
  if (count == 0) return;
  hostdata::updateUserSupplement(doorCall().userNumber, [&](hostdata::UserSupplement& record) {
    for (std::size_t i = 0; i < count && i < record.conferences.size(); ++i) {
      record.conferences[i].setLastRead(
          static_cast<std::int32_t>(hostdata::getU32(&values[i * 4])));
    }
  });
}

std::size_t convertReplyText(ReplyFile& replyFile, long firstBlock, long lastBlock,
                             std::size_t skip, bool utf8) {
  DoorCall& call = doorCall();
  ReplyTextConverter converter(call.textBuffer.data(), call.textBuffer.size());
  // A UTF-8 text is converted as it is read, window by window, until the
  // buffer is full or the reply ends: how many bytes fill the buffer cannot
  // be known ahead (a combining accent converts to nothing, a run of stray
  // bytes to one '?').
  Utf8TextConverter utf8Text(converter);
  const long last = std::min(lastBlock, replyFile.blocks());
  for (long n = std::max(firstBlock, 1L); n <= last;) {
    long count = 0;
    const std::uint8_t* bytes = replyFile.span(n, last, count);
    std::size_t size = static_cast<std::size_t>(count) * QwkBlock::SIZE;
    n += count;
    const std::size_t passed = std::min(skip, size);
    skip -= passed;
    bytes += passed;
    size -= passed;
    if (!(utf8 ? utf8Text.feed(bytes, size) : converter.feed(bytes, size))) break;
  }
  if (utf8) utf8Text.finish();
  return converter.length();
}

}  // namespace door
