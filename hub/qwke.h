// Long names and subjects in QWK texts (the QWKE convention): a QWK header
// holds 25 characters of To, From and Subject, so a longer field is written
// out whole on a line of its own at the very top of the message's text,
// "To: ...", "From: ..." or "Subject: ...", each ended by the QWK line end,
// and an empty line after them. Readers that know the convention take the
// fields from there and hide the lines; others show them as text.
//
// The builder writes these lines above its messages' texts; the door reads
// them from the top of a reply's text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hub/qwk_block.h"

namespace hub {

// The lines for those of the fields that are longer than a header holds, in
// the order To, From, Subject, each ended by 0xE3, then an empty line; ""
// when every field fits its header field. A value's line ends (0xE3, CR, LF)
// become '?': the line must end where the reader expects.
std::string kludgeLines(std::string_view to, std::string_view from, std::string_view subject);

// What the top of a reply's text says.
struct TopKludges {
  // The whole values of the fields given there (leading and trailing blanks
  // removed), in the reply's own bytes.
  std::optional<std::string> to;
  std::optional<std::string> from;
  std::optional<std::string> subject;
  // A "CHRS: UTF-8" line: the reply's fields and text are UTF-8.
  bool utf8 = false;
  // Bytes at the start of the text that the lines, and the one empty line
  // after them, take up; the text proper follows them.
  std::size_t length = 0;
};

// Reads the kludge lines at the very top of `text` (the first bytes of a
// reply's text blocks). A line is a kludge line only while every line above
// it is one too, and a "To:", "From:" or "Subject:" line (keyword in any
// case, blanks after the colon skipped) only when `header`'s field is the
// first 25 characters of the line's value; each field once. The first line
// that is not one, and everything after it, is text. A line ends at a CR
// (with an LF after it) or at 0xE3; in UTF-8 text only at a 0xE3 that does
// not begin a character (utf8LineEndAt). A line not ended within `text` is
// text.
//
// `utf8`: the reply is known to be UTF-8 (its HEADERS.DAT section says so).
// Otherwise the lines are read as UTF-8 when that reading finds a
// "CHRS: UTF-8" line among them (the line says how all of them are to be
// read, wherever it stands), and as the PC character set when it does not.
TopKludges readKludges(std::string_view text, const QwkBlock& header, bool utf8 = false);

// True when the 0xE3 at `at` in UTF-8 text ends a line: in UTF-8, 0xE3 also
// begins the characters U+3000 to U+3FFF (kana, CJK), and it ends a line
// only where it does not begin one (two continuation bytes after it).
bool utf8LineEndAt(std::string_view text, std::size_t at);

// True when `field` (a header's 25-byte field as stored) holds the first 25
// characters of `value`, letter case and trailing blanks aside. A cut that
// ends inside a UTF-8 character may leave that character out.
bool continuesField(std::string_view field, std::string_view value);

}  // namespace hub
