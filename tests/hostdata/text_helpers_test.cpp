/*
 * Tests the text helpers and shows that they change only ASCII letters, spaces and one trailing
 * line feed. The in-place helpers run through one template on both a char buffer and a
 * std::string, so both overloads must agree. Case-insensitive comparison and path joining are
 * checked directly.
 */
#include "hostdata/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs an in-place operation on both the C-string and the std::string form.
template <typename Operation>
void expectBothForms(Operation operation, const std::string& input, const std::string& expected) {
  // Inputs must stay under 64 bytes, to leave room for the terminator.
  char buffer[64];
  input.copy(buffer, input.size());
  buffer[input.size()] = '\0';
  operation(buffer);
  EXPECT_EQ(std::string(buffer), expected) << "char* form of \"" << input << "\"";
  std::string text = input;
  operation(text);
  EXPECT_EQ(text, expected) << "string form of \"" << input << "\"";
}

TEST(TextHelpers, StripNewlineRemovesOneLineFeedOnly) {
  auto strip = [](auto& text) { hostdata::stripNewline(text); };
  expectBothForms(strip, "", "");
  expectBothForms(strip, "C:\\HUB\n", "C:\\HUB");
  // Only the final '\n' is removed: a second newline stays, and so does the '\r' of a CRLF ending.
  expectBothForms(strip, "two\n\n", "two\n");
  expectBothForms(strip, "dos\r\n", "dos\r");
  expectBothForms(strip, "none", "none");
}

TEST(TextHelpers, TrimSpacesRemovesOnlyOuterBlanks) {
  auto trim = [](auto& text) { hostdata::trimSpaces(text); };
  expectBothForms(trim, "   ", "");
  expectBothForms(trim, "  John Doe  ", "John Doe");
  // Only spaces count as blanks here; a tab is kept.
  expectBothForms(trim, "\tJohn ", "\tJohn");
  expectBothForms(trim, "x", "x");
  expectBothForms(trim, "", "");
}

TEST(TextHelpers, UpperCaseChangesOnlyAsciiLetters) {
  // Bytes above 0x7F pass through unchanged; only a to z are raised.
  std::string text = "vrnk-1 \x82t\xe9 Add";
  EXPECT_EQ(hostdata::upperCase(text), "VRNK-1 \x82T\xe9 ADD");
}

TEST(TextHelpers, EqualIgnoringCaseComparesAsciiLettersOnlyBlind) {
  EXPECT_TRUE(hostdata::equalIgnoringCase("Headers.Dat", "HEADERS.DAT"));
  EXPECT_TRUE(hostdata::equalIgnoringCase("", ""));
  EXPECT_FALSE(hostdata::equalIgnoringCase("HEADERS.DAT", "HEADERS.DA"));
  EXPECT_FALSE(hostdata::equalIgnoringCase("HEADERS.DAT", "HEADERS_DAT"));
  // Only ASCII letters: 0x82 and 0x90 are one letter in two cases in CP437.
  EXPECT_FALSE(hostdata::equalIgnoringCase("\x82", "\x90"));
  // '@' and '`' differ only in bit 0x20, like a case pair, but they are not letters, so they must
  // compare unequal.
  EXPECT_FALSE(hostdata::equalIgnoringCase("@", "`"));
}

TEST(TextHelpers, CapitalizeWordsStartsEachBlankSeparatedWord) {
  auto capitalize = [](auto& text) { hostdata::capitalizeWords(text); };
  // A word starts only after a space. Hyphens and apostrophes do not start one, and the rest of
  // each word is lowered, even when its first character is not a letter, as in "3RD".
  expectBothForms(capitalize, "JOHN DOE", "John Doe");
  expectBothForms(capitalize, "jOHN o'brien", "John O'brien");
  expectBothForms(capitalize, "mary-ann", "Mary-ann");
  expectBothForms(capitalize, "  two  blanks ", "  Two  Blanks ");
  expectBothForms(capitalize, "\x82LAN 3RD", "\x82lan 3rd");
}

TEST(TextHelpers, JoinPathPutsOneSeparatorBetween) {
  EXPECT_EQ(hostdata::joinPath("C:\\BBS", "USERS.DAT"), "C:\\BBS\\USERS.DAT");
  EXPECT_EQ(hostdata::joinPath("C:\\BBS\\", "USERS.DAT"), "C:\\BBS\\USERS.DAT");
  EXPECT_EQ(hostdata::joinPath("/srv/bbs/", "USERS.DAT"), "/srv/bbs/USERS.DAT");
  // A directory that already ends in '\\' or '/' gets no second separator; an empty directory
  // still gets a backslash.
  EXPECT_EQ(hostdata::joinPath("", "USERS.DAT"), "\\USERS.DAT");
}

}  // namespace
