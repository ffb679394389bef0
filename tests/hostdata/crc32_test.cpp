/*
 * Checks the two CRC-32 entry points against fixed values. The counted-buffer form and the
 * NUL-terminated string form must agree on each text, on bytes above 127 and on empty input, which
 * gives zero.
 */
#include "hostdata/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hostdata::crc32Buffer;
using hostdata::crc32String;

TEST(Crc32, CheckValues) {
  struct Case {
    const char* text;
    std::uint32_t crc;
  } cases[] = {
      {"123456789", 0xCBF43926u},
      {"abc", 0x352441C2u},
      {"ABC", 0xA3830348u},  // names are never folded to one case
      {"", 0u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc32String(c.text), c.crc) << c.text;
    EXPECT_EQ(crc32Buffer(c.text, std::char_traits<char>::length(c.text)), c.crc) << c.text;
  }
}

TEST(Crc32, HighBytesCountAsUnsignedAndTheStringStopsAtItsNul) {
  const char high[] = "\xFF\x80\xE9";
  EXPECT_EQ(crc32String(high), 0xA38C2F68u);
  EXPECT_EQ(crc32Buffer(high, 3), 0xA38C2F68u);
  // The buffer form takes exactly the count given, so three bytes match the string form, which
  // stops at the zero byte after "abc".
  EXPECT_EQ(crc32Buffer("abc\0def", 3), crc32String("abc\0def"));
  EXPECT_EQ(crc32Buffer(nullptr, 0), 0u);
}

}  // namespace
