/*
 * Tests the hub's headers-file helpers. Sections are written as a "[hex offset]" line, then "Key:
 * value" lines and a blank line, all ended by CR LF. Text is parsed back into sections that are
 * looked up by offset, and field values are read leniently. The tests also cover trueValue's
 * yes/no reading and message IDs of the form <number.conference@hub>, built and read back. Each
 * test walks a table of cases and streams the case into its failure messages, so a failing row
 * names itself.
 */
#include "hub/headers_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case is a round trip: the three writers must produce the expected bytes exactly, and
// parsing those bytes must give back the same offset and value. The offsets are written in
// lower-case hex with no leading zeros.
TEST(HeadersFile, SectionsAreWrittenWithHexOffsetsAndCrLfLines) {
  struct Case {
    std::uint64_t offset;
    std::string key, value;
    std::string section;
  } cases[] = {
      {0x80, "To", "All", "[80]\r\nTo: All\r\n\r\n"},
      {0, "Message-ID", "<5.1@HUB>", "[0]\r\nMessage-ID: <5.1@HUB>\r\n\r\n"},
      {0x1A2B3C4D5E6F7A8B, "From", "", "[1a2b3c4d5e6f7a8b]\r\nFrom: \r\n\r\n"},
      // A value can never end its line early.
      {0x100, "Subject", "one\r\ntwo", "[100]\r\nSubject: one  two\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string section;
    hub::appendSectionName(section, c.offset);
    // CR and LF inside a value each become a blank. So "one\r\ntwo" is written as "one  two", with
    // two blanks, and the section keeps exactly one line per field.
    hub::appendField(section, c.key, c.value);
    hub::endSection(section);
    EXPECT_EQ(section, c.section);
    // And read back; an empty value says nothing.
    hub::HeadersFile file;
    file.parse(section);
    // ASSERT ends this iteration when the section is missing, because the next line dereferences
    // it.
    ASSERT_NE(file.section(c.offset), nullptr) << c.section;
    const std::string* value = hub::fieldValue(*file.section(c.offset), c.key);
    // An empty value is still written ("From: "), but it reads back as absent: fieldValue gives
    // nullptr, not an empty string.
    if (c.value.empty()) {
      EXPECT_EQ(value, nullptr) << c.section;
      continue;
    }
    ASSERT_NE(value, nullptr) << c.section;
    // The read-back value is the written one, unless the written one held a line feed. In that
    // case it is the blank-substituted form; only the Subject case has one.
    EXPECT_EQ(*value, c.value.find('\n') == std::string::npos ? c.value : "one  two");
  }
}

// What other programs write is read too.
TEST(HeadersFile, ReadsLeniently) {
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t offset;
    std::string key;
    const char* value;  // nullptr: not there
  } cases[] = {
      {"our own form", "[80]\r\nTo: All\r\n\r\n", 0x80, "To", "All"},
      {"LF only", "[80]\nTo: All\n", 0x80, "To", "All"},
      {"no line end at the end", "[80]\nTo: All", 0x80, "To", "All"},
      {"upper-case hex", "[1A80]\r\nTo: All\r\n", 0x1A80, "To", "All"},
      {"leading zeros", "[00000080]\r\nTo: All\r\n", 0x80, "To", "All"},
      {"0x before the hex", "[0x80]\r\nTo: All\r\n", 0x80, "To", "All"},
      {"blanks around things", "  [ 80 ]  \r\n  To  :   All  \r\n", 0x80, "To", "All"},
      {"an equals sign", "[80]\r\nTo=All\r\n", 0x80, "To", "All"},
      {"the first separator counts", "[80]\r\nMessage-ID: <a=b@c>\r\n", 0x80, "Message-ID",
       "<a=b@c>"},
      {"keys in any case", "[80]\r\nutf8: true\r\n", 0x80, "Utf8", "true"},
      {"an empty value says nothing", "[80]\r\nSubject:\r\n", 0x80, "Subject", nullptr},
      {"nor hides a later value", "[80]\r\nSubject:\r\nTo: A\r\nsubject = Hello\r\n", 0x80,
       "Subject", "Hello"},
      {"blanks are no value", "[80]\r\nUtf8=  \t\r\nUtf8: true\r\n", 0x80, "Utf8", "true"},
      {"the first of two values", "[80]\r\nTo: A\r\nTo: B\r\n", 0x80, "To", "A"},
      {"a section named twice gathers both", "[80]\r\nTo: A\r\n[100]\r\n[80]\r\nFrom: B\r\n", 0x80,
       "From", "B"},
      {"keys before any section go nowhere", "To: Lost\r\n[80]\r\nFrom: B\r\n", 0x80, "To",
       nullptr},
      {"a bad section name takes its keys with it", "[80]\r\nTo: A\r\n[zz]\r\nFrom: B\r\n", 0x80,
       "From", nullptr},
      {"a line without a separator", "[80]\r\njunk\r\nTo: All\r\n", 0x80, "To", "All"},
      {"another section", "[80]\r\nTo: All\r\n", 0x100, "To", nullptr},
  };
  // A missing section and a missing key both count as no value, so the same nullptr check covers
  // the "another section" case.
  for (const auto& c : cases) {
    hub::HeadersFile file;
    file.parse(c.text);
    const hub::HeaderFields* section = file.section(c.offset);
    const std::string* value = section == nullptr ? nullptr : hub::fieldValue(*section, c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << c.what;
    } else {
      ASSERT_NE(value, nullptr) << c.what;
      EXPECT_EQ(*value, c.value) << c.what;
    }
  }
}

// trueValue takes only the whole words true, yes, on and 1, in any case and with blanks around
// them. "truthy" and the empty string are refused.
TEST(HeadersFile, TrueValues) {
  for (const char* yes : {"true", "TRUE", " True ", "yes", "on", "1"}) {
    EXPECT_TRUE(hub::trueValue(yes)) << yes;
  }
  for (const char* no : {"false", "0", "", "truthy", "no"}) {
    EXPECT_FALSE(hub::trueValue(no)) << no;
  }
}

// messageNumberOf gives 0 for any ID that does not name a message of the given conference on the
// given hub, or that is badly formed.
TEST(HeadersFile, MessageIdsNameTheMessageOfAConferenceOnThisHub) {
  EXPECT_EQ(hub::messageId(1234, 3, "DEMOHUB"), "<1234.3@DEMOHUB>");
  struct Case {
    std::string value;
    std::int32_t number;  // as read for conference 3 of DEMOHUB
  } cases[] = {
      {"<1234.3@DEMOHUB>", 1234},
      {"<1234.3@demohub>", 1234},
      {"  <1234.3@DEMOHUB>  <99.3@DEMOHUB>", 1234},  // the first one
      {"<1234.4@DEMOHUB>", 0},                       // another conference
      {"<1234.3@OTHERHUB>", 0},                      // another hub
      {"<1234.3@DEMOHUB.example>", 0},
      {"<0.3@DEMOHUB>", 0},
      {"<2147483648.3@DEMOHUB>", 0},  // past any message number
      {"<2147483647.3@DEMOHUB>", 2147483647},
      {"<-5.3@DEMOHUB>", 0},
      {"<12a.3@DEMOHUB>", 0},
      {"<1234@DEMOHUB>", 0},
      {"1234.3@DEMOHUB", 0},  // no angle brackets
      {"<1234.3@DEMOHUB", 0},
      {"<5F3A1B2C.1234.general@vert.synchro.net>", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    // The hub name compares without regard to case, and only the first ID in the value counts. The
    // number must be plain digits from 1 to 2147483647, the largest int32_t, so 2147483648 and 0
    // both give 0.
    EXPECT_EQ(hub::messageNumberOf(c.value, 3, "DEMOHUB"), c.number) << c.value;
  }
}

}  // namespace
