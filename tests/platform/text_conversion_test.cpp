/*
 * Checks platform::utf8ToCp437 against a table of UTF-8 inputs and their expected code page 437
 * bytes, including substitutions, '?' for characters CP437 lacks and for malformed UTF-8, and
 * control bytes and NULs passed through unchanged. A second test checks that a long input converts
 * whole.
 */
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(TextConversion, Utf8BecomesCodePage437) {
  struct Case {
    // Streamed after each failed comparison so the failure names its case.
    const char* what;
    // Both fields are std::string, so the "s" literals keep an embedded NUL: "a\0b"s holds three
    // bytes where a plain literal would stop at the NUL.
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"ASCII stays", "Plain text, 100% ASCII!", "Plain text, 100% ASCII!"},
      {"letters CP437 has", "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1\x65z, Z\xC3\xBC rich",
       "Jos\x82 N\xA3\xA4\x65z, Z\x81 rich"},
      {"line drawing and Greek CP437 has", "\xE2\x95\x94\xE2\x95\x90\xCE\xA9", "\xC9\xCD\xEA"},
      {"curly quotes become straight ones", "\xE2\x80\x9CQuoted\xE2\x80\x9D and it\xE2\x80\x99s",
       "\"Quoted\" and it's"},
      {"an emoji becomes a question mark", "Hi \xF0\x9F\x98\x80!", "Hi ?!"},
      {"a letter CP437 lacks loses its accent", "Dvo\xC5\x99\xC3\xA1k", "Dvor\xA0k"},
      {"a byte that is no UTF-8",
       "a\xFF"
       "b",
       "a?b"},
      {"a character cut off in the middle", "ab\xE2\x80", "ab?"},
      {"a lead byte without its continuation", "a\xC3 b", "a? b"},
      {"control bytes keep their values", "one\r\ntwo\x01\x1A", "one\r\ntwo\x01\x1A"},
      {"a NUL stays a NUL", "a\0b"s, "a\0b"s},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf8ToCp437(c.utf8), c.cp437) << c.what;
  }
}

TEST(TextConversion, ALongTextConvertsWhole) {
  std::string utf8;
  std::string cp437;
  // Each pass appends ten UTF-8 bytes (sequences of 2, 3, 4 and 1 bytes) and four expected bytes,
  // so 5000 passes give 50000 bytes in and 20000 out.
  for (int i = 0; i < 5000; ++i) {
    utf8 += "\xC3\xA9\xE2\x80\x9C\xF0\x9F\x98\x80x";
    cp437 += "\x82\"?x";
  }
  EXPECT_EQ(platform::utf8ToCp437(utf8), cp437);
}

}  // namespace
