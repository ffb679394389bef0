// A conference's messages: headers (MWORK\Mcccc.PTR), index entries
// (MWORK\Mcccc.IDX) and text records (MWORK\Mcccc.TXT), cccc being the
// conference number in four digits.
//
// Header n and index entry n describe the same message; both files are in
// ascending message-number order, which the searches rely on. The header and
// index streams belong to one conference at a time: open them, use them,
// close them before moving to another conference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/byte_order.h"
#include "hostdata/text_codec.h"

namespace hostdata {

struct MessageHeader {
  static constexpr std::size_t SIZE = 239;
  static constexpr std::size_t NAME_WIDTH = 31;
  static constexpr std::size_t SUBJECT_WIDTH = 41;
  std::array<std::uint8_t, SIZE> bytes{};

  // "MM-DD-YY HH:MM".
  std::string dateTime() const { return getText(&bytes[0], 15); }
  void setDateTime(std::string_view v) { putText(&bytes[0], 15, v); }
  std::string from() const { return getText(&bytes[15], NAME_WIDTH); }
  void setFrom(std::string_view v) { putText(&bytes[15], NAME_WIDTH, v); }
  std::string to() const { return getText(&bytes[46], NAME_WIDTH); }
  void setTo(std::string_view v) { putText(&bytes[46], NAME_WIDTH, v); }
  std::string subject() const { return getText(&bytes[77], SUBJECT_WIDTH); }
  void setSubject(std::string_view v) { putText(&bytes[77], SUBJECT_WIDTH, v); }
  std::int16_t networked() const { return getI16(&bytes[118]); }
  void setNetworked(std::int16_t v) { putI16(&bytes[118], v); }
  std::int16_t replied() const { return getI16(&bytes[120]); }
  void setReplied(std::int16_t v) { putI16(&bytes[120], v); }
  std::int16_t privateMessage() const { return getI16(&bytes[122]); }
  void setPrivateMessage(std::int16_t v) { putI16(&bytes[122], v); }
  std::int16_t deleted() const { return getI16(&bytes[124]); }
  void setDeleted(std::int16_t v) { putI16(&bytes[124], v); }
  std::int16_t received() const { return getI16(&bytes[126]); }
  void setReceived(std::int16_t v) { putI16(&bytes[126], v); }
  std::int32_t textOffset() const { return getI32(&bytes[146]); }
  void setTextOffset(std::int32_t v) { putI32(&bytes[146], v); }
  std::int32_t number() const { return getI32(&bytes[150]); }
  void setNumber(std::int32_t v) { putI32(&bytes[150], v); }
  // The message this one replies to, 0 for none.
  std::int32_t reference() const { return getI32(&bytes[154]); }
  void setReference(std::int32_t v) { putI32(&bytes[154], v); }
};

struct MessageIndexEntry {
  static constexpr std::size_t SIZE = 16;
  std::array<std::uint8_t, SIZE> bytes{};

  std::uint32_t fromCrc() const { return getU32(&bytes[0]); }
  void setFromCrc(std::uint32_t v) { putU32(&bytes[0], v); }
  std::uint32_t toCrc() const { return getU32(&bytes[4]); }
  void setToCrc(std::uint32_t v) { putU32(&bytes[4], v); }
  std::int32_t number() const { return getI32(&bytes[8]); }
  void setNumber(std::int32_t v) { putI32(&bytes[8], v); }
  std::int32_t reference() const { return getI32(&bytes[12]); }
  void setReference(std::int32_t v) { putI32(&bytes[12], v); }
};

// The index entry that goes with a header: the CRC-32 keys of its From and
// To, its number and the number it refers to.
MessageIndexEntry indexEntryFor(const MessageHeader& header);

// Text records start with a 16-bit stored length and a 16-bit method:
// 1 for a compressed text, anything else (0 when the hub writes) for plain.
inline constexpr std::size_t TEXT_RECORD_HEADER = 4;
inline constexpr std::uint16_t METHOD_PLAIN = 0;
inline constexpr std::uint16_t METHOD_COMPRESSED = 1;
inline constexpr std::size_t MOST_STORED_TEXT = 65535;

// "%s\\MWORK\\M%04d.TXT" (or .PTR, .IDX) of conference c.
std::string messageFileName(long conference, const char* extension);

MessageHeader& currentHeader();
MessageIndexEntry& currentIndexEntry();

// A missing file is created empty (an existing one is never emptied). Every
// failure of the record operations, a short write included, prints its
// message and ends the program with exit code 1; the writes return 1, the
// number of records written.
void openMessageHeaders(long conference);
void closeMessageHeaders();
void readMessageHeader(long n);
std::size_t writeMessageHeader(long n);
// Reads header n, lets `change` alter it and writes it back, the record
// locked throughout, so a flag another process sets meanwhile (a poster's
// replied, the builder's received) is never lost. The current header is left
// holding what was written. `change` must not touch host files.
void updateMessageHeader(long n, const std::function<void(MessageHeader&)>& change);
long countMessageHeaders();

// Headers n to n + count - 1 under one lock, for a reader that goes through
// many in a row; returns how many were read (fewer at the end of the file, 0
// when the lock stays refused). The current header is not touched.
std::size_t readMessageHeaderRun(long n, std::size_t count, MessageHeader* run);

void openMessageIndex(long conference);
void closeMessageIndex();
void readMessageIndex(long n);
std::size_t writeMessageIndex(long n);
long countMessageIndex();
// The same for index entries; the current index entry is not touched.
std::size_t readMessageIndexRun(long n, std::size_t count, MessageIndexEntry* run);

// The searches read the open index one entry per probe and never end the
// program: a failed read gives -1 like a miss. Numbers compare signed.
//
// Position (from 1) of the entry with exactly this number, or -1.
long findMessage(std::int32_t number);
// Position of the first entry whose number is at or above `number`, or -1.
long findFirstMessageFrom(std::int32_t number);

// Writes one text record at the text stream's current position (its end):
// compressed when that is shorter, else plain. `scratch` must hold
// compressedBound(length) bytes, or at least `length` (a compressed form that
// does not fit is not shorter anyway). The record is written whole or not at
// all: when a lock is refused or a write falls short, the file is cut back to
// where it was and the stream left there. Returns false then, and for a text
// too long for a record (over 65535 bytes), which writes nothing.
bool appendMessageText(std::FILE* textFile, const std::uint8_t* text, std::size_t length,
                       CodecWorkArea& work, std::uint8_t* scratch, std::size_t scratchCapacity);

// appendMessageText in two steps, for a writer that holds the text file
// against other writers and should not compress meanwhile: the record's
// stored bytes and method (pointing into `text` or `scratch`, which must
// stay as they are until the append), then the append itself.
struct StoredText {
  const std::uint8_t* bytes;
  std::size_t length;
  std::uint16_t method;
  bool fits;  // false: the text is too long for a record
};
StoredText prepareMessageText(const std::uint8_t* text, std::size_t length, CodecWorkArea& work,
                              std::uint8_t* scratch, std::size_t scratchCapacity);
bool appendStoredText(std::FILE* textFile, const StoredText& stored);
// The same record written at `offset`, the end of the text file as a writer
// that holds it deny-write found it (nobody else appends then): its length
// and method, then its bytes, two writes under one lock of the record's
// bytes. Cut back to `offset` when it is not written whole; false then.
// The stream's position is not used and not moved.
bool writeStoredText(std::FILE* textFile, std::uint64_t offset, const StoredText& stored);

// What readMessageText made of a text record:
//  WHOLE: every byte the record claims was there. The text is cut short only
//    where the caller's buffers end: a record larger than `raw` is read as far
//    as `raw` goes, a text larger than `text` fills `text`; the caller chose
//    those sizes, so that is not damage.
//  DAMAGED: the record's length and method were read, but the file ends
//    before the stored bytes it claims; `length` is the text made of what was
//    there (worth packing, with a note that it is incomplete).
//  UNREADABLE: nothing usable: the offset lies past the end of the file or
//    cannot be reached, the length and method are cut, or a lock stayed
//    refused. `length` is 0.
enum class TextStatus { WHOLE, DAMAGED, UNREADABLE };
struct TextReadResult {
  TextStatus status;
  std::size_t length;  // bytes placed in `text`
};

// Reads the text record of `header` into `text`, expanding a compressed one.
TextReadResult readMessageText(std::FILE* textFile, const MessageHeader& header, std::uint8_t* raw,
                               std::size_t rawCapacity, std::uint8_t* text,
                               std::size_t textCapacity, CodecWorkArea& work);

// The text records of many messages read at once, for a reader that goes
// through thousands in a row: one lock and one read for the bytes from the
// lowest record to the end of the highest, instead of three of each per
// record. The records are then taken from memory with readMessageText's
// results.
class TextSpan {
 public:
  // Loads the bytes that hold the records at these text offsets (negative
  // ones are left out), each taken at its largest possible size. False, with
  // nothing loaded, when they would span more than `limit` bytes or when the
  // read fails or its lock stays refused: the caller then reads record by
  // record.
  bool load(std::FILE* textFile, const std::vector<std::int32_t>& offsets, std::size_t limit);
  // Obtains room for a span of `limit` bytes now, so that no load needs
  // memory later.
  void reserve(std::size_t limit) { bytes_.reserve(limit); }
  // True when `header`'s record can be taken from the loaded bytes.
  bool holds(const MessageHeader& header) const;
  // What readMessageText (with a raw buffer of MOST_STORED_TEXT bytes) gives
  // for `header`; only for a header the span holds.
  TextReadResult read(const MessageHeader& header, std::uint8_t* text, std::size_t textCapacity,
                      CodecWorkArea& work) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;       // file offset of bytes_[0]
  std::uint64_t fileLength_ = 0;  // when loaded
  bool loaded_ = false;
};

}  // namespace hostdata
