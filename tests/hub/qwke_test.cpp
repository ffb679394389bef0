/*
 * Tests the QWKE kludge lines that carry To, From and Subject values too long for the 25-byte
 * fields of a QWK header. kludgeLines builds those lines. continuesField decides whether a header
 * field is the cut start of a value. readKludges reads the lines back from the top of the message
 * text, together with an optional CHRS line, and utf8LineEndAt decides whether a 0xE3 byte ends a
 * line in UTF-8 text. The last test feeds kludgeLines' output to readKludges.
 */
#include "hub/qwke.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using hub::QwkBlock;

const std::string E = "\xe3";  // the QWK line end
const std::string NAME30 = "Bartholomew Quincy-Fairweather";
const std::string SUBJECT40 = "Re: Modem init strings for the USR 28.8k";

// The QwkBlock setters cut each value to its field, so a 30-character name keeps its first 25.
QwkBlock header(const std::string& to, const std::string& from, const std::string& subject) {
  QwkBlock block;
  block.setTo(to);
  block.setFrom(from);
  block.setSubject(subject);
  return block;
}

// A line is written only for a value longer than 25 after trailing blanks are dropped. Lines come
// in the order To, From, Subject, and one more line end follows them. Each E, CR or LF byte inside
// a value becomes '?', one per byte.
TEST(Qwke, LinesOnlyForFieldsLongerThanTheHeaderHolds) {
  const std::string name25(25, 'n');
  struct Case {
    const char* what;
    std::string to, from, subject;
    std::string lines;
  } cases[] = {
      {"everything fits", "All", name25, std::string(25, 's'), ""},
      {"trailing blanks do not count", "All", name25 + "   ", "Hello", ""},
      {"a long From", "All", NAME30, "Hello", "From: " + NAME30 + E + E},
      {"all three, To first", NAME30, NAME30, SUBJECT40,
       "To: " + NAME30 + E + "From: " + NAME30 + E + "Subject: " + SUBJECT40 + E + E},
      {"line ends inside a value", "All", "Sender", "A subject with" + E + "a break\r\nin it",
       "Subject: A subject with?a break??in it" + E + E},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub::kludgeLines(c.to, c.from, c.subject), c.lines) << c.what;
  }
}

// The comparison ignores case and trailing blanks. A field can be the value whole, or its first 25
// bytes. In UTF-8 it can also be fewer, cut before a character that did not fit: 24 'a' plus the
// two-byte letter breaks at 24, but 23 does not.
TEST(Qwke, ContinuesFieldWhenTheHeaderHoldsTheValuesFirst25Characters) {
  struct Case {
    std::string field;
    std::string value;
    bool continues;
  } cases[] = {
      {NAME30.substr(0, 25), NAME30, true},
      {"BARTHOLOMEW QUINCY-FAIRWE", NAME30, true},  // readers write capitals
      {"Hello", "Hello", true},                     // a short value equal to the field
      {"Hello" + std::string(20, ' '), "Hello   ", true},
      {"Hello", "Hello there", false},  // the field would have held more
      {"Bartholomew Quincy", NAME30, false},
      {"Something else entirely", NAME30, false},
      {"", "", true},
      // A reader that cuts UTF-8 at a character: 24 bytes and a two-byte
      // letter that did not fit.
      {std::string(24, 'a'), std::string(24, 'a') + "\xC3\xA9" + "tail", true},
      {std::string(23, 'a'), std::string(24, 'a') + "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub::continuesField(c.field, c.value), c.continues)
        << "'" << c.field << "' / '" << c.value << "'";
  }
}

// Kludges are read only from the very first line, in any order and any case, with blanks allowed
// after the colon. Each field is taken once, and only where it continues the header. Reading stops
// at the first line that is none of these, and a single following empty line is also taken. "All
// three" takes 4+30+1 + 6+30+1 + 9+40+1 + 1 = 123 bytes.
TEST(Qwke, KludgeLinesAreReadOnlyAtTheTopAndOnlyWhereTheyContinueTheHeader) {
  const QwkBlock longOnes = header(NAME30, NAME30, SUBJECT40);
  const QwkBlock shortOnes = header("All", "Nina Kestrel", "Hello");
  struct Case {
    const char* what;
    QwkBlock header;
    std::string text;
    std::optional<std::string> to, from, subject;
    bool utf8;
    std::size_t length;  // bytes taken at the top
  } cases[] = {
      {"all three, then the empty line", longOnes,
       "To: " + NAME30 + E + "From: " + NAME30 + E + "Subject: " + SUBJECT40 + E + E + "Text" + E,
       NAME30, NAME30, SUBJECT40, false, 4 + 30 + 1 + 6 + 30 + 1 + 9 + 40 + 1 + 1},
      {"any order, any case, blanks after the colon", longOnes,
       "SUBJECT:   " + SUBJECT40 + E + "to:" + NAME30 + E + "Text" + E, NAME30, std::nullopt,
       SUBJECT40, false, 11 + 40 + 1 + 3 + 30 + 1},
      {"no empty line after them", longOnes, "subject:   " + SUBJECT40 + E + "Text" + E,
       std::nullopt, std::nullopt, SUBJECT40, false, 11 + 40 + 1},
      {"only one empty line is theirs", longOnes, "Subject: " + SUBJECT40 + E + E + E + "Text",
       std::nullopt, std::nullopt, SUBJECT40, false, 9 + 40 + 2},
      {"CR ends a line too", longOnes, "Subject: " + SUBJECT40 + "\r\n\r\nText" + E, std::nullopt,
       std::nullopt, SUBJECT40, false, 9 + 40 + 4},
      {"a subject line that does not continue the header is text", shortOnes,
       "Subject: Something else" + E + E + "Text" + E, std::nullopt, std::nullopt, std::nullopt,
       false, 0},
      {"and so is every line after it", longOnes,
       "Subject: Something else" + E + "To: " + NAME30 + E, std::nullopt, std::nullopt,
       std::nullopt, false, 0},
      {"a field twice: the second is text", longOnes,
       "To: " + NAME30 + E + "To: " + NAME30 + E + "Text" + E, NAME30, std::nullopt, std::nullopt,
       false, 4 + 30 + 1},
      {"not at the very top", longOnes, "Hello" + E + "Subject: " + SUBJECT40 + E, std::nullopt,
       std::nullopt, std::nullopt, false, 0},
      {"a line not ended within the text", longOnes, "Subject: " + SUBJECT40, std::nullopt,
       std::nullopt, std::nullopt, false, 0},
      {"a short field given again", shortOnes, "Subject: Hello" + E + E + "Text" + E, std::nullopt,
       std::nullopt, "Hello", false, 14 + 2},
      {"the character set, with or without Ctrl-A", shortOnes,
       "\x01"
       "CHRS: UTF-8 4" +
           E + "Subject: Hello" + E + E,
       std::nullopt, std::nullopt, "Hello", true, 14 + 1 + 14 + 2},
      {"CHRS: UTF8", shortOnes, "CHRS: utf8" + E + "Text" + E, std::nullopt, std::nullopt,
       std::nullopt, true, 11},
      {"another character set is text", shortOnes, "CHRS: LATIN-1 2" + E + "Text" + E, std::nullopt,
       std::nullopt, std::nullopt, false, 0},
      {"an unknown keyword is text", longOnes, "Reply-To: somebody" + E, std::nullopt, std::nullopt,
       std::nullopt, false, 0},
      {"plain text", shortOnes, "Just a short note." + E, std::nullopt, std::nullopt, std::nullopt,
       false, 0},
  };
  for (const auto& c : cases) {
    // length counts the bytes taken, so the body starts at text.substr(length). A CR LF pair is
    // one line end: "CR ends a line too" takes 9+40+4 bytes.
    const hub::TopKludges found = hub::readKludges(c.text, c.header);
    EXPECT_EQ(found.to, c.to) << c.what;
    EXPECT_EQ(found.from, c.from) << c.what;
    EXPECT_EQ(found.subject, c.subject) << c.what;
    EXPECT_EQ(found.utf8, c.utf8) << c.what;
    EXPECT_EQ(found.length, c.length) << c.what;
  }
}

// In UTF-8 text 0xE3 also begins characters (kana among them): it ends a
// line only where it begins none.
TEST(Qwke, InUtf8TextE3EndsALineOnlyWhereItBeginsNoCharacter) {
  // A 0xE3 is a line end unless the two bytes after it would complete a character. One
  // continuation byte, another 0xE3, or the end of the text all leave it a line end.
  struct Case {
    std::string text;
    std::size_t at;
    bool ends;
  } cases[] = {
      {"a\xE3\x81\x82" + E, 1, false},  // U+3042
      {"a\xE3\x81\x82" + E, 4, true},   // at the end of the text
      {E + "b", 0, true},               // a line end, then a letter
      {E + "\x81" + "b", 0, true},      // one continuation byte is no character
      {E + E + "\x81\x81", 0, true},    // nor is another 0xE3
      {E + "\x81\x81", 0, false},
      {E + "\x81", 0, true},  // the text ends before a character could
      {"x", 0, false},        // no 0xE3 there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub::utf8LineEndAt(c.text, c.at), c.ends)
        << testing::PrintToString(c.text) << " " << c.at;
  }
}

TEST(Qwke, KludgeLinesOfAUtf8ReplyKeepTheirKana) {
  // Three 3-byte characters, so subject is 6 + 4 × 9 = 42 bytes. Its first 25 bytes are 6 + 18 +
  // 1: six whole kana and the first byte of the seventh.
  const std::string kana = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86";   // 3 characters
  const std::string subject = "Tokyo " + kana + kana + kana + kana;  // 6 + 36 bytes
  // The header's 25 bytes end inside the seventh character.
  const QwkBlock block = header("All", "Nina Kestrel", subject.substr(0, 25));
  const std::string chrs =
      "\x01"
      "CHRS: UTF-8 4" +
      E;
  const std::string subjectLine = "Subject: " + subject + E;
  // A PC-set reply whose line end is followed by two bytes that would
  // continue a UTF-8 character ("\x80\x81" is "Cu" with accents in CP437).
  const std::string pcSubject = std::string(40, 's');
  const QwkBlock pcBlock = header("All", "Nina Kestrel", pcSubject.substr(0, 25));
  // Here E is followed by "\x80\x81", which would complete a UTF-8 character, so whether it ends
  // the line depends on how the text is read.
  const std::string pcText = "Subject: " + pcSubject + E + "\x80\x81 text" + E;
  struct Case {
    const char* what;
    const QwkBlock& header;
    std::string text;
    bool marked;  // HEADERS.DAT says UTF-8
    std::optional<std::string> subject;
    bool utf8;
    std::size_t length;
  } cases[] = {
      {"CHRS first", block, chrs + subjectLine + E + "Body" + E, false, subject, true,
       chrs.size() + subjectLine.size() + 1},
      {"CHRS after the subject", block, subjectLine + chrs + E + "Body" + E, false, subject, true,
       chrs.size() + subjectLine.size() + 1},
      {"marked, without CHRS", block, subjectLine + E + "Body" + E, true, subject, false,
       subjectLine.size() + 1},
      {"unmarked, without CHRS: the PC set's line ends", block, subjectLine + E, false,
       std::nullopt, false, 0},
      {"a PC-set reply keeps its line ends", pcBlock, pcText, false, pcSubject, false, 9 + 40 + 1},
      {"the same marked UTF-8 runs on", pcBlock, pcText, true, pcSubject + E + "\x80\x81 text",
       false, pcText.size()},
  };
  // UTF-8 reading applies when a CHRS line sits anywhere among the top lines or when `marked` is
  // set. found.utf8 reflects only the CHRS line. Unmarked and without CHRS, the first 0xE3 of the
  // kana ends the subject line early, so nothing is taken. Marked, pcText's line end becomes part
  // of a character, and the subject runs on to the final E.
  for (const auto& c : cases) {
    const hub::TopKludges found = hub::readKludges(c.text, c.header, c.marked);
    EXPECT_EQ(found.subject, c.subject) << c.what;
    EXPECT_EQ(found.utf8, c.utf8) << c.what;
    EXPECT_EQ(found.length, c.length) << c.what;
  }
}

// What the builder writes, the door reads back.
TEST(Qwke, TheBuildersLinesReadBack) {
  // "Sysop" fits its field, so only the To and Subject lines are written, and From reads back as
  // absent.
  const QwkBlock block = header(NAME30, "Sysop", SUBJECT40);
  const std::string text = hub::kludgeLines(NAME30, "Sysop", SUBJECT40) + "Body" + E;
  const hub::TopKludges found = hub::readKludges(text, block);
  EXPECT_EQ(found.to, NAME30);
  EXPECT_EQ(found.from, std::nullopt);
  EXPECT_EQ(found.subject, SUBJECT40);
  EXPECT_EQ(text.substr(found.length), "Body" + E);
}

}  // namespace
