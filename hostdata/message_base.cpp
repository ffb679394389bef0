#include "hostdata/message_base.h"

#include <algorithm>
#include <cstring>

#include "hostdata/record_file.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "platform/files.h"

namespace hostdata {
namespace {

MessageHeader header;
MessageIndexEntry indexEntry;

// The board's own wording, "Conferece" and the missing line feed included.
RecordFile headers(MessageHeader::SIZE, {"\nUnable to open: Conference PTR file\n\n",
                                         "\nDisk read error: Conference PTR file\n\n",
                                         "\nDisk read error: Conferece PTR file\n\n",
                                         "Disk write error: Conference PTR file\n\n"});
RecordFile index(MessageIndexEntry::SIZE, {"\nUnable to open: Conference IDX file\n\n",
                                           "\nDisk read error: Conference IDX file\n\n",
                                           "\nDisk read error: Conference IDX file\n\n",
                                           "\nDisk write error: Conference IDX file\n\n"});

bool probe(long position) {
  return index.tryRead(position, indexEntry.bytes.data());
}

}  // namespace

std::string messageFileName(long conference, const char* extension) {
  char name[40];
  std::snprintf(name, sizeof name, "\\MWORK\\M%04ld.%s", conference, extension);
  return hostFileName(name);
}

MessageHeader& currentHeader() {
  return header;
}
MessageIndexEntry& currentIndexEntry() {
  return indexEntry;
}

void openMessageHeaders(long conference) {
  headers.open(messageFileName(conference, "PTR"));
}
void closeMessageHeaders() {
  headers.close();
}
void readMessageHeader(long n) {
  headers.read(n, header.bytes.data());
}
std::size_t writeMessageHeader(long n) {
  return headers.write(n, header.bytes.data());
}
void updateMessageHeader(long n, const std::function<void(MessageHeader&)>& change) {
  headers.update(n, header.bytes.data(), [&] { change(header); });
}
long countMessageHeaders() {
  return headers.count();
}

void openMessageIndex(long conference) {
  index.open(messageFileName(conference, "IDX"));
}
void closeMessageIndex() {
  index.close();
}
void readMessageIndex(long n) {
  index.read(n, indexEntry.bytes.data());
}
std::size_t writeMessageIndex(long n) {
  return index.write(n, indexEntry.bytes.data());
}
long countMessageIndex() {
  return index.count();
}

long findMessage(std::int32_t number) {
  long low = 1;
  long high = index.count();
  while (high >= low) {
    long middle = (low + high) / 2;
    if (!probe(middle)) return -1;
    if (number >= indexEntry.number()) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
    if (number == indexEntry.number()) return middle;
  }
  return -1;
}

long findFirstMessageFrom(std::int32_t number) {
  long count = index.count();
  if (count == 0) return -1;
  // Home in on the number; the last probe lies next to where the entries
  // reach it, so the answer is at most a step or two forward from there.
  long low = 1;
  long high = count;
  long lastProbe = 1;
  while (high >= low) {
    long middle = (low + high) / 2;
    if (!probe(middle)) return -1;
    lastProbe = middle;
    if (number >= indexEntry.number()) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
    if (number == indexEntry.number()) break;
  }
  for (long position = lastProbe; position <= count; ++position) {
    if (!probe(position)) return -1;
    if (indexEntry.number() >= number) return position;
  }
  return -1;
}

StoredText prepareMessageText(const std::uint8_t* text, std::size_t length, CodecWorkArea& work,
                              std::uint8_t* scratch, std::size_t scratchCapacity) {
  if (length > MOST_STORED_TEXT) return {nullptr, 0, METHOD_PLAIN, false};
  std::size_t packed = compressText(work, text, length, scratch, scratchCapacity);
  bool compressed = packed < length && packed <= scratchCapacity;
  if (compressed) return {scratch, packed, METHOD_COMPRESSED, true};
  return {text, length, METHOD_PLAIN, true};
}

bool appendStoredText(std::FILE* textFile, const StoredText& stored) {
  if (!stored.fits) return false;
  long start = std::ftell(textFile);
  if (start < 0) return false;
  std::uint8_t fields[TEXT_RECORD_HEADER];
  putU16(fields, static_cast<std::uint16_t>(stored.length));
  putU16(fields + 2, stored.method);
  bool written =
      lockedWrite(fields, TEXT_RECORD_HEADER, 1, textFile) == 1 &&
      (stored.length == 0 || lockedWrite(stored.bytes, stored.length, 1, textFile) == 1) &&
      std::fflush(textFile) == 0;
  // A partial record would stay in the file as bytes no header points to, and
  // a tool that walks the records one after another would lose its way there:
  // take back whatever part of it reached the file.
  if (!written) platform::truncateStream(textFile, static_cast<std::uint64_t>(start));
  return written;
}

bool appendMessageText(std::FILE* textFile, const std::uint8_t* text, std::size_t length,
                       CodecWorkArea& work, std::uint8_t* scratch, std::size_t scratchCapacity) {
  return appendStoredText(textFile,
                          prepareMessageText(text, length, work, scratch, scratchCapacity));
}

TextReadResult readMessageText(std::FILE* textFile, const MessageHeader& messageHeader,
                               std::uint8_t* raw, std::size_t rawCapacity, std::uint8_t* text,
                               std::size_t textCapacity, CodecWorkArea& work) {
  constexpr TextReadResult unreadable{TextStatus::UNREADABLE, 0};
  const std::int32_t offset = messageHeader.textOffset();
  if (offset < 0 || std::fseek(textFile, offset, SEEK_SET) != 0) return unreadable;
  std::uint8_t fields[TEXT_RECORD_HEADER];
  if (lockedRead(fields, 2, 1, textFile) != 1 || lockedRead(fields + 2, 2, 1, textFile) != 1) {
    return unreadable;
  }
  const std::size_t stored = getU16(fields);
  const std::size_t wanted = std::min(stored, rawCapacity);
  std::size_t got = 0;
  if (wanted > 0) {
    std::clearerr(textFile);
    got = lockedRead(raw, 1, wanted, textFile);
    // Short without reaching the end of the file: the lock stayed refused (or
    // the read failed), so nothing says what the record holds.
    if (got < wanted && std::feof(textFile) == 0) return unreadable;
  }
  // Past the raw buffer the bytes are not read, but they must be there for
  // the record to be whole.
  const std::uint64_t recordEnd = static_cast<std::uint64_t>(offset) + TEXT_RECORD_HEADER + stored;
  const bool whole =
      got == wanted && (stored == wanted || platform::streamFileLength(textFile) >= recordEnd);

  std::size_t placed = 0;
  if (getU16(fields + 2) == METHOD_COMPRESSED) {
    placed = expandText(work, raw, got, text, textCapacity);
  } else {
    placed = std::min(got, textCapacity);
    if (placed > 0) std::memcpy(text, raw, placed);
  }
  return {whole ? TextStatus::WHOLE : TextStatus::DAMAGED, placed};
}

}  // namespace hostdata
