// The 128-byte block of QWK message files (MESSAGES.DAT in a packet) and REP
// reply files (<id>.MSG): a file is an array of these blocks, and every
// message is one header block followed by its text blocks.
//
// Header text fields are fixed-width, left-aligned, filled with blanks and not
// NUL-terminated; numbers in them are ASCII decimal. Only the conference
// number at byte 123 is binary (16-bit little-endian). The builder writes
// headers with the setters, the door's reply reader reads them with the
// getters, so both agree on one layout.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/byte_order.h"

namespace hub {

// Ends every text line inside text blocks.
inline constexpr std::uint8_t QWK_LINE_END = 0xE3;
// Byte 122 of a header written by the builder: the message is active.
inline constexpr std::uint8_t QWK_ACTIVE = 0xE1;

// Turns the first NUL within `width` bytes, and every byte after it up to
// the end of the field, into blanks; a field without a NUL stays as it is.
// A field formatted with a C string function thus becomes blank-padded.
inline void padField(std::uint8_t* field, std::size_t width) {
  auto* nul = static_cast<std::uint8_t*>(std::memchr(field, 0, width));
  if (nul != nullptr) std::fill(nul, field + width, static_cast<std::uint8_t>(' '));
}

struct QwkBlock {
  static constexpr std::size_t SIZE = 128;

  // Header fields: offset and width.
  static constexpr std::size_t STATUS = 0;
  static constexpr std::size_t NUMBER = 1;
  static constexpr std::size_t NUMBER_WIDTH = 7;
  static constexpr std::size_t DATE = 8;
  static constexpr std::size_t DATE_WIDTH = 8;
  static constexpr std::size_t TIME = 16;
  static constexpr std::size_t TIME_WIDTH = 5;
  static constexpr std::size_t TO = 21;
  static constexpr std::size_t FROM = 46;
  static constexpr std::size_t SUBJECT = 71;
  static constexpr std::size_t NAME_WIDTH = 25;  // to, from and subject alike
  static constexpr std::size_t PASSWORD = 96;
  static constexpr std::size_t PASSWORD_WIDTH = 12;
  static constexpr std::size_t REFERENCE = 108;
  static constexpr std::size_t REFERENCE_WIDTH = 8;
  static constexpr std::size_t BLOCK_COUNT = 116;
  static constexpr std::size_t BLOCK_COUNT_WIDTH = 6;
  static constexpr std::size_t ACTIVE = 122;
  static constexpr std::size_t CONFERENCE = 123;
  static constexpr std::size_t LOGICAL_NUMBER = 125;
  static constexpr std::size_t TAG = 127;

  std::array<std::uint8_t, SIZE> bytes{};

  // ---- reading ----

  char status() const { return static_cast<char>(bytes[STATUS]); }
  // The field's bytes exactly as stored, blanks included.
  std::string text(std::size_t offset, std::size_t width) const {
    return std::string(reinterpret_cast<const char*>(&bytes[offset]), width);
  }
  std::string date() const { return text(DATE, DATE_WIDTH); }
  std::string time() const { return text(TIME, TIME_WIDTH); }
  std::string to() const { return text(TO, NAME_WIDTH); }
  std::string from() const { return text(FROM, NAME_WIDTH); }
  std::string subject() const { return text(SUBJECT, NAME_WIDTH); }
  // The decimal value of a number field with its blanks removed, or -1 when
  // it holds no digit or anything but digits and blanks (a damaged header).
  long decimal(std::size_t offset, std::size_t width) const {
    long value = 0;
    bool digits = false;
    for (std::size_t i = offset; i < offset + width; ++i) {
      std::uint8_t c = bytes[i];
      if (c == ' ') continue;
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
      digits = true;
    }
    return digits ? value : -1;
  }
  // The same for a field that may hold a negative number: one '-' right
  // before the first digit. Nothing when the field holds no number.
  std::optional<long> signedDecimal(std::size_t offset, std::size_t width) const {
    std::size_t first = offset;
    while (first < offset + width && bytes[first] == ' ') ++first;
    const bool negative = first < offset + width && bytes[first] == '-';
    const std::size_t digits = negative ? first + 1 : first;
    // "- 3" is no number; "-3" and " -3 " are.
    if (negative && (digits == offset + width || bytes[digits] == ' ')) return std::nullopt;
    QwkBlock rest = *this;
    std::fill(&rest.bytes[offset], &rest.bytes[digits], static_cast<std::uint8_t>(' '));
    const long value = rest.decimal(offset, width);
    if (value == -1) return std::nullopt;
    return negative ? -value : value;
  }
  long number() const { return decimal(NUMBER, NUMBER_WIDTH); }
  // The message a reply answers. Boards number messages signed, and the
  // builder packs a negative number as it is ("-3").
  std::optional<long> reference() const { return signedDecimal(REFERENCE, REFERENCE_WIDTH); }
  long blockCount() const { return decimal(BLOCK_COUNT, BLOCK_COUNT_WIDTH); }
  std::uint8_t activeFlag() const { return bytes[ACTIVE]; }
  std::uint16_t conference() const { return hostdata::getU16(&bytes[CONFERENCE]); }
  // Readers that predate the binary conference word leave bytes 123 and 124
  // blank and put the conference number into the number field instead.
  bool conferenceWordBlank() const {
    return bytes[CONFERENCE] == ' ' || bytes[CONFERENCE + 1] == ' ';
  }
  // The message's packet conference (the host's number minus 1): the binary
  // word, or the number field where the word is blank; -1 when that field
  // holds no number.
  long packetConference() const { return conferenceWordBlank() ? number() : conference(); }

  // ---- writing ----

  // Copies at most `width` characters of `value` (up to its first NUL) into
  // the field and fills the rest with blanks.
  void setText(std::size_t offset, std::size_t width, std::string_view value) {
    std::size_t length = std::min(value.size(), width);
    const void* nul = std::memchr(value.data(), 0, length);
    if (nul != nullptr)
      length = static_cast<std::size_t>(static_cast<const char*>(nul) - value.data());
    std::memcpy(&bytes[offset], value.data(), length);
    std::fill(&bytes[offset + length], &bytes[offset + width], static_cast<std::uint8_t>(' '));
  }
  // A number too wide for its field keeps its last digits: a 7-character
  // message number field then still tells neighbouring messages apart.
  void setDecimal(std::size_t offset, std::size_t width, long long value) {
    std::string digits = std::to_string(value);
    if (digits.size() > width) digits.erase(0, digits.size() - width);
    setText(offset, width, digits);
  }
  void setStatus(char c) { bytes[STATUS] = static_cast<std::uint8_t>(c); }
  void setNumber(long long v) { setDecimal(NUMBER, NUMBER_WIDTH, v); }
  // The host keeps dates as MM-DD-YY or MM/DD/YY; packets always carry
  // dashes, which is what offline readers parse.
  void setDate(std::string_view mmddyy) {
    setText(DATE, DATE_WIDTH, mmddyy);
    bytes[DATE + 2] = '-';
    bytes[DATE + 5] = '-';
  }
  void setTime(std::string_view hhmm) { setText(TIME, TIME_WIDTH, hhmm); }
  void setTo(std::string_view v) { setText(TO, NAME_WIDTH, v); }
  void setFrom(std::string_view v) { setText(FROM, NAME_WIDTH, v); }
  void setSubject(std::string_view v) { setText(SUBJECT, NAME_WIDTH, v); }
  void setPassword(std::string_view v) { setText(PASSWORD, PASSWORD_WIDTH, v); }
  void setReference(long long v) { setDecimal(REFERENCE, REFERENCE_WIDTH, v); }
  void setBlockCount(long long v) { setDecimal(BLOCK_COUNT, BLOCK_COUNT_WIDTH, v); }
  void setActiveFlag(std::uint8_t v) { bytes[ACTIVE] = v; }
  void setConference(std::uint16_t v) { hostdata::putU16(&bytes[CONFERENCE], v); }
  // No logical message number and no tag: three blanks.
  void clearLogicalNumberAndTag() { setText(LOGICAL_NUMBER, 3, ""); }
};

}  // namespace hub
