// Replies that say more than their 25-character header: kludge lines at the
// top of the text, the reply packet's HEADERS.DAT, UTF-8. Each is imported
// whole by the door's intake into a fixture board.
#include "door/reply_extensions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/reply_intake.h"
#include "hostdata/text_helpers.h"
#include "support/import_board.h"

namespace {

using testing_support::ImportBoard;
using testing_support::PACKET_ID;
using testing_support::RecordedScreen;
using testing_support::ReplyPacket;
using testing_support::ReplySpec;

const std::string E = "\xe3";  // the QWK line end
// 30 characters, capitalised as the door capitalises names.
const std::string LONG_NAME = "Bartholomew Quincy Fairweather";
const std::string LONG_SUBJECT = "Re: Modem init strings for the USR 28.8k";  // 40
const std::string SOMEBODY_ELSE = "\nThis message is from somebody else:\n";

// The stored form of `lines`.
std::string stored(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (line.empty() ? " " : line) + '\0';
  return text;
}

ReplySpec fromNina(const std::string& to, const std::string& subject,
                   const std::string& text = "") {
  ReplySpec wanted;
  wanted.from = "Nina Kestrel";
  wanted.to = to;
  wanted.subject = subject;
  if (!text.empty()) wanted.rawText = text;
  return wanted;
}

// An alias longer than a QWK header's From holds (28 characters).
const std::string LONG_ALIAS = "The Wandering Midnight Sysop";

// The board of the import tests, with users whose names fill the board's
// 30 characters: 5 Bartholomew Quincy Fairweather, 6 Bartholomew Quincy
// Fairwe (the first 25 characters of 5's), 7 Zoë Müller, 8 Quentin Hale
// (alias The Wandering Midnight Sysop).
hostfixture::HostBoard longNamesBoard() {
  hostfixture::HostBoard board = testing_support::standardBoard();
  board.addUser({LONG_NAME, "", 20});
  board.addUser({LONG_NAME.substr(0, 25), "", 20});
  board.addUser({"Zo\x89 M\x81ller", "", 20});
  board.addUser({"Quentin Hale", LONG_ALIAS, 20});
  return board;
}

struct Imported {
  std::unique_ptr<ImportBoard> hub;
  std::string shown;
};

// Imports `replies` (with HEADERS.DAT `headers` when not empty) for `caller`.
Imported import(long caller, const std::vector<ReplySpec>& replies,
                const std::string& headers = "") {
  Imported result{std::make_unique<ImportBoard>(longNamesBoard(), caller), ""};
  RecordedScreen screen;
  ReplyPacket packet(PACKET_ID);
  for (const auto& wanted : replies) packet.add(wanted);
  std::map<std::string, std::string> more;
  if (!headers.empty()) more.emplace("HEADERS.DAT", headers);
  result.hub->deliver(packet, more);
  door::importReplyPacket();
  result.shown = screen.text();
  return result;
}

TEST(ReplyExtensions, KludgeLinesGiveTheWholeToAndSubjectAndAreNotStored) {
  const std::string kludges = "To: " + LONG_NAME + E + "Subject: " + LONG_SUBJECT + E + E;
  const std::string body = "Thanks for the strings." + E + E + "--- MultiMail" + E;
  Imported run =
      import(1, {fromNina(LONG_NAME.substr(0, 25), LONG_SUBJECT.substr(0, 25), kludges + body)});
  const auto headers = run.hub->headers(1);
  ASSERT_EQ(headers.size(), 4u) << run.shown;
  EXPECT_EQ(headers[3].to(), LONG_NAME);
  std::string subject = LONG_SUBJECT;
  EXPECT_EQ(headers[3].subject(), hostdata::capitalizeWords(subject));
  EXPECT_EQ(run.hub->messageText(1, headers[3]),
            stored({"Thanks for the strings.", "", "--- MultiMail"}));
  EXPECT_NE(run.shown.find("To: " + LONG_NAME + "\nSubj: " + subject + "\n"), std::string::npos)
      << run.shown;

  // The same text without the lines, in the next packet: a duplicate.
  RecordedScreen screen;
  ReplyPacket again(PACKET_ID);
  again.add(fromNina("All", "Again", body));
  run.hub->deliver(again);
  door::importReplyPacket();
  EXPECT_TRUE(screen.text().ends_with("This is a duplicate message!\n")) << screen.text();
  EXPECT_EQ(run.hub->headers(1).size(), 4u);
}

TEST(ReplyExtensions, ALineThatDoesNotContinueTheHeaderStaysText) {
  const std::string text = "Subject: not what the header says" + E + E + "Body" + E;
  Imported run = import(1, {fromNina("All", "Hello", text)});
  const auto headers = run.hub->headers(1);
  ASSERT_EQ(headers.size(), 4u) << run.shown;
  EXPECT_EQ(headers[3].subject(), "Hello");
  EXPECT_EQ(run.hub->messageText(1, headers[3]),
            stored({"Subject: not what the header says", "", "Body"}));
}

// A whole From faces the author test as the header's does: a caller whose
// name it is posts under it, anybody else's reply is refused as from
// somebody else, even where the header's 25 characters would have passed.
// A reader that knows no longer fields names a caller whose name (or alias)
// is longer by its first 25 characters: that passes, and the reply is stored
// under the whole name.
TEST(ReplyExtensions, AWholeFromMustBeTheCallers) {
  struct Case {
    const char* what;
    long caller;
    std::string headerFrom;
    std::string kludge;      // above the text
    std::string headers;     // HEADERS.DAT
    std::string storedFrom;  // "" when refused
    long conference = 1;
  } cases[] = {
      {"the caller's whole name", 5, LONG_NAME.substr(0, 25), "From: " + LONG_NAME + E + E, "",
       LONG_NAME},
      {"the whole name from HEADERS.DAT", 5, LONG_NAME.substr(0, 25), "",
       "[80]\r\nFrom: " + LONG_NAME + "\r\n", LONG_NAME},
      {"a longer name than the caller's", 6, LONG_NAME.substr(0, 25), "From: " + LONG_NAME + E + E,
       "", ""},
      {"the same from HEADERS.DAT", 6, LONG_NAME.substr(0, 25), "",
       "[80]\r\nFrom: " + LONG_NAME + "\r\n", ""},
      {"the caller's own name padded out with another", 1, "Nina Kestrel",
       "From: Nina Kestrel             Impostor" + E + E, "", ""},
      {"without the whole name the header's counts", 6, LONG_NAME.substr(0, 25), "", "",
       LONG_NAME.substr(0, 25)},
      {"a plain reader's 25 characters of the caller's longer name", 5, LONG_NAME.substr(0, 25), "",
       "", LONG_NAME},
      {"in the capitals the reader writes names in", 5, "BARTHOLOMEW QUINCY FAIRWE", "", "",
       LONG_NAME},
      {"fewer than 25 characters of it", 5, LONG_NAME.substr(0, 24), "", "", ""},
      {"25 characters of somebody else's longer name", 1, LONG_NAME.substr(0, 25), "", "", ""},
      {"25 characters of the caller's longer alias where aliases count", 8,
       LONG_ALIAS.substr(0, 25), "", "", LONG_ALIAS, 3},
      {"and where they do not", 8, LONG_ALIAS.substr(0, 25), "", "", "", 1},
  };
  for (const auto& c : cases) {
    ReplySpec wanted = fromNina("All", "Hello", c.kludge + "Body" + E);
    wanted.from = c.headerFrom;
    wanted.conference = c.conference - 1;
    Imported run = import(c.caller, {wanted}, c.headers);
    const auto headers = run.hub->headers(c.conference);
    const std::size_t before = c.conference == 1 ? 3u : 0u;
    if (c.storedFrom.empty()) {
      EXPECT_EQ(headers.size(), before) << c.what;
      EXPECT_NE(run.shown.find(SOMEBODY_ELSE), std::string::npos) << c.what << run.shown;
    } else {
      ASSERT_EQ(headers.size(), before + 1) << c.what << run.shown;
      EXPECT_EQ(headers.back().from(), c.storedFrom) << c.what;
      EXPECT_EQ(run.hub->messageText(c.conference, headers.back()), stored({"Body"})) << c.what;
      EXPECT_NE(run.shown.find("From: " + c.storedFrom), std::string::npos) << c.what;
    }
  }
}

// A UTF-8 reply reaches the board in its own characters; an unmarked one
// keeps its bytes.
TEST(ReplyExtensions, Utf8RepliesPostInTheBoardsCharacters) {
  const std::string from = "Zo\xC3\xAB M\xC3\xBCller";  // Zoë Müller
  const std::string to =
      "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1"
      "ez";  // José Núñez
  // 27 bytes: the header's 25 end inside the emoji.
  const std::string subject =
      "\xE2\x80\x9C"
      "Caf\xC3\xA9\xE2\x80\x9D plans soon \xF0\x9F\x98\x80";
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln, \xE2\x80\x9Cso\xE2\x80\x9D." +
      E + "Smile \xF0\x9F\x98\x80" + E + E + "--- \xCF\x80 reader" + E;
  struct Case {
    const char* what;
    std::string kludge;
    std::string headers;
    const char* subject;  // as stored; nullptr: the reply is refused
  } cases[] = {
      {"Utf8 in HEADERS.DAT, with the whole fields", "",
       "[80]\r\nUtf8: true\r\nTo: " + to + "\r\nFrom: " + from + "\r\nSubject: " + subject + "\r\n",
       "\"caf\x82\" Plans Soon ?"},
      {"a CHRS line, the header's fields",
       "\x01"
       "CHRS: UTF-8 4" +
           E,
       "", "\"caf\x82\" Plans Soon"},
      // The UTF-8 bytes of an unmarked reply are somebody else's name here.
      {"Utf8: false", "", "[80]\r\nUtf8: false\r\n", nullptr},
  };
  for (const auto& c : cases) {
    ReplySpec wanted = fromNina(to, subject, c.kludge + text);
    wanted.from = from;
    Imported run = import(7, {wanted}, c.headers);
    const auto headers = run.hub->headers(1);
    if (c.subject == nullptr) {
      EXPECT_EQ(headers.size(), 3u) << c.what;
      EXPECT_NE(run.shown.find(SOMEBODY_ELSE), std::string::npos) << c.what;
      continue;
    }
    ASSERT_EQ(headers.size(), 4u) << c.what << run.shown;
    EXPECT_EQ(headers[3].from(), "Zo\x89 M\x81ller") << c.what;
    EXPECT_EQ(headers[3].to(),
              "Jos\x82 N\xA3\xA4"
              "ez")
        << c.what;
    EXPECT_EQ(headers[3].subject(), c.subject) << c.what;
    EXPECT_EQ(run.hub->messageText(1, headers[3]), stored({"Gr\x81\xE1"
                                                           "e aus K\x94ln, \"so\".",
                                                           "Smile ?", "", "--- ? reader"}))
        << c.what;
  }
}

// Kana begin with 0xE3, the QWK line end: in a UTF-8 reply's kludge lines
// they are characters, whether the CHRS line comes before or after them or
// HEADERS.DAT marks the reply.
TEST(ReplyExtensions, KanaDoNotEndAUtf8ReplysKludgeLines) {
  const std::string kana = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88";  // 4
  // 10 + 24 + 7 bytes; the header holds "Re: Tokyo " and five kana.
  const std::string subject = "Re: Tokyo " + kana + kana + " meetup";
  const std::string chrs =
      "\x01"
      "CHRS: UTF-8 4" +
      E;
  const std::string body = "See you there." + E;
  struct Case {
    const char* what;
    std::string top;
    std::string headers;
  } cases[] = {
      {"CHRS first", chrs + "Subject: " + subject + E + E, ""},
      {"CHRS after the subject", "Subject: " + subject + E + chrs + E, ""},
      {"Utf8 in HEADERS.DAT", "Subject: " + subject + E + E, "[80]\r\nUtf8: true\r\n"},
  };
  for (const auto& c : cases) {
    Imported run = import(1, {fromNina("All", subject.substr(0, 25), c.top + body)}, c.headers);
    const auto headers = run.hub->headers(1);
    ASSERT_EQ(headers.size(), 4u) << c.what << run.shown;
    EXPECT_EQ(headers[3].subject(), "Re: Tokyo ???????? Meetup") << c.what;
    EXPECT_EQ(run.hub->messageText(1, headers[3]), stored({"See you there."})) << c.what;
  }
}

// A UTF-8 reply is converted until the board's text is full or the reply
// ends, however many bytes that takes: combining accents convert to nothing
// and a run of stray continuation bytes to one '?', so here 195,000 bytes
// make 35,500 of stored text, and a first line of 170,000 stray bytes makes
// one character.
TEST(ReplyExtensions, ALongUtf8ReplyIsPostedWhole) {
  const std::string accented = "e\xCC\x81";  // e and a combining acute accent
  std::string text;
  std::vector<std::string> lines;
  for (int n = 100; n < 600; ++n) {
    std::string line = "Line " + std::to_string(n) + " ";
    for (int i = 0; i < 60; ++i) line += accented;
    text += line + std::string(200, '\x80') + E;
    lines.push_back("Line " + std::to_string(n) + " " + std::string(60, 'e') + "?");
  }
  text += "The end." + E;
  lines.push_back("The end.");
  ASSERT_GT(text.size(), 190000u);

  std::string stray = std::string(170000, '\xBF') + "Start" + E + "The end." + E;
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"accents and stray bytes on every line", text, lines},
      {"no line end in the first 160,000 bytes", stray, {"?Start", "The end."}},
  };
  for (const auto& c : cases) {
    Imported run = import(1, {fromNina("All", "Long", c.text)}, "[80]\r\nUtf8: true\r\n");
    const auto headers = run.hub->headers(1);
    ASSERT_EQ(headers.size(), 4u) << c.what << run.shown;
    EXPECT_EQ(run.hub->messageText(1, headers[3]), stored(c.lines)) << c.what;
  }
}

// In-Reply-To names the message answered where the header does not.
TEST(ReplyExtensions, InReplyToGivesTheReference) {
  struct Case {
    const char* what;
    long headerReference;  // 0: the field left blank
    std::string inReplyTo;
    std::int32_t reference;
  } cases[] = {
      {"a blank reference", 0, "<2.1@VARHUB>", 2},
      {"the hub's id in any case", 0, "<2.1@varhub>", 2},
      {"the header's reference first", 3, "<2.1@VARHUB>", 3},
      {"a message of another conference", 0, "<2.2@VARHUB>", 0},
      {"another hub's message", 0, "<2.1@OTHERHUB>", 0},
      {"not one of ours at all", 0, "<CAB1234@mail.example>", 0},
  };
  for (const auto& c : cases) {
    ReplySpec wanted = fromNina("Oskar Brand", "Re: Welcome 2");
    wanted.reference = c.headerReference;
    Imported run =
        import(1, {wanted}, "[80]\r\nMessage-ID: <x@y>\r\nIn-Reply-To: " + c.inReplyTo + "\r\n");
    const auto headers = run.hub->headers(1);
    ASSERT_EQ(headers.size(), 4u) << c.what << run.shown;
    EXPECT_EQ(headers[3].reference(), c.reference) << c.what;
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(headers[n].replied(), n + 1 == c.reference ? 1 : 0) << c.what << " " << n;
    }
  }

  // A reference written as "0" counts as none too.
  ReplySpec zero = fromNina("Oskar Brand", "Re: Welcome 1");
  zero.reference = 0;
  ReplyPacket packet(PACKET_ID);
  packet.add(zero);
  std::string msg = packet.msg();
  msg.replace(128 + hub::QwkBlock::REFERENCE, hub::QwkBlock::REFERENCE_WIDTH, "0       ");
  ImportBoard hub(longNamesBoard(), 1);
  hub.deliverMembers({{std::string(PACKET_ID) + ".MSG", msg},
                      {"headers.dat", "[0080]\nIn-Reply-To=<1.1@VARHUB>\n"}});
  door::importReplyPacket();
  ASSERT_EQ(hub.headers(1).size(), 4u);
  EXPECT_EQ(hub.headers(1)[3].reference(), 1);
}

// Sections belong to the reply whose header block is at their offset.
TEST(ReplyExtensions, EachReplyGetsItsOwnSection) {
  ReplySpec first = fromNina(LONG_NAME.substr(0, 25), "First", "One" + E);
  ReplySpec second = fromNina("All", LONG_SUBJECT.substr(0, 25), std::string(200, 'x') + E);
  ReplySpec third = fromNina("All", "Third", "Three" + E);
  // Blocks: 1 packet header, 2-3 the first reply, 4-6 the second, 7-8 the
  // third.
  const std::string headers = "[80]\r\nTo: " + LONG_NAME +
                              "\r\n\r\n[180]\r\nSubject: " + LONG_SUBJECT +
                              "\r\n\r\n[300]\r\nSubject: " + LONG_SUBJECT + "\r\n";
  Imported run = import(1, {first, second, third}, headers);
  const auto stored = run.hub->headers(1);
  ASSERT_EQ(stored.size(), 6u) << run.shown;
  EXPECT_EQ(stored[3].to(), LONG_NAME);
  EXPECT_EQ(stored[3].subject(), "First");
  EXPECT_EQ(stored[4].to(), "All");
  std::string subject = LONG_SUBJECT;
  EXPECT_EQ(stored[4].subject(), hostdata::capitalizeWords(subject));
  // The third's header does not begin the section's subject.
  EXPECT_EQ(stored[5].subject(), "Third");
}

}  // namespace
