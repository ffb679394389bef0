#include "builder/packet_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "hostdata/byte_order.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace builder {
namespace {

constexpr std::size_t BLOCK = QwkBlock::SIZE;

// ---------------------------------------------------------------------------
// The block writer: one per run, reset for every packet
// ---------------------------------------------------------------------------

std::FILE* messageFile = nullptr;
// Blocks in the file, buffered ones included. 32 bits: a packet of more
// than 65535 blocks (8 MB) must not wrap and patch the wrong header.
std::uint32_t blocks = 0;
std::uint32_t buffered = 0;  // waiting in blockBuffer
bool writeFailed = false;
long messages = 0;
std::array<std::uint8_t, BUFFER_BLOCKS * BLOCK> blockBuffer;
QwkBlock work;
QwkBlock header;

// Blocks that have reached the file (or were there at open).
std::uint32_t blocksInFile() {
  return blocks - buffered;
}

bool seekToBlock(std::uint32_t index) {
  return std::fseek(messageFile, static_cast<long>(static_cast<std::uint64_t>(index) * BLOCK),
                    SEEK_SET) == 0;
}

// Counts the messages of an existing file by walking its header chain,
// reading through the (still empty) block buffer. A header whose block
// count is not a number ends the walk: what follows cannot be told apart.
long countExistingMessages() {
  long found = 0;
  std::uint64_t nextHeader = 2;  // block 1 is the banner
  for (std::uint32_t first = 1; first <= blocks && nextHeader <= blocks; first += BUFFER_BLOCKS) {
    if (nextHeader >= first + BUFFER_BLOCKS) continue;
    std::uint32_t count = std::min<std::uint32_t>(BUFFER_BLOCKS, blocks - first + 1);
    if (!seekToBlock(first - 1) ||
        hostdata::lockedRead(blockBuffer.data(), BLOCK, count, messageFile) != count) {
      break;
    }
    while (nextHeader >= first && nextHeader < first + count) {
      QwkBlock block;
      std::copy_n(&blockBuffer[(nextHeader - first) * BLOCK], BLOCK, block.bytes.begin());
      long length = block.blockCount();
      if (length < 1) return found;
      ++found;
      nextHeader += static_cast<std::uint64_t>(length);
    }
  }
  return found;
}

// Appends the work block.
void appendWork() {
  appendBlock(work);
}

// Puts the finished header back where it went: into its buffer slot while
// it is still buffered, otherwise over its block in the file.
void patchHeader(std::uint32_t headerBlock) {
  if (headerBlock > blocksInFile()) {
    std::uint32_t slot = headerBlock - blocksInFile() - 1;
    std::copy(header.bytes.begin(), header.bytes.end(), &blockBuffer[slot * BLOCK]);
    return;
  }
  if (writeFailed) return;
  if (!seekToBlock(headerBlock - 1) ||
      hostdata::lockedWrite(header.bytes.data(), BLOCK, 1, messageFile) != 1) {
    writeFailed = true;
  }
}

void fillHeader(const MessageFields& fields) {
  header.setStatus(fields.status);
  header.setNumber(fields.number);
  header.setDate(fields.date);
  header.setTime(fields.time);
  header.setTo(fields.to);
  header.setFrom(fields.from);
  header.setSubject(fields.subject);
  header.setPassword("");
  header.setReference(fields.reference);
  header.setBlockCount(1);
  header.setActiveFlag(hub::QWK_ACTIVE);
  header.setConference(fields.conference);
  header.clearLogicalNumberAndTag();
}

// ---------------------------------------------------------------------------
// Small text files
// ---------------------------------------------------------------------------

bool writeTextFile(const char* name, const std::string& text) {
  return writePacketFile(name, text, "wt");
}

template <typename... Arguments>
void appendFormatted(std::string& text, const char* format, Arguments... arguments) {
  std::array<char, 256> line;
  int length = std::snprintf(line.data(), line.size(), format, arguments...);
  if (length > 0) text.append(line.data(), std::min<std::size_t>(length, line.size() - 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// MESSAGES.DAT
// ---------------------------------------------------------------------------

void openMessageFile() {
  if (messageFile != nullptr) closeMessageFile();
  // Opened for writing in place (an append-mode stream would send the
  // header patches to the end of the file); a merged packet's file is kept.
  messageFile = hostdata::openOrCreateShared(MESSAGE_FILE, hostdata::SHARE_DENY_WRITE);
  if (messageFile == nullptr) platform::fatalError("\nUnable to open: MESSAGES.DAT\n\n");
  std::uint64_t whole = platform::streamFileLength(messageFile) / BLOCK;
  blocks = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(whole, std::numeric_limits<std::uint32_t>::max()));
  buffered = 0;
  writeFailed = false;
  messages = blocks > 1 ? countExistingMessages() : 0;
}

std::uint32_t blockCount() {
  return blocks;
}

long messageCount() {
  return messages;
}

void appendBlock(const QwkBlock& block) {
  if (blocks == std::numeric_limits<std::uint32_t>::max()) writeFailed = true;
  std::copy(block.bytes.begin(), block.bytes.end(), &blockBuffer[buffered * BLOCK]);
  ++buffered;
  ++blocks;
  if (buffered == BUFFER_BLOCKS) flushBlocks();
}

void flushBlocks() {
  if (buffered == 0) return;
  // New blocks always start at a block boundary, so a stray partial block at
  // the end of an existing file is written over, never built upon.
  if (!writeFailed && messageFile != nullptr &&
      (!seekToBlock(blocksInFile()) ||
       hostdata::lockedWrite(blockBuffer.data(), BLOCK, buffered, messageFile) != buffered)) {
    writeFailed = true;
  }
  if (messageFile == nullptr) writeFailed = true;
  buffered = 0;
}

void writeBanner() {
  std::array<char, BLOCK + 1> banner;
  std::snprintf(banner.data(), banner.size(),
                "%s By Kestrim... Packet built by Ostrel 2.0, the packet builder of the "
                "Varnok 2.0 offline-mail hub.",
                "Dorvex");
  std::copy_n(reinterpret_cast<const std::uint8_t*>(banner.data()), BLOCK, work.bytes.begin());
  hub::padField(work.bytes.data(), BLOCK);
  appendWork();
}

std::uint32_t writeMessage(const MessageFields& fields, const std::uint8_t* text,
                           std::size_t length) {
  fillHeader(fields);
  appendBlock(header);
  const std::uint32_t headerBlock = blocks;

  std::size_t fill = 0;  // bytes of the work block in use
  auto put = [&](const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      std::size_t part = std::min(count, BLOCK - fill);
      std::copy_n(bytes, part, &work.bytes[fill]);
      fill += part;
      bytes += part;
      count -= part;
      if (fill == BLOCK) {
        appendWork();
        fill = 0;
      }
    }
  };
  put(reinterpret_cast<const std::uint8_t*>(fields.kludges.data()), fields.kludges.size());
  for (std::size_t position = 0; position < length;) {
    const std::uint8_t* line = text + position;
    const void* nul = std::memchr(line, 0, length - position);
    std::size_t lineLength =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - line)
                       : length - position;
    position += lineLength + 1;
    if (lineLength == 0) continue;  // an empty line has no place in the stream
    put(line, lineLength);
    put(&hub::QWK_LINE_END, 1);
  }
  if (fill > 0 || blocks == headerBlock) {
    std::fill(work.bytes.begin() + static_cast<std::ptrdiff_t>(fill), work.bytes.end(),
              static_cast<std::uint8_t>(' '));
    appendWork();
  }

  header.setBlockCount(static_cast<long long>(blocks - headerBlock) + 1);
  patchHeader(headerBlock);
  ++messages;
  return headerBlock;
}

bool messageFileWhole() {
  return !writeFailed;
}

bool closeMessageFile() {
  if (messageFile == nullptr) return false;
  flushBlocks();
  bool whole = !writeFailed;
  if (!platform::closeStream(messageFile)) whole = false;
  messageFile = nullptr;
  return whole;
}

// ---------------------------------------------------------------------------
// The other files
// ---------------------------------------------------------------------------

bool writePacketFile(const char* name, const std::string& text, const char* mode) {
  std::FILE* out = hostdata::openShared(name, mode, hostdata::SHARE_DENY_WRITE);
  if (out == nullptr) return false;
  bool written = text.empty() || hostdata::lockedWrite(text.data(), text.size(), 1, out) == 1;
  if (!platform::closeStream(out)) written = false;
  if (!written) platform::removeFile(name);
  return written;
}

bool writePointerFile(std::string_view packetId, long userRecord,
                      const std::vector<std::int32_t>& newPointers) {
  std::string name = std::string(packetId) + ".PTR";
  std::FILE* out = platform::openStream(name, "wb", platform::SHARE_NOT_SHARED);
  if (out == nullptr) return false;
  // Afresh: the door on another node may have moved the pointers meanwhile.
  hostdata::readUserSupplement(userRecord);
  const auto& entries = hostdata::currentSupplement().conferences;
  std::size_t count = static_cast<std::size_t>(std::max(0L, hostdata::conferenceCount()));
  std::vector<std::uint8_t> bytes(count * 4);
  for (std::size_t k = 0; k < count; ++k) {
    std::int32_t value = k < newPointers.size() && newPointers[k] != -1 ? newPointers[k]
                         : k < entries.size()                           ? entries[k].lastRead()
                                                                        : 0;
    hostdata::putI32(&bytes[k * 4], value);
  }
  bool written = bytes.empty() || platform::writeStream(out, bytes.data(), bytes.size(), 1) == 1;
  if (!platform::closeStream(out)) written = false;
  if (!written) platform::removeFile(name);
  return written;
}

bool writeConferenceList() {
  std::string text;
  hostdata::openConferences();
  for (long n = 1; n <= hostdata::conferenceCount(); ++n) {
    hostdata::readConference(n);
    const hostdata::ConferenceRecord& conference = hostdata::currentConference();
    appendFormatted(text, "%ld - %-40s %s\n", n - 1, conference.name().c_str(),
                    conference.description().c_str());
  }
  hostdata::closeConferences();
  return writeTextFile("CONFLIST.TXT", text);
}

bool writeControlFile(const ControlFields& fields) {
  std::string account = fields.accountName;
  hostdata::upperCase(account);
  const std::tm& t = fields.built;
  std::string text;
  text += (fields.hub.boardName.empty() ? fields.packetId : fields.hub.boardName) + "\n";
  text += fields.hub.city + "\n";
  text += fields.hub.phone + "\n";
  // A board without a sysop name gets an empty line rather than a bare
  // ", Sysop".
  text += fields.hub.sysop.empty() ? "\n" : fields.hub.sysop + ", Sysop\n";
  text += "0," + fields.packetId + "\n";
  appendFormatted(text, "%02d-%02d-%04d,%02d:%02d:%02d\n", t.tm_mon + 1, t.tm_mday,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  text += account + "\n";
  text += "\n";
  text += "0\n";
  appendFormatted(text, "%ld\n", fields.messages);
  appendFormatted(text, "%ld\n", hostdata::conferenceCount() - 1);
  hostdata::openConferences();
  for (long n = 1; n <= hostdata::conferenceCount(); ++n) {
    hostdata::readConference(n);
    appendFormatted(text, "%ld\n", n - 1);
    text += hostdata::currentConference().name() + "\n";
  }
  hostdata::closeConferences();
  text += "\n\n\n";  // no welcome, news or goodbye file
  return writeTextFile("CONTROL.DAT", text);
}

bool writeDoorId() {
  return writeTextFile("DOOR.ID",
                       "DOOR = Varnok\n"
                       "VERSION = 2.0\n"
                       "SYSTEM = Morvan\n"
                       "CONTROLNAME = DORVEX\n"
                       "CONTROLTYPE = ADD\n"
                       "CONTROLTYPE = DROP\n"
                       "CONTROLTYPE = RESET\n");
}

}  // namespace builder
