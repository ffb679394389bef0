#include "hub/qwk_block.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::string_literals;
using hub::QwkBlock;

QwkBlock blockWith(std::size_t offset, const std::string& bytes) {
  QwkBlock block;
  block.bytes.fill(' ');
  std::copy(bytes.begin(), bytes.end(), block.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return block;
}

// How a reply reader sees the number fields of headers other programs wrote.
TEST(QwkBlock, NumberFieldsReadWithBlanksRemovedOrNotAtAll) {
  struct Case {
    std::string field;  // the 6 bytes of the block count
    long value;
  } cases[] = {
      {"2     ", 2},         {"    12", 12}, {" 1 2  ", 12},  // blanks anywhere
      {"      ", -1},        {"1x    ", -1}, {"-3    ", -1},  // no number
      {"\0\0\0\0\0\0"s, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockWith(QwkBlock::BLOCK_COUNT, c.field).blockCount(), c.value) << c.field;
  }
}

// References are signed, as boards number messages and the builder packs
// them; the other number fields are not.
TEST(QwkBlock, ReferencesReadSigned) {
  struct Case {
    std::string field;  // the 8 bytes of the reference
    std::optional<long> value;
  } cases[] = {
      {"-3      ", -3},           {"   -3   ", -3},           {"12      ", 12},
      {"-9999999", -9999999},     {"99999999", 99999999},     {"0       ", 0},
      {"        ", std::nullopt}, {"-       ", std::nullopt}, {"- 3     ", std::nullopt},
      {"--3     ", std::nullopt}, {"3-      ", std::nullopt}, {"-3-     ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockWith(QwkBlock::REFERENCE, c.field).reference(), c.value) << c.field;
  }
  QwkBlock packed;
  packed.setReference(-3);
  EXPECT_EQ(packed.reference(), -3);
}

TEST(QwkBlock, ConferenceIsTheBinaryWordUnlessItIsBlank) {
  QwkBlock binary = blockWith(QwkBlock::CONFERENCE, "\x03\x01"s);
  EXPECT_FALSE(binary.conferenceWordBlank());
  EXPECT_EQ(binary.conference(), 0x0103);

  // Older readers: blanks at 123 and 124, the conference in the number field.
  QwkBlock old = blockWith(QwkBlock::NUMBER, "      3");
  EXPECT_TRUE(old.conferenceWordBlank());
  EXPECT_EQ(old.number(), 3);
  EXPECT_TRUE(blockWith(QwkBlock::CONFERENCE, "\x05 "s).conferenceWordBlank());
}

TEST(QwkBlock, TextFieldsAreCutAndBlankFilled) {
  QwkBlock block;
  block.setSubject("A subject longer than its twenty-five bytes");
  block.setTo(std::string("Nina\0Kestrel", 12));  // ends at its NUL
  EXPECT_EQ(block.subject(), "A subject longer than its");
  EXPECT_EQ(block.to(), "Nina" + std::string(21, ' '));
  EXPECT_EQ(block.bytes[QwkBlock::FROM], 0);  // the neighbour is untouched
}

}  // namespace
