// The PC character set as the local screen and the console show it.
#include "platform/video.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

// The upper half is checked against the system's own code page 437, an
// independent source for the table the renderer and the console share.
TEST(PcGlyph, UpperHalfMatchesTheSystemsCodePage437) {
  iconv_t convert = iconv_open("UTF-32LE", "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter";
  for (int c = 128; c < 256; ++c) {
    char in = static_cast<char>(c);
    unsigned char out[4] = {};
    char* inPointer = &in;
    char* outPointer = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(convert, &inPointer, &inLeft, &outPointer, &outLeft),
              static_cast<std::size_t>(-1));
    const char32_t expected = out[0] | out[1] << 8 | out[2] << 16;
    EXPECT_EQ(platform::pcGlyph(static_cast<std::uint8_t>(c)), expected) << c;
  }
  iconv_close(convert);
}

}  // namespace
