/*
 * Tests how door::importReplyPacket posts the replies of a delivered packet into a fixture board,
 * covering who may post where, what is shown, the exact stored bytes and counters, the replied
 * marks, duplicates, control messages, text bounds, failures, descriptors and file locking. Each
 * test builds a standard board and wraps it in an ImportBoard, then fills a ReplyPacket with
 * ReplySpec entries and delivers it before calling the import. It then reads the result back
 * through the hub's accessors (headers, index, text file, callers log, counters). A RecordedScreen
 * has to exist before the import runs to capture what the door writes. The screen, lock and
 * file-system helpers are scoped objects, so each test must keep them alive across the import.
 */
#include "door/reply_posting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "door/door_driver.h"
#include "doorkit/output.h"
#include "hostdata/crc32.h"
#include "hostdata/text_codec.h"
#include "hostdata/user_files.h"
#include "hub/dupe_table.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/import_board.h"
#include "support/other_process.h"
#include "support/recording_locks.h"
#include "support/subprocess.h"

namespace {

using testing_support::ImportBoard;
using testing_support::PACKET_ID;
using testing_support::RecordedScreen;
using testing_support::ReplyPacket;
using testing_support::ReplySpec;

namespace fs = std::filesystem;

// Screen text the import writes before the first reply. importFor strips it so that each case
// compares only the per-reply display.
const std::string BEFORE_REPLIES =
    "\nUnZIPping VARHUB.REP....Please Wait....\nUpload Successful!\n\n"
    "Processing REP packet...Please wait...\n";

// Builds a reply with only sender, packet conference and subject set. The packet's conference
// number is one below the host conference it lands in, so conference 0 posts into host conference
// 1 (General).
ReplySpec reply(std::string from, long conference = 0, std::string subject = "Hello") {
  ReplySpec wanted;
  wanted.from = std::move(from);
  wanted.conference = conference;
  wanted.subject = std::move(subject);
  return wanted;
}

// Builds the expected display of one reply: the verdict line, then the sender padded to at least
// 30 columns. For example, "Nina Kestrel" (12 characters) gets 18 blanks, and a longer name stays
// as it is.
std::string display(const std::string& verdict, std::string from, const std::string& to,
                    const std::string& subject) {
  from.resize(std::max<std::size_t>(from.size(), 30), ' ');
  return verdict + "From: " + from + " To: " + to + "\nSubj: " + subject + "\n";
}

// Imports a packet of `replies` for `caller` into a fresh standard board
// (changed by `adjust`) and returns what was shown after the packet's own
// lines.
struct Imported {
  std::unique_ptr<ImportBoard> hub;
  std::string shown;
};
// Applies `adjust` before the ImportBoard is built so the hub sees the changed board. The screen
// is recorded from before delivery until after the import. When the expected prefix is missing,
// the failure is non-fatal and the full text is returned unstripped.
Imported importFor(long caller, const std::vector<ReplySpec>& replies,
                   const std::function<void(hostfixture::HostBoard&)>& adjust = {}) {
  hostfixture::HostBoard board = testing_support::standardBoard();
  if (adjust) adjust(board);
  Imported result{std::make_unique<ImportBoard>(board, caller), ""};
  RecordedScreen screen;
  ReplyPacket packet(PACKET_ID);
  for (const auto& wanted : replies) packet.add(wanted);
  result.hub->deliver(packet);
  door::importReplyPacket();
  result.shown = screen.text();
  if (result.shown.starts_with(BEFORE_REPLIES)) {
    result.shown.erase(0, BEFORE_REPLIES.size());
  } else {
    ADD_FAILURE() << "the import did not get to the replies: " << result.shown;
  }
  return result;
}

// Each case names the caller, the reply, the verdict shown, the sender as displayed, and the
// conference name expected in the callers log. An empty log name means the reply was refused and
// nothing was posted.
TEST(ReplyPosting, WhoMayPostWhere) {
  const char* SOMEBODY_ELSE = "\nThis message is from somebody else:\n";
  const char* PRIVATE_CONFERENCE = "\nThat is a PRIVATE message conference!\n";
  const char* NO_PRIVATE = "\nPrivate messages aren't allowed in this conference!\n";
  auto importing = [](const char* label) {
    return std::string("\nImporting message into ") + label + ":\n";
  };
  auto noAliases = [](hostfixture::HostBoard& board) { board.system.setAliasesEnabled(0); };
  struct Case {
    const char* what;
    long caller;
    ReplySpec wanted;
    std::string verdict;
    std::string shownFrom;
    std::string log;  // the conference's name when posted
    std::function<void(hostfixture::HostBoard&)> adjust = {};
  } cases[] = {
      {"own name", 1, reply("Nina Kestrel"), importing("General"), "Nina Kestrel", "General"},
      {"own name in capitals, with blanks", 1, reply("  NINA KESTREL"), importing("General"),
       "Nina Kestrel", "General"},
      {"alias where the conference allows it", 1, reply("Nightjar", 2), importing("Handles Allo"),
       "Nightjar", "Handles Allowed Here"},
      {"alias where the conference does not", 1, reply("Nightjar", 0), SOMEBODY_ELSE, "Nightjar",
       ""},
      {"alias when the host allows none", 1, reply("Nightjar", 2), SOMEBODY_ELSE, "Nightjar", "",
       noAliases},
      {"no alias is no second name", 2, reply("", 2), SOMEBODY_ELSE, "", ""},
      {"somebody else's name", 1, reply("Oskar Brand"), SOMEBODY_ELSE, "Oskar Brand", ""},
      {"a network node posts under any name", 3, reply("Oskar Brand"), importing("General"),
       "Oskar Brand", "General"},
      {"a member of a private conference, whatever the level", 4, reply("Mira Toth", 1),
       importing("Members Only"), "Mira Toth", "Members Only"},
      {"a non-member of a private conference", 1, reply("Nina Kestrel", 1), PRIVATE_CONFERENCE,
       "Nina Kestrel", ""},
      {"a level below the posting level", 1, reply("Nina Kestrel", 3),
       "\nYour security level isn't high enough to import this message into Network Echo:\n",
       "Nina Kestrel", ""},
      {"a level below, but the caller is a network node", 3, reply("Remote Hub", 3),
       importing("Network Echo"), "Remote Hub", "Network Echo"},
  };
  for (auto& c : cases) {
    Imported run = importFor(c.caller, {c.wanted}, c.adjust);
    EXPECT_EQ(run.shown, display(c.verdict, c.shownFrom, "All", "Hello")) << c.what;
    // Converts the packet's zero-based conference to the host's numbering used by the hub
    // accessors.
    const long conference = c.wanted.conference + 1;
    // General starts with 3 messages and the other conferences with none, and a post adds one. So
    // an accepted reply in General gives 4, and in any other conference it gives 1.
    EXPECT_EQ(run.hub->conference(conference).highMessage(),
              (conference == 1 ? 3 : 0) + (c.log.empty() ? 0 : 1))
        << c.what;
    // A post logs its new number (4 in General, 1 elsewhere) and the conference's full name with a
    // CRLF ending. The display uses the name cut to "Handles Allo", while the log uses the whole
    // "Handles Allowed Here".
    EXPECT_EQ(run.hub->callersLog(), c.log.empty() ? ""
                                                   : "    Entered message " +
                                                         std::to_string(conference == 1 ? 4 : 1) +
                                                         " in " + c.log + ".\r\n")
        << c.what;
  }

  // Private replies where the conference takes none; "-" is no status.
  struct Status {
    char status;
    bool posted;
  } statuses[] = {{'*', false}, {'+', false}, {' ', true}, {'-', true}};
  // Packet conference 4 (host 5) takes no private messages. The '*' and '+' statuses are refused
  // there, while a blank or '-' status posts the reply as public.
  for (const auto& s : statuses) {
    ReplySpec wanted = reply("Nina Kestrel", 4);
    wanted.status = s.status;
    Imported run = importFor(1, {wanted});
    EXPECT_EQ(run.shown, display(s.posted ? importing("No Private") : NO_PRIVATE, "Nina Kestrel",
                                 "All", "Hello"))
        << s.status;
    if (s.posted) {
      EXPECT_EQ(run.hub->headers(5).at(0).privateMessage(), 0) << s.status;
    }
  }
}

// With ANSI enabled, the verdict is drawn in colour 15, the labels in 10 and the values in 14. The
// padding to 30 columns still applies, and find() lets other screen text surround the block.
TEST(ReplyPosting, TheDisplayIsInItsColours) {
  hostfixture::HostBoard board = testing_support::standardBoard();
  ImportBoard hub(board);
  RecordedScreen screen;
  doorkit::callerInfo().ansiEnabled = true;
  ReplyPacket packet(PACKET_ID);
  packet.add(reply("Nina Kestrel"));
  hub.deliver(packet);
  door::importReplyPacket();
  auto colour = [](int c) { return doorkit::ansiColorSequence(static_cast<std::uint8_t>(c)); };
  EXPECT_NE(screen.text().find(colour(15) + "\nImporting message into General:\n" + colour(10) +
                               "From: " + colour(14) + "Nina Kestrel                   " +
                               colour(10) + "To: " + colour(14) + "All\n" + colour(10) +
                               "Subj: " + colour(14) + "Hello\n"),
            std::string::npos)
      << screen.text();
}

// The header record, index entry and text record of a posted reply, byte
// for byte, and every counter the post raises.
TEST(ReplyPosting, APostedReplyIsAnOrdinaryHostMessage) {
  // The sender's addressee and subject arrive in another case. The expectations below show them
  // stored as "Oskar Brand" and "Re: Welcome 2".
  ReplySpec first = reply("Nina Kestrel", 0, "RE: WELCOME 2");
  first.to = "oskar brand";
  first.status = '+';
  first.date = "03-14-26";
  first.time = "21:05";
  first.reference = 2;
  // The 300-character line is expected back as lines of 127, 127 and 46 characters (300 = 2 × 127
  // + 46), so long lines are split at 127.
  first.lines = {"Thanks for the welcome, Oskar!", "", std::string(300, '='),
                 "Thanks for the welcome, Oskar!", "--- Offline Reader v1.0"};
  // Bytes that do not compress: stored as they are.
  ReplySpec second = reply("Nina Kestrel", 0, "noise");
  std::string noise;
  // A fixed linear congruential sequence gives 600 reproducible bytes. Zero and 0xE3 are replaced
  // by 'x', so only the 0xE3 appended after every 100th byte ends a line, which gives 6 lines and
  // 606 bytes in all.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245 + 12345;
    std::uint8_t c = static_cast<std::uint8_t>(seed >> 16);
    noise += static_cast<char>(c == 0 || c == 0xE3 ? 'x' : c);
    if (i % 100 == 99) noise += '\xe3';
  }
  second.rawText = noise;
  second.status = '*';
  Imported run = importFor(1, {first, second});
  ImportBoard& hub = *run.hub;

  const std::string firstText = hostfixture::storedText(
      {"Thanks for the welcome, Oskar!", "", std::string(127, '='), std::string(127, '='),
       std::string(46, '='), "Thanks for the welcome, Oskar!", "--- Offline Reader v1.0"});
  std::string secondText;
  for (int line = 0; line < 6; ++line) {
    // Each noise line is 100 bytes, followed in the packet by its 0xE3, so line n starts at n ×
    // 101. In the stored form every line ends with a zero byte instead.
    secondText += noise.substr(static_cast<std::size_t>(line) * 101, 100) + std::string(1, '\0');
  }

  const auto headers = hub.headers(1);
  const auto index = hub.index(1);
  ASSERT_EQ(headers.size(), 5u);
  ASSERT_EQ(index.size(), 5u);
  const std::string textFile = hub.textFile(1);

  struct Expected {
    std::string to, subject, text;
    std::int16_t privateMessage, received;
    std::int32_t number, reference;
    std::uint16_t method;
  } expected[] = {
      {"Oskar Brand", "Re: Welcome 2", firstText, 1, 1, 4, 2, hostdata::METHOD_COMPRESSED},
      {"All", "Noise", secondText, 1, 0, 5, 0, hostdata::METHOD_PLAIN},
  };
  // Puts textEnd just past the third existing message's text record: its offset plus the 4-byte
  // prefix plus the little-endian length. For example, length bytes 0x20 and 0x01 give 4 + 288 =
  // 292.
  std::size_t textEnd = static_cast<std::size_t>(headers[2].textOffset());
  textEnd += 4 + static_cast<std::uint8_t>(textFile[textEnd]) +
             256 * static_cast<std::uint8_t>(textFile[textEnd + 1]);
  auto work = std::make_unique<hostdata::CodecWorkArea>();
  for (std::size_t i = 0; i < 2; ++i) {
    const Expected& e = expected[i];
    const hostdata::MessageHeader& header = headers[3 + i];
    // Only the listed fields are set on the reference header, and the whole byte image is
    // compared. Any other field the import changes would therefore fail the check.
    hostdata::MessageHeader built;
    built.setDateTime("03-14-26 21:05");
    built.setFrom("Nina Kestrel");
    built.setTo(e.to);
    built.setSubject(e.subject);
    // Both replies carry a private status. '+' is expected with received set to 1 and '*' with
    // received set to 0.
    built.setPrivateMessage(e.privateMessage);
    built.setReceived(e.received);
    built.setTextOffset(static_cast<std::int32_t>(textEnd));
    built.setNumber(e.number);
    built.setReference(e.reference);
    EXPECT_EQ(header.bytes, built.bytes) << "header " << e.number;

    // An index entry holds the CRC32 of the sender and addressee names along with the number and
    // the reference.
    hostdata::MessageIndexEntry entry;
    entry.setFromCrc(hostdata::crc32String("Nina Kestrel"));
    entry.setToCrc(hostdata::crc32String(e.to.c_str()));
    entry.setNumber(e.number);
    entry.setReference(e.reference);
    EXPECT_EQ(index[3 + i].bytes, entry.bytes) << "index entry " << e.number;

    std::string stored = e.text;
    // The compressed form is rebuilt with the same codec and must be shorter than the plain text.
    // The door's stored bytes must match it exactly, while the noise reply, which would not
    // shrink, stays in plain form.
    if (e.method == hostdata::METHOD_COMPRESSED) {
      std::vector<std::uint8_t> packed(hostdata::compressedBound(e.text.size()));
      packed.resize(hostdata::compressText(*work,
                                           reinterpret_cast<const std::uint8_t*>(e.text.data()),
                                           e.text.size(), packed.data(), packed.size()));
      ASSERT_LT(packed.size(), e.text.size());
      stored.assign(packed.begin(), packed.end());
    }
    // Text record layout: the stored length as two little-endian bytes, the method byte, a zero
    // byte, then the stored bytes.
    std::string record;
    record += static_cast<char>(stored.size() & 0xFF);
    record += static_cast<char>(stored.size() >> 8);
    record += static_cast<char>(e.method);
    record += '\0';
    record += stored;
    EXPECT_EQ(textFile.substr(textEnd, record.size()), record) << "text record " << e.number;
    EXPECT_EQ(hub.messageText(1, header), e.text) << "text " << e.number;
    textEnd += record.size();
  }
  // The two new records must be the last bytes of the text file, with nothing written past them.
  EXPECT_EQ(textFile.size(), textEnd);

  // Two posts raise General's high number from 3 to 5 and the author's posted count to 2. The
  // addressee's addressed count in General goes to 1 because only the first reply names someone
  // other than All.
  EXPECT_EQ(hub.conference(1).highMessage(), 5);
  EXPECT_EQ(hub.postedCount(), 5);
  EXPECT_EQ(hub.user(1).messagesPosted(), 2u);
  EXPECT_EQ(hub.access(2, 1).addressedCount(), 1);
  EXPECT_EQ(hub.access(1, 1).addressedCount(), 3);
  // The reply to message 2 marks it, and only it.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(headers[i].replied(), i == 1 ? 1 : 0) << i;
  EXPECT_EQ(hub.callersLog(),
            "    Entered message 4 in General.\r\n    Entered message 5 in General.\r\n");
}

// Runs as caller 3, a network node, into host conference 4 after its three files were removed. The
// import has to create them, and the first record starts at offset 0 with number 1.
TEST(ReplyPosting, ConferenceFilesAreMadeAndReferencesElsewhereMarkNothing) {
  hostfixture::HostBoard board = testing_support::standardBoard();
  ImportBoard hub(board, 3);
  for (const char* extension : {"TXT", "PTR", "IDX"}) {
    fs::remove(hub.dir.file(ImportBoard::messageFile(4, extension)));
  }
  const auto generalBefore = hub.file(ImportBoard::messageFile(1, "PTR"));
  RecordedScreen screen;
  ReplySpec wanted = reply("Remote Hub", 3);
  // Reference 2 is kept in the new header, but no header in General is touched: General's PTR file
  // must stay byte for byte as before.
  wanted.reference = 2;  // message 2 is in General, not here
  ReplyPacket packet(PACKET_ID);
  packet.add(wanted);
  hub.deliver(packet);
  door::importReplyPacket();

  const auto headers = hub.headers(4);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].textOffset(), 0);
  EXPECT_EQ(headers[0].number(), 1);
  EXPECT_EQ(headers[0].networked(), 1);
  EXPECT_EQ(headers[0].reference(), 2);
  EXPECT_EQ(hub.index(4).size(), 1u);
  // The default reply text is stored with its closing zero byte, 19 bytes in all.
  EXPECT_EQ(hub.messageText(4, headers[0]), std::string("Just a short note.\0", 19));
  EXPECT_EQ(hub.file(ImportBoard::messageFile(1, "PTR")), generalBefore);
}

// The referred message is found by its number wherever the numbering has
// gaps, also in an index whose numbers repeat, and below zero.
TEST(ReplyPosting, TheRepliedMarkFindsItsMessageInAnyNumbering) {
  // In the first case, references 9, 11 and 1 mark the headers at positions 4, 6 and 1. References
  // 3 and 4000 match no number and mark nothing.
  struct Case {
    std::vector<std::int32_t> numbers;
    std::vector<std::int32_t> references;
    std::vector<std::int16_t> replied;  // per original message afterwards
  } cases[] = {
      {{1, 2, 5, 9, 10, 11}, {9, 3, 11, 1, 4000}, {1, 0, 0, 1, 0, 1}},
      {{100, 101, 102, 103}, {99, 102}, {0, 0, 1, 0}},
      {{1, 3, 3, 3, 4}, {1, 4}, {1, 0, 0, 0, 1}},
      {{7}, {7}, {1}},
      // Signed numbering: "-3" refers to message -3.
      {{-5, -3, -1, 2}, {-3, -4}, {0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    hostfixture::HostBoard board = testing_support::standardBoard();
    ImportBoard hub(board);
    std::string headers, index;
    for (std::int32_t number : c.numbers) {
      hostdata::MessageHeader header;
      header.setFrom("Oskar Brand");
      header.setNumber(number);
      headers.append(header.bytes.begin(), header.bytes.end());
      hostdata::MessageIndexEntry entry;
      entry.setNumber(number);
      index.append(entry.bytes.begin(), entry.bytes.end());
    }
    // The fixture's General files are replaced with headers and index entries holding only the
    // chosen numbers. The conference's high number is then set to the last one so that new posts
    // are numbered after it.
    hub.dir.write(ImportBoard::messageFile(1, "PTR"), headers);
    hub.dir.write(ImportBoard::messageFile(1, "IDX"), index);
    hostdata::openConferences();
    hostdata::updateConference(
        1, [&](hostdata::ConferenceRecord& r) { r.setHighMessage(c.numbers.back()); });
    hostdata::closeConferences();

    RecordedScreen screen;
    ReplyPacket packet(PACKET_ID);
    for (std::size_t i = 0; i < c.references.size(); ++i) {
      ReplySpec wanted = reply("Nina Kestrel", 0, "Ref " + std::to_string(i));
      wanted.reference = c.references[i];
      packet.add(wanted);
    }
    hub.deliver(packet);
    door::importReplyPacket();
    const auto after = hub.headers(1);
    // Each reply adds exactly one header after the originals, whether or not its reference
    // matched.
    ASSERT_EQ(after.size(), c.numbers.size() + c.references.size());
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      EXPECT_EQ(after[i].replied(), c.replied[i])
          << "message " << c.numbers[i] << " at " << i + 1 << " of " << c.numbers.size();
    }
    for (std::size_t i = c.numbers.size(); i < after.size(); ++i) {
      EXPECT_EQ(after[i].replied(), 0) << "new message " << after[i].number();
      // A new message keeps the reference it was sent with, even one that matched no message.
      EXPECT_EQ(after[i].reference(), c.references[i - c.numbers.size()]);
    }
  }
}

TEST(ReplyPosting, ADuplicateIsRefusedAndTakesNoNumber) {
  hostfixture::HostBoard board = testing_support::standardBoard();
  ImportBoard hub(board);
  ReplySpec once = reply("Nina Kestrel", 0, "Once");
  once.lines = {"The same words.", "--- Reader A"};
  {
    RecordedScreen screen;
    ReplyPacket packet(PACKET_ID);
    // Two equal texts in one packet are both taken.
    packet.add(once).add(once);
    hub.deliver(packet);
    door::importReplyPacket();
  }
  EXPECT_EQ(hub.conference(1).highMessage(), 5);

  RecordedScreen screen;
  ReplySpec again = once;
  // The text differs from "Once" only in its last "---" line, yet the import treats it as a
  // duplicate.
  again.lines = {"The same words.", "--- Another reader, another tear line"};
  ReplyPacket later(PACKET_ID);
  later.add(again).add(reply("Nina Kestrel", 0, "New"));
  hub.deliver(later);
  door::importReplyPacket();
  EXPECT_EQ(screen.text(),
            BEFORE_REPLIES +
                display("\nImporting message into General:\n", "Nina Kestrel", "All", "Once") +
                "This is a duplicate message!\n" +
                display("\nImporting message into General:\n", "Nina Kestrel", "All", "New"));
  const auto headers = hub.headers(1);
  ASSERT_EQ(headers.size(), 6u);
  // The refused duplicate takes no number, so "New" gets 6 right after the two earlier posts.
  EXPECT_EQ(headers[5].number(), 6);
  EXPECT_EQ(hub.index(1).size(), 6u);
  EXPECT_EQ(hub.conference(1).highMessage(), 6);
  EXPECT_EQ(hub.callersLog(),
            "    Entered message 4 in General.\r\n    Entered message 5 in General.\r\n"
            "    Tried to enter a duplicate message in General.\r\n"
            "    Entered message 6 in General.\r\n");
}

// A reply to "QMAIL" is shown with the addressee as "Qmail" and the subject "Blts Off". It turns
// the caller's bulletins off and is neither stored nor logged, while "Qmailer" is an ordinary
// addressee.
TEST(ReplyPosting, ControlMessagesAreNeitherStoredNorLoggedNorHashed) {
  ReplySpec command = reply("Nina Kestrel", 0, "blts off");
  command.to = "QMAIL";
  ReplySpec notQuite = reply("Nina Kestrel", 0, "blts off");
  notQuite.to = "Qmailer";
  ReplySpec dropPrivate = reply("Nina Kestrel", 1, "Drop");
  dropPrivate.to = "Kestrim";
  // The third reply goes to packet conference 1, which is private and refused for caller 1, so it
  // must leave the caller's conference selection unchanged.
  Imported run = importFor(1, {command, notQuite, dropPrivate});
  EXPECT_EQ(
      run.shown,
      display("\nImporting message into General:\n", "Nina Kestrel", "Qmail", "Blts Off") +
          "Bulletins are now OFF\n" +
          display("\nImporting message into General:\n", "Nina Kestrel", "Qmailer", "Blts Off") +
          display("\nThat is a PRIVATE message conference!\n", "Nina Kestrel", "Kestrim", "Drop"));
  EXPECT_EQ(run.hub->user(1).bulletinsOn(), 0);
  EXPECT_EQ(run.hub->access(1, 2).selected(), 1);
  // Only the "Qmailer" reply is posted, as message 4, so the duplicate table holds exactly one
  // key.
  EXPECT_EQ(run.hub->conference(1).highMessage(), 4);
  EXPECT_EQ(run.hub->callersLog(), "    Entered message 4 in General.\r\n");
  EXPECT_EQ(hub::dupeTable().nextSlot(), 1u);
}

TEST(ReplyPosting, AHeaderWithoutItsIndexEntryGetsOneBeforeTheNextPost) {
  hostfixture::HostBoard board = testing_support::standardBoard();
  ImportBoard hub(board);
  // A door that died after appending header 4: the index stops at 3.
  auto headers = hub.headers(1);
  // The orphan copies header 3 and changes its number, sender and reference, so its addressee
  // stays Nina Kestrel. The high number is raised to 4 as it would be after a post whose index
  // entry never got written.
  hostdata::MessageHeader orphan = headers[2];
  orphan.setNumber(4);
  orphan.setFrom("Mira Toth");
  orphan.setReference(1);
  std::string ptr = hub.file(ImportBoard::messageFile(1, "PTR"));
  ptr.append(reinterpret_cast<const char*>(orphan.bytes.data()), orphan.bytes.size());
  hub.dir.write(ImportBoard::messageFile(1, "PTR"), ptr);
  hostdata::openConferences();
  hostdata::updateConference(1, [](hostdata::ConferenceRecord& r) { r.setHighMessage(4); });
  hostdata::closeConferences();

  RecordedScreen screen;
  ReplyPacket packet(PACKET_ID);
  packet.add(reply("Nina Kestrel"));
  hub.deliver(packet);
  door::importReplyPacket();
  const auto index = hub.index(1);
  // Entry 4 is rebuilt from the orphan header's names, number and reference before the new post
  // takes number 5 with its own entry.
  ASSERT_EQ(index.size(), 5u);
  EXPECT_EQ(index[3].fromCrc(), hostdata::crc32String("Mira Toth"));
  EXPECT_EQ(index[3].toCrc(), hostdata::crc32String("Nina Kestrel"));
  EXPECT_EQ(index[3].number(), 4);
  EXPECT_EQ(index[3].reference(), 1);
  EXPECT_EQ(index[4].number(), 5);
  EXPECT_EQ(hub.headers(1).at(4).number(), 5);
}

TEST(ReplyPosting, HostileTextsAreStoredWithinTheirBounds) {
  ReplySpec blanks = reply("Nina Kestrel", 0, "Blanks");
  std::string zeros;
  // Three hundred lines made only of zero bytes, each ended by 0xE3.
  for (int i = 0; i < 300; ++i) zeros += std::string("\0\0\xe3", 3);
  blanks.rawText = zeros;
  // 45000 characters in lines of 99: the stored form stops at the last
  // whole line within 40000 bytes.
  ReplySpec huge = reply("Nina Kestrel", 0, "Huge");
  // 450 lines of 99 characters make 44550 characters. Stored lines take 100 bytes each (99 plus
  // the zero), so 400 lines fill exactly 40000 bytes and the 401st would pass the limit.
  huge.lines.assign(450, std::string(99, 'h'));
  Imported run = importFor(1, {blanks, huge});
  const auto headers = run.hub->headers(1);
  ASSERT_EQ(headers.size(), 5u);
  std::string blankLines;
  // Each of those lines is stored as a single blank followed by the zero byte that ends a stored
  // line.
  for (int i = 0; i < 300; ++i) blankLines += std::string(" \0", 2);
  EXPECT_EQ(run.hub->messageText(1, headers[3]), blankLines);
  const std::string stored = run.hub->messageText(1, headers[4]);
  EXPECT_EQ(stored.size(), 400u * 100);
  EXPECT_EQ(stored, hostfixture::storedText(std::vector<std::string>(400, std::string(99, 'h'))));
}

// A lock that stays refused is a failure like a full disk: the import stops
// there (the door keeps the packet for the next call), nothing posted.
TEST(ReplyPosting, ATextFileHeldByAnotherProgramStopsTheImport) {
  ImportBoard hub;
  ReplyPacket packet(PACKET_ID);
  packet.add(reply("Nina Kestrel")).add(reply("Nina Kestrel", 0, "Second"));
  hub.deliver(packet);
  // Another process opens General's text file with deny-all sharing. The import must run in a
  // child process while that lock is held, and it prints its result there for the parent to
  // compare.
  testing_support::OtherProcess holder(hub.dir.file(ImportBoard::messageFile(1, "TXT")), "r+b",
                                       platform::SHARE_DENY_ALL);
  ASSERT_TRUE(holder.ready());
  testing_support::ChildExit run = testing_support::runInChild([] {
    testing_support::FakeClock clock;
    const door::ImportResult result = door::importReplyPacket();
    std::printf("%ld posted, %s", result.posted, result.failure);
  });
  EXPECT_EQ(run.exitCode, 0);
  // Nothing is posted: General keeps 3 headers and high number 3, and the failure text is the
  // reason shown.
  EXPECT_EQ(run.output, "0 posted, \nCan't open conference TXT file\n\n");
  EXPECT_EQ(hub.conference(1).highMessage(), 3);
  EXPECT_EQ(hub.headers(1).size(), 3u);
}

// A table that cannot be stored stops the import like any write failure
// (the door then keeps the packet and ends with exit code 1): the reply is
// posted already, and its key waits in the journal, so the packet imported
// again posts nothing twice.
TEST(ReplyPosting, ADuplicateTableThatCannotBeStoredStopsTheImport) {
  ImportBoard hub;
  // A table to load, on a disk too full for its new copy.
  hub.dir.write("hub/" + door::doorCall().packetBaseName + ".CRC",
                std::string(hub::DupeTable::SIZE, '\0'));
  ReplyPacket packet(PACKET_ID);
  packet.add(reply("Nina Kestrel"));
  hub.deliver(packet);
  testing_support::ChildExit run = testing_support::runInChild([] {
    testing_support::FaultyFileSystem disk;
    disk.fail(testing_support::FaultyFileSystem::Operation::WRITE, ".CRC.");
    const door::ImportResult result = door::importReplyPacket();
    std::printf("%ld posted, %s, %s", result.posted, result.failure, result.stoppedBy.c_str());
  });
  EXPECT_EQ(run.exitCode, 0);
  // The reply was already posted as message 4 before the table failed to be stored, and the
  // failure is reported as a write failure.
  EXPECT_EQ(run.output, "1 posted, Disk write error: DUPES.CRC!\n\n, a write failure");
  EXPECT_EQ(hub.conference(1).highMessage(), 4);
  // Imported again with room: the journal's key refuses it.
  const door::ImportResult again = door::importReplyPacket();
  EXPECT_EQ(again.posted, 0);
  EXPECT_EQ(again.refused, 1);
  EXPECT_EQ(hub.conference(1).highMessage(), 4);
}

// Counts the process's open descriptors from /proc/self/fd. The directory iterator's own
// descriptor is included in every count, so two counts taken the same way can still be compared.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Every stream an import opens (the conferences' files, the reply file, the
// duplicate table and its journal, the callers log) is closed when it ends.
TEST(ReplyPosting, AnImportLeavesNoDescriptorOpen) {
  ImportBoard hub;
  RecordedScreen screen;
  ReplyPacket packet(PACKET_ID);
  ReplySpec answer = reply("Nina Kestrel", 0, "Answer");
  answer.reference = 2;
  ReplySpec duplicate = answer;
  duplicate.subject = "Again";
  // The three replies go to host conferences 1, 3 and 5, so the import opens and closes the files
  // of several conferences.
  packet.add(answer).add(reply("Nightjar", 2, "Elsewhere")).add(reply("Nina Kestrel", 4, "Third"));
  hub.deliver(packet);
  const std::size_t before = openDescriptors();
  door::importReplyPacket();
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(hub.headers(3).size(), 1u);  // it did post into several conferences

  // A second import of the same replies refuses them all, and a failure
  // that stops an import closes everything as well.
  ReplySpec fresh = reply("Nina Kestrel", 0, "New");
  fresh.lines = {"Words not posted before."};
  ReplyPacket again(PACKET_ID);
  // Both replies in the second packet are new to the duplicate table, and the failing write to
  // General's header file stops the import.
  again.add(duplicate).add(fresh);
  hub.deliver(again);
  {
    testing_support::FaultyFileSystem disk;
    disk.fail(testing_support::FaultyFileSystem::Operation::WRITE, "M0001.PTR");
    EXPECT_NE(door::importReplyPacket().failure, nullptr);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// A file system that notes, at every write to a file whose path holds one
// of `watched`, whether another program could open the conference's text
// file for writing at that moment.
class TextFileWatch : public platform::FileSystem {
 public:
  // Installs itself as the current file system and keeps the one it replaced, and the destructor
  // puts that one back. Copying is deleted so the old file system is restored exactly once.
  TextFileWatch(std::string textFile, std::vector<std::string> watched)
      : textFile_(std::move(textFile)),
        watched_(std::move(watched)),
        previous_(platform::setFileSystem(this)) {}
  ~TextFileWatch() override { platform::setFileSystem(previous_); }
  TextFileWatch(const TextFileWatch&) = delete;
  TextFileWatch& operator=(const TextFileWatch&) = delete;

  // Both write paths record the write first and then write through the base file system, so the
  // check sees the state just before the bytes go out.
  bool writeAt(std::FILE* stream, const void* data, std::size_t length,
               std::uint64_t offset) override {
    note(stream);
    return platform::FileSystem::writeAt(stream, data, length, offset);
  }
  std::size_t write(std::FILE* stream, const void* data, std::size_t itemSize,
                    std::size_t count) override {
    note(stream);
    return platform::FileSystem::write(stream, data, itemSize, count);
  }

  // Per write to a watched file: its name, and whether the text file was
  // held against writers then.
  std::vector<std::pair<std::string, bool>> writes;

  // Counts the text file as held only when opening it for update with no sharing restriction fails
  // with a sharing conflict. Any other open failure, or a successful open, counts as not held.
  bool textFileHeld() const {
    platform::OpenError error = platform::OpenError::NONE;
    std::FILE* other = platform::openStream(textFile_, "r+b", platform::SHARE_DENY_NONE, &error);
    if (other != nullptr) platform::closeStream(other);
    return other == nullptr && error == platform::OpenError::SHARING_CONFLICT;
  }

 private:
  // Matches watched names as substrings of the stream's path. A path that contains several names
  // adds one entry for each of them.
  void note(std::FILE* stream) {
    const std::string path = platform::streamPath(stream);
    for (const std::string& name : watched_) {
      if (path.find(name) != std::string::npos) writes.push_back({name, textFileHeld()});
    }
  }

  std::string textFile_;
  std::vector<std::string> watched_;
  platform::FileSystem* previous_;
};

// However few calls a post makes, it still holds what sharing the board's
// files with other nodes needs: each record it reads or writes locked while
// it moves (the conference's number, the text record, the header and index
// entry, the replied mark, the author's and the addressee's counts, the
// board's count), the journal's lock for the journal's records, every lock
// given back, and the conference's text file held deny-write from the
// numbering until the header, the index entry and the replied mark are in.
TEST(ReplyPosting, APostHoldsWhatSharingTheBoardsFilesNeeds) {
  using Region = testing_support::RecordingLocks::Region;
  // Caller 1 sends one reply to Oskar Brand referring to message 2, so the post also sets a
  // replied mark and raises the addressee's count.
  ImportBoard hub;
  RecordedScreen screen;
  ReplySpec answer = reply("Nina Kestrel", 0, "Answer");
  answer.to = "Oskar Brand";
  answer.reference = 2;
  ReplyPacket packet(PACKET_ID);
  packet.add(answer);
  hub.deliver(packet);

  std::vector<std::pair<std::string, Region>> requests, unlocks;
  TextFileWatch watch(hub.dir.file(ImportBoard::messageFile(1, "TXT")),
                      {"MCONF.DAT", "M0001.PTR", "M0001.IDX"});
  {
    // The recording is scoped so that it ends right after the import and the hub's later reads are
    // not recorded. Requested regions and unlocks are reduced to file name plus region.
    testing_support::RecordingLocks locks;
    ASSERT_EQ(door::importReplyPacket().posted, 1);
    auto named = [](const std::vector<std::string>& files, const std::vector<Region>& regions) {
      std::vector<std::pair<std::string, Region>> all;
      for (std::size_t i = 0; i < regions.size(); ++i) {
        all.push_back({fs::path(files[i]).filename().string(), regions[i]});
      }
      return all;
    };
    requests = named(locks.requestFiles, locks.requests);
    unlocks = named(locks.unlockFiles, locks.unlocks);
  }
  // Once the import has ended, the deny-write hold on the text file has been released.
  EXPECT_FALSE(watch.textFileHeld());

  const auto headers = hub.headers(1);
  ASSERT_EQ(headers.size(), 4u);
  const std::uint64_t textAt = static_cast<std::uint64_t>(headers[3].textOffset());
  const std::string text = hub.textFile(1);
  ASSERT_GE(text.size(), textAt + 4);
  // The new text record's full length is its 4-byte prefix plus the little-endian length stored in
  // its first two bytes.
  const std::uint64_t textRecord = 4 + static_cast<std::uint8_t>(text[textAt]) +
                                   256 * static_cast<std::uint8_t>(text[textAt + 1]);
  EXPECT_EQ(text.size(), textAt + textRecord);
  const std::uint64_t supplement = hostdata::supplementSize();
  const std::string journal = door::doorCall().packetBaseName + ".CRJ";
  // Header records are 239 bytes and index entries 16 bytes, so the fourth message's header is at
  // 3 × 239 and its index entry at 3 × 16. Each pair must be among the requests, in any order, and
  // extra requests are allowed.
  const std::pair<std::string, Region> needed[] = {
      {"MCONF.DAT", {0, 256}},                  // the number, raised
      {"M0001.TXT", {textAt, textRecord}},      // the text record, one lock over both writes
      {"M0001.PTR", {3 * 239, 239}},            // the header
      {"M0001.IDX", {3 * 16, 16}},              // the index entry
      {"M0001.PTR", {1 * 239, 239}},            // the replied mark of message 2
      {journal, {std::uint64_t{1} << 61, 1}},   // the journal's records
      {"USERS.DAT", {0, 256}},                  // Nina's posted count
      {"USERS.SUP", {supplement, supplement}},  // Oskar's count in General
      {"SYSDAT1.DAT", {0, 256}},                // the board's count
  };
  for (const auto& [file, region] : needed) {
    EXPECT_NE(std::find(requests.begin(), requests.end(), std::make_pair(file, region)),
              requests.end())
        << file << " " << region.offset << "+" << region.length;
  }
  auto sorted = [](std::vector<std::pair<std::string, Region>> all) {
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first, a.second.offset, a.second.length) <
             std::tie(b.first, b.second.offset, b.second.length);
    });
    return all;
  };
  // After sorting, both lists must hold the same regions the same number of times, so every lock
  // taken is given back.
  EXPECT_EQ(sorted(requests), sorted(unlocks));

  // The number's write, the header, the index entry and the replied mark.
  const std::vector<std::pair<std::string, bool>> heldAtWrites = {
      {"MCONF.DAT", true}, {"M0001.PTR", true}, {"M0001.IDX", true}, {"M0001.PTR", true}};
  EXPECT_EQ(watch.writes, heldAtWrites);
}

TEST(CallersLog, LinesAreAppendedAsText) {
  ImportBoard hub;
  hub.dir.write("node1/NWORK/CALLERS.LOG", "Earlier line\r\n");
  // A "\n" in the format is written as CRLF, and the new line is added after the existing content.
  door::appendCallersLog("    Entered message %ld in %s.\n", 12L, "General");
  door::appendCallersLog("%s\n", std::string(2000, 'x').c_str());
  // The 2000-character line is cut to 1023 characters and loses its line ending.
  EXPECT_EQ(hub.callersLog(),
            "Earlier line\r\n    Entered message 12 in General.\r\n" + std::string(1023, 'x'));
  // A node without NWORK loses the line quietly.
  fs::remove_all(hub.dir.file("node1/NWORK"));
  door::appendCallersLog("lost\n");
  EXPECT_FALSE(fs::exists(hub.dir.file("node1/NWORK/CALLERS.LOG")));
}

}  // namespace
