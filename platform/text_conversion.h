// Character sets: text that offline readers write in UTF-8, brought into the
// board's PC character set (code page 437), which is all the board can store
// and show.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `utf8` in code page 437, one character for one: what CP437 has is taken as
// it is (accented letters, box drawing, Greek letters), what it lacks is
// transliterated where a plain form exists (curly quotes become '"', a long
// dash "--"), and anything else (an emoji, a byte that is no UTF-8 at all)
// becomes '?'. Control bytes keep their values, so nothing that separates
// lines is lost. The transliteration does not depend on the program's
// locale.
std::string utf8ToCp437(std::string_view utf8);

// The character `c` appended to `out` in UTF-8.
void appendUtf8(std::string& out, char32_t c);

// Board text (code page 437) as UTF-8: every byte above 127 as the PC
// character it shows (platform/video.h's pcGlyph).
std::string cp437ToUtf8(std::string_view cp437);

}  // namespace platform
