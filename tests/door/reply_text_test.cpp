/*
 * Tests how a reply's text becomes stored lines. door::convertTextBlocks converts a whole reply at
 * once. ReplyTextConverter does the same work over successive feed calls into a fixed buffer, and
 * it reports full() once a line no longer fits. Utf8TextConverter sits in front of a
 * ReplyTextConverter and turns UTF-8 into board characters before passing them on; finish flushes
 * whatever the pieces left pending. utf8TextStream and utf8Field expose the same character
 * conversion for a whole text stream and for a single field. Expected stored texts are built from
 * line(), one NUL-ended string per stored line.
 */
#include "door/reply_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Kept as a separate std::string joined with +, because a hex escape in a literal is greedy:
// "\xe3" written directly before text that starts with a hex digit would swallow those characters
// into the escape.
const std::string E = "\xe3";  // the QWK line end

// The stored form of `blocks` with room for `capacity` bytes.
std::string stored(const std::string& blocks, std::size_t capacity = 40000) {
  // Allocates one guard byte past the capacity and fills it with 0xAA, so the check after the call
  // catches any write beyond what convertTextBlocks was allowed to use.
  std::vector<std::uint8_t> out(capacity + 1, 0xAA);
  // The return value is the stored length; bytes past it keep their 0xAA fill and are not
  // compared.
  std::size_t length = door::convertTextBlocks(reinterpret_cast<const std::uint8_t*>(blocks.data()),
                                               blocks.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], 0xAA) << "wrote past the capacity";
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string line(const std::string& text) {
  return text + std::string(1, '\0');
}

// The cases pin down these rules. An empty line stores as a single blank. A 127-character line is
// followed by a blank line for its own line end. NULs vanish, even inside a line. Text after the
// last line end is kept only once it reaches 127 characters.
TEST(ReplyText, LinesBecomeStoredLines) {
  const std::string x127(127, 'x');
  // Uses three letters so that each 127-character break shows up as a change of letter: 127 a, 127
  // b, then the remaining 46 c.
  const std::string y300 = std::string(127, 'a') + std::string(127, 'b') + std::string(46, 'c');
  struct Case {
    const char* what;
    std::string blocks;
    std::string expected;
  } cases[] = {
      {"two lines", "Hello" + E + "World" + E, line("Hello") + line("World")},
      {"an empty line is one blank", "a" + E + E + "b" + E, line("a") + line(" ") + line("b")},
      {"a text that is only a line end", E, line(" ")},
      {"a line of 127 and its line end", x127 + E, line(x127) + line(" ")},
      {"a line of 300 breaks after 127 and 254", y300 + E,
       line(std::string(127, 'a')) + line(std::string(127, 'b')) + line(std::string(46, 'c'))},
      {"NULs are dropped, also inside a line", std::string("a\0b", 3) + E + std::string(5, '\0'),
       line("ab")},
      {"tabs, control and high characters stay", "\t\x1b[1m\x01\xff" + E,
       line("\t\x1b[1m\x01\xff")},
      {"the blank fill after the last line end is dropped", "end" + E + std::string(100, ' '),
       line("end")},
      {"a text without any line end stores nothing", std::string(100, 'z'), ""},
      {"but 127 characters of it make a line", std::string(130, 'z'), line(std::string(127, 'z'))},
      {"no text at all", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stored(c.blocks), c.expected) << c.what;
}

// With capacity 40, four 9-byte lines take 36 bytes and the fifth would need 45. That line and
// every line after it are left out, even the 2-byte "x" line that would fit in the remaining 4.
TEST(ReplyText, ATextTooLongForTheBufferEndsAfterItsLastWholeLine) {
  // Lines of 9 bytes stored (8 characters and the NUL): 4 fit in 40 bytes.
  std::string blocks;
  for (int i = 0; i < 6; ++i) blocks += std::string(8, static_cast<char>('a' + i)) + E;
  blocks += "x" + E;  // short enough to fit, but after a line that did not
  EXPECT_EQ(stored(blocks, 40),
            line("aaaaaaaa") + line("bbbbbbbb") + line("cccccccc") + line("dddddddd"));
  // 36 is exactly four lines, so a line may fill the buffer to its last byte.
  EXPECT_EQ(stored(blocks, 36), stored(blocks, 40));
  // At 35 only three lines fit: 3 × 9 = 27 bytes.
  EXPECT_EQ(stored(blocks, 35).size(), 27u);
  // With no room at all nothing is stored, and the guard byte at out[0] must still hold 0xAA.
  EXPECT_EQ(stored(blocks, 0), "");
}

// One whole conversion must equal feeding in pieces of 1, 3, 127, 128 and 1000 bytes. This proves
// that a partly read line and its 127-character count carry over between feed calls.
TEST(ReplyText, PiecesGiveTheSameTextAsTheWhole) {
  std::string blocks;
  // Line i holds i × 7 characters, from 0 up to 273: the first line is empty and the longer ones
  // break at 127 and 254.
  for (int i = 0; i < 40; ++i) blocks += std::string(static_cast<std::size_t>(i * 7), 'q') + E;
  // Line i takes i × 7 + 1 bytes, so byte 300 falls inside the 63-character line. The three NULs
  // inserted there land across piece boundaries for the small piece sizes.
  blocks.insert(300, std::string(3, '\0'));
  const std::string whole = stored(blocks);
  for (std::size_t piece : {1u, 3u, 127u, 128u, 1000u}) {
    std::vector<std::uint8_t> out(40000);
    // The converter writes straight into out, which has no guard byte, so only its first length()
    // bytes are compared.
    door::ReplyTextConverter converter(out.data(), out.size());
    for (std::size_t at = 0; at < blocks.size(); at += piece) {
      std::size_t count = std::min(piece, blocks.size() - at);
      // feed returns true while there is room, and 40000 bytes hold this whole text, so every call
      // must succeed.
      ASSERT_TRUE(converter.feed(reinterpret_cast<const std::uint8_t*>(blocks.data()) + at, count));
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), converter.length()), whole)
        << "pieces of " << piece;
  }
}

// Capacity 10: the first line stores 9 bytes, leaving 1. The second line needs 4, so feed returns
// false and full() turns true, while length() stays at 9.
TEST(ReplyText, FeedingStopsOnceTheBufferIsFull) {
  std::vector<std::uint8_t> out(10);
  door::ReplyTextConverter converter(out.data(), out.size());
  const std::string first = "12345678" + E;
  const std::string second = "abc" + E;
  EXPECT_TRUE(converter.feed(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
  EXPECT_FALSE(converter.feed(reinterpret_cast<const std::uint8_t*>(second.data()), second.size()));
  EXPECT_TRUE(converter.full());
  EXPECT_EQ(converter.length(), 9u);
}

// A UTF-8 reply: 0xE3 ends a line only where it begins no character, every
// line comes through, and what comes out can end no line by itself.
TEST(ReplyText, Utf8TextsKeepTheirLinesInTheBoardsCharacters) {
  const std::string hiragana = "\xE3\x81\x82";  // U+3042, led by 0xE3
  struct Case {
    const char* what;
    std::string utf8;
    std::string stream;
  } cases[] = {
      {"accents and quotes", "Caf\xC3\xA9 \xE2\x80\x9Cnoir\xE2\x80\x9D" + E + "Bye" + E,
       "Caf\x82 \"noir\"" + E + "Bye" + E},
      {"0xE3 leading a character is no line end", "a" + hiragana + "b" + E, "a?b" + E},
      {"a character right before the line end", "x" + hiragana + E + "y" + E, "x?" + E + "y" + E},
      {"pi would end a line in CP437", "\xCF\x80 r\xC2\xB2" + E, "? r\xFD" + E},
      {"empty lines stay", E + E + "a" + E, E + E + "a" + E},
      {"an emoji on a line of its own", "\xF0\x9F\x98\x80" + E + "next" + E, "?" + E + "next" + E},
      {"the blank fill after the last line end is dropped", "end" + E + "   ", "end" + E},
  };
  // utf8TextStream keeps E as the line end rather than storing lines. Characters the board cannot
  // show become '?', curly quotes become plain quotes, and a lead 0xE3 is converted instead of
  // ending the line.
  for (const auto& c : cases) EXPECT_EQ(door::utf8TextStream(c.utf8), c.stream) << c.what;
}

// The stored form of a UTF-8 text fed in pieces of `piece` bytes (0: whole).
std::string storedUtf8(const std::string& utf8, std::size_t piece = 0,
                       std::size_t capacity = 40000) {
  // Unlike stored, there is no guard byte here: the whole vector is the capacity.
  std::vector<std::uint8_t> out(capacity);
  door::ReplyTextConverter converter(out.data(), out.size());
  door::Utf8TextConverter text(converter);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  // Piece 0 becomes one more than the text's size, so the loop feeds everything in a single call.
  if (piece == 0) piece = utf8.size() + 1;
  for (std::size_t at = 0; at < utf8.size(); at += piece) {
    // A false result means the buffer is full, so the remaining pieces are not fed.
    if (!text.feed(bytes + at, std::min(piece, utf8.size() - at))) break;
  }
  // finish runs even after a stop and before length() is read. This lets a character, line end or
  // run of stray bytes cut by the last piece still be written out.
  text.finish();
  return std::string(reinterpret_cast<const char*>(out.data()), converter.length());
}

// A UTF-8 text converted piece by piece comes out as the whole text does,
// however the pieces cut its characters, its line ends and its runs of
// stray bytes; characters that convert to nothing take no room.
TEST(ReplyText, Utf8TextsInPiecesGiveTheSameStoredText) {
  const std::string hiragana = "\xE3\x81\x82";
  const std::string accented = "e\xCC\x81";  // e and a combining acute accent
  struct Case {
    const char* what;
    std::string utf8;
    std::string expected;
  } cases[] = {
      {"accents that convert to nothing", "Caf" + accented + accented + E + "x" + E,
       line("Cafee") + line("x")},
      {"a run of stray continuation bytes is one '?'",
       "a" + std::string(9, '\x80') + "b" + E + "c" + std::string(5, '\xBF') + E,
       line("a?b") + line("c?")},
      {"after a whole character too", "\xC3\xA9\xA9\xA9\xA9\xA9!" + E, line("\x82?!")},
      {"kana and line ends side by side", hiragana + E + E + hiragana + hiragana + E,
       line("?") + line(" ") + line("??")},
      {"a line end at the very end", "end" + E, line("end")},
      {"an emoji and a lead byte without its character", "\xF0\x9F\x98\x80 \xE2\x82 x" + E,
       line("? ? x")},
      {"text after the last line end goes on as in any reply", "a" + E + std::string(130, 'z'),
       line("a") + line(std::string(127, 'z'))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storedUtf8(c.utf8), c.expected) << c.what;
    // Pieces of 1 to 9 bytes cut inside every UTF-8 sequence of up to 4 bytes, and inside the run
    // of 9 stray continuation bytes.
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      EXPECT_EQ(storedUtf8(c.utf8, piece), c.expected) << c.what << ", pieces of " << piece;
    }
  }
}

// The text is converted until the buffer is full, however many bytes that
// takes: here 60,000 bytes of accents make lines of 60 letters.
TEST(ReplyText, Utf8TextsAreConvertedUntilTheBufferIsFull) {
  std::string utf8;
  std::string expected;
  for (int n = 0; n < 1000; ++n) {
    for (int i = 0; i < 20; ++i) utf8 += "e\xCC\x81";
    utf8 += E;
    // Each line is 20 letters, each with a combining accent (61 UTF-8 bytes), and stores as 21
    // bytes. That makes exactly 100 lines for the 2100-byte buffer.
    if (expected.size() + 21 <= 2100) expected += line(std::string(20, 'e'));
  }
  // Pieces of 4096 bytes cut lines and characters anywhere; conversion must continue through
  // pieces whose accents add nothing, until the buffer is full.
  EXPECT_EQ(storedUtf8(utf8, 4096, 2100), expected);
  EXPECT_EQ(storedUtf8(utf8, 4096, 2100).size(), 2100u);
}

// utf8Field drops a lead byte left without all its continuation bytes at the field's end, while a
// stray byte inside the field becomes '?'.
TEST(ReplyText, Utf8FieldsLeaveOutACharacterCutOffAtTheirEnd) {
  EXPECT_EQ(door::utf8Field("Jos\xC3\xA9"), "Jos\x82");
  EXPECT_EQ(door::utf8Field("Jos\xC3"), "Jos");
  EXPECT_EQ(door::utf8Field("ab\xF0\x9F\x98"), "ab");
  EXPECT_EQ(door::utf8Field("ab\xF0\x9F\x98\x80"), "ab?");
  EXPECT_EQ(door::utf8Field("\xCF\x80"), "?");
  EXPECT_EQ(door::utf8Field("a\xFF"
                            "b"),
            "a?b");
  EXPECT_EQ(door::utf8Field(""), "");
}

}  // namespace
