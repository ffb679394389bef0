// Reply text as it arrives in QWK text blocks, turned into the host's stored
// line form: lines of 1 to 127 characters, each followed by a NUL, an empty
// line held as one blank. The door stores replies in this form and hashes it
// for the duplicate test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace door {

// Longest stored line; a longer line of a reply is broken after this many
// characters and goes on in the next.
inline constexpr std::size_t STORED_LINE_LENGTH = 127;

// Converts text blocks fed to it in any number of pieces into `capacity`
// bytes at `out`. Byte 227 ends a line, NUL bytes are dropped, every other
// byte is kept as it came (tabs, control and high characters included).
// Characters after the last line end never reach the output: they are the
// blank fill of the last block.
//
// A text whose stored form would not fit is cut after the last whole line
// that fits; everything after it is dropped, even a later line short enough
// to fit, so the stored text is always a leading part of the reply.
class ReplyTextConverter {
 public:
  ReplyTextConverter(std::uint8_t* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  // Takes the next bytes of the text. False once the output is full: the
  // rest of the text cannot be stored and need not be read.
  bool feed(const std::uint8_t* bytes, std::size_t count);
  // Bytes stored so far, NULs included.
  std::size_t length() const { return used_; }
  bool full() const { return full_; }

 private:
  void endLine();

  std::uint8_t* out_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool full_ = false;
  std::uint8_t line_[STORED_LINE_LENGTH] = {};
  std::size_t lineLength_ = 0;
};

// A UTF-8 reply's text, fed in any number of pieces, converted to the
// board's character set and handed on to a ReplyTextConverter: the same
// stream of lines utf8TextStream makes, made piece by piece, so a text of
// any length is converted whole while only a few bytes are held between
// pieces. Lines end at a 0xE3 that begins no character (hub::utf8LineEndAt);
// a piece is converted up to the start of its last character, so no
// character is cut in two, and a run of stray continuation bytes stays one
// '?' however the pieces fall. Text after the last line end goes on to the
// converter as the blank fill of a PC-set reply does.
class Utf8TextConverter {
 public:
  explicit Utf8TextConverter(ReplyTextConverter& out) : out_(out) {}

  // Takes the next bytes; false once the output is full.
  bool feed(const std::uint8_t* bytes, std::size_t count);
  // The text has ended: what is held is converted too.
  void finish();

 private:
  void convert(bool atEnd);
  void put(std::string_view utf8);

  ReplyTextConverter& out_;
  std::string held_;
  // The last piece ended in a run of stray continuation bytes, which the
  // '?' made for it takes in whole: more of them at the start of the next
  // piece belong to it.
  bool inStrayRun_ = false;
};

// The stored form of `count` bytes of text blocks, written to `out`; returns
// its length.
std::size_t convertTextBlocks(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out,
                              std::size_t capacity);

// A UTF-8 reply's text stream in the board's character set, as a stream of
// lines each ended by 0xE3 again. In UTF-8, 0xE3 also begins characters
// (U+3000 to U+3FFF); it ends a line only where it does not begin one (two
// continuation bytes after it). Each line is converted on its own
// (platform::utf8ToCp437), so no line is lost or joined to the next; a
// converted character that would be 0xE3 ('pi' in CP437) becomes '?', since
// it would end a line in every packet the message goes out in. Bytes after
// the last line end are left out, as for any reply.
std::string utf8TextStream(std::string_view utf8);

// A field of a UTF-8 reply in the board's character set: a character the
// reader cut off at the end of its header field is left out rather than
// shown as '?', and 0xE3 becomes '?' as in the text.
std::string utf8Field(std::string_view utf8);

}  // namespace door
