/*
 * Tests the builder's packet writers from inside a fresh working directory. MESSAGES.DAT is
 * checked block by block: a banner, then for each message a header block followed by text blocks,
 * and each header's block count is patched in after its text is written. The tests also cover
 * write and lock failures. PacketControlFiles builds a small host board on disk and points the
 * host layer at it, then checks the pointer file, CONFLIST.TXT, CONTROL.DAT and DOOR.ID. A message
 * file is only read back after closeMessageFile, because part of it is still buffered until then.
 */
#include "builder/packet_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using namespace std::string_literals;
using builder::MessageFields;
using testing_support::runInChild;
using testing_support::TempDir;

// Every part of MESSAGES.DAT (banner, header, text) takes whole blocks of this size.
constexpr std::size_t BLOCK = 128;

// A trailing partial block is dropped here, so a test that must notice leftover bytes also
// compares the file size, as the extension test does with 5 * BLOCK.
std::vector<std::string> blocksOf(const std::string& bytes) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at + BLOCK <= bytes.size(); at += BLOCK) {
    blocks.push_back(bytes.substr(at, BLOCK));
  }
  return blocks;
}

// A text stream as it must stand in the text blocks: blank-filled to whole
// blocks, and one blank block when there is no text at all.
std::string filledToBlocks(const std::string& stream) {
  // Even a message with no text gets one text block.
  if (stream.empty()) return std::string(BLOCK, ' ');
  std::string filled = stream;
  // Rounds up to whole blocks, e.g. "Hello\xE3" is 6 bytes, (6 + 127) / 128 * 128 = 128, so 122
  // blanks follow it.
  filled.resize((stream.size() + BLOCK - 1) / BLOCK * BLOCK, ' ');
  return filled;
}

// `lines` in the host's stored form (each line ended by a NUL).
std::string stored(const std::vector<std::string>& lines) {
  std::string text;
  // For example {"Hi", " "} becomes "Hi\0 \0", which is the input writeMessage receives.
  for (const auto& line : lines) text += line + '\0';
  return text;
}

MessageFields someMessage(std::uint16_t conference = 0) {
  MessageFields fields;
  fields.number = 1;
  fields.date = "12-01-26";
  fields.time = "20:15";
  fields.to = "All";
  fields.from = "Nina Kestrel";
  fields.subject = "Hello";
  fields.conference = conference;
  return fields;
}

// Passes the size explicitly, so the NULs inside stored text reach writeMessage rather than ending
// the string.
void writeText(const MessageFields& fields, const std::string& text) {
  builder::writeMessage(fields, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Every test works in a fresh directory, as the builder works in TEMP.
class PacketFiles : public ::testing::Test {
 protected:
  // The builder writes files by bare name (MESSAGES.DAT, DEMOHUB.PTR), so the test changes into
  // the temporary directory; TearDown changes back.
  void SetUp() override {
    previous_ = platform::currentDirectory();
    ASSERT_TRUE(platform::changeDirectory(dir.path()));
  }
  void TearDown() override { platform::changeDirectory(previous_); }

  std::vector<std::string> messageBlocks() const { return blocksOf(dir.read("MESSAGES.DAT")); }

  TempDir dir;

 private:
  std::string previous_;
};

TEST_F(PacketFiles, NewFileGetsTheBannerAndAnExistingOneIsExtended) {
  // On a file that does not exist yet the count starts at 0. Banner, header and one text block
  // make the 3 blocks asserted below.
  builder::openMessageFile();
  ASSERT_EQ(builder::blockCount(), 0u);
  builder::writeBanner();
  writeText(someMessage(), stored({"First"}));
  ASSERT_TRUE(builder::closeMessageFile());

  std::vector<std::string> first = messageBlocks();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].rfind("Dorvex By Kestrim...", 0), 0u) << first[0];
  EXPECT_EQ(first[0].find('\0'), std::string::npos);  // blank-filled, no NUL left
  EXPECT_EQ(first[0].back(), ' ');

  // A waiting packet unpacked here, with a stray partial block at its end:
  // the new message starts on the next whole block, the old ones stay.
  std::FILE* tail = std::fopen("MESSAGES.DAT", "ab");
  std::fputs("stray", tail);
  std::fclose(tail);
  builder::openMessageFile();
  // 3 * 128 + 5 bytes count as 3 blocks, and the one message already in the file is counted.
  EXPECT_EQ(builder::blockCount(), 3u);
  EXPECT_EQ(builder::messageCount(), 1);
  writeText(someMessage(), stored({"Second"}));
  EXPECT_EQ(builder::messageCount(), 2);
  ASSERT_TRUE(builder::closeMessageFile());

  std::vector<std::string> extended = messageBlocks();
  ASSERT_EQ(extended.size(), 5u);
  // The exact size shows that the five stray bytes were overwritten by the new header rather than
  // kept ahead of it.
  EXPECT_EQ(dir.read("MESSAGES.DAT").size(), 5 * BLOCK);
  for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(extended[b], first[b]) << b;
  EXPECT_EQ(extended[4].substr(0, 7), "Second\xE3");
}

// Header layout traced from the expected bytes: status 1, number 7, date 8 (slashes become
// dashes), time 5, to/from/subject 25 each, 12 blanks, reference 8, block count 6, the 0xE1 byte,
// conference as two bytes low first (0x0102 gives "\x02\x01"), and 3 blanks, 128 in all.
TEST_F(PacketFiles, HeaderFieldsAreLaidOutBlankFilled) {
  builder::openMessageFile();
  MessageFields fields;
  fields.status = '*';
  fields.number = 1234;
  fields.date = "01/02/93";
  fields.time = "20:15";
  fields.to = "Mira Toth-Vasarhelyi of Budapest";  // longer than its field
  fields.from = "Oskar Brand the Elder III";       // exactly 25
  fields.subject = "Re: modems";
  fields.reference = 987;
  fields.conference = 0x0102;
  writeText(fields, stored({"Hi"}));

  fields.status = ' ';
  // Only seven characters fit, so 123456789 keeps "3456789".
  fields.number = 123456789;  // wider than its field: the last digits
  fields.date = "12-31-99";
  fields.reference = 0;
  fields.conference = 0;
  // Empty text still takes one blank block, so both headers show a count of 2 and the file has 4
  // blocks.
  writeText(fields, "");
  ASSERT_TRUE(builder::closeMessageFile());

  std::vector<std::string> blocks = messageBlocks();
  ASSERT_EQ(blocks.size(), 4u);
  const std::string commonTail = "Mira Toth-Vasarhelyi of B"s + "Oskar Brand the Elder III" +
                                 "Re: modems               " + std::string(12, ' ');
  EXPECT_EQ(blocks[0], "*1234   01-02-9320:15"s + commonTail + "987     " + "2     " + "\xE1" +
                           "\x02\x01" + "   ");
  EXPECT_EQ(blocks[2], " 345678912-31-9920:15"s + commonTail + "0       " + "2     " + "\xE1" +
                           "\0\0"s + "   ");

  // The reader's side of the same layout.
  hub::QwkBlock header;
  std::copy(blocks[0].begin(), blocks[0].end(), header.bytes.begin());
  EXPECT_EQ(header.number(), 1234);
  EXPECT_EQ(header.reference(), 987);
  EXPECT_EQ(header.blockCount(), 2);
  EXPECT_EQ(header.conference(), 0x0102);
  EXPECT_EQ(header.from(), "Oskar Brand the Elder III");
}

TEST_F(PacketFiles, TextRunsAcrossBlocksWithLineEnds) {
  const std::string line127(127, 'a');
  const std::string line300(300, 'b');
  struct Case {
    const char* what;
    std::string text;    // as stored by the host
    std::string stream;  // what the text blocks must carry
  } cases[] = {
      {"no text at all", "", ""},
      {"only empty lines", "\0\0"s, ""},
      {"one line", stored({"Hello"}), "Hello\xE3"},
      {"a blank line between two", stored({"Hi", " ", "there"}), "Hi\xE3 \xE3there\xE3"},
      {"127 characters fill one block exactly", stored({line127}), line127 + "\xE3"},
      {"a line after a full block", stored({line127, "x"}), line127 + "\xE3x\xE3"},
      {"a long line runs over blocks", stored({line300}), line300 + "\xE3"},
      {"a last line without its NUL", "abc", "abc\xE3"},
      {"high bytes pass untranslated", stored({"caf\x82 \xC9\xCD\xBB"}),
       "caf\x82 \xC9\xCD\xBB\xE3"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new file with no banner, so the header is block 1 and the text
    // starts at offset BLOCK.
    std::filesystem::remove(dir.file("MESSAGES.DAT"));
    builder::openMessageFile();
    writeText(someMessage(), c.text);
    ASSERT_TRUE(builder::closeMessageFile()) << c.what;

    std::string file = dir.read("MESSAGES.DAT");
    std::string expected = filledToBlocks(c.stream);
    ASSERT_EQ(file.size(), BLOCK + expected.size()) << c.what;
    EXPECT_EQ(file.substr(BLOCK), expected) << c.what;
    // The block count sits at offset 116 and covers the header plus the text, e.g. 300 'b' plus a
    // line end is 301 bytes, 3 text blocks, giving "4     ".
    EXPECT_EQ(file.substr(116, 6), std::to_string(1 + expected.size() / BLOCK) + "     ") << c.what;
  }
}

// Banner, then a message whose text crosses the first write of the buffer,
// a message whose header takes the buffer's very last slot, and one more.
TEST_F(PacketFiles, HeadersGetTheirFinalBlockCountWhereverTheyAre) {
  // 127 characters plus a NUL become 127 characters and a line end, exactly one block. With the
  // banner as block 1 and the header as block 2, the 508 text blocks take 3 to 510.
  const std::string fullBlock = std::string(127, 'a') + '\0';  // one text block each
  builder::openMessageFile();
  builder::writeBanner();
  std::string text;
  for (int i = 0; i < 508; ++i) text += fullBlock;  // blocks 3 to 510
  writeText(someMessage(), text);
  ASSERT_EQ(builder::blockCount(), 510u);
  // This header lands in block 511, the buffer's last slot, and its two text blocks 512 and 513
  // lie beyond that slot.
  writeText(someMessage(1), fullBlock + fullBlock);  // header is block 511
  std::string crossing;
  for (int i = 0; i < 600; ++i) crossing += fullBlock;
  writeText(someMessage(2), crossing);  // header 514, text up to 1114
  writeText(someMessage(3), stored({"last"}));
  ASSERT_TRUE(builder::closeMessageFile());

  std::vector<std::string> blocks = messageBlocks();
  ASSERT_EQ(blocks.size(), 1116u);
  struct Header {
    std::size_t block;  // from 1
    std::string count;
  } headers[] = {{2, "509   "}, {511, "3     "}, {514, "601   "}, {1115, "2     "}};
  for (const auto& h : headers) {
    EXPECT_EQ(blocks[h.block - 1].substr(116, 6), h.count) << "header at block " << h.block;
    EXPECT_EQ(blocks[h.block - 1][122], '\xE1') << h.block;
  }
  // blocks[511] is block 512, the first text block after the header in the last slot; patching
  // that header must not touch it.
  EXPECT_EQ(blocks[511], std::string(127, 'a') + "\xE3");  // text after the header is intact
}

// Block numbers past 65535: a 16-bit count would patch the header of the
// second message into the first one's text.
TEST_F(PacketFiles, LargePacketsDoNotWrapTheirBlockNumbers) {
  // 65540 text blocks give the first header a count of 65541, which is past 65535; the second
  // header is block 65542 and the file is 65543 blocks.
  const std::string fullBlock = std::string(127, 'a') + '\0';
  std::string text;
  text.reserve(65540 * BLOCK);
  for (int i = 0; i < 65540; ++i) text += fullBlock;
  builder::openMessageFile();
  writeText(someMessage(), text);
  writeText(someMessage(), stored({"after"}));
  ASSERT_TRUE(builder::closeMessageFile());

  std::vector<std::string> blocks = messageBlocks();
  ASSERT_EQ(blocks.size(), 65543u);
  EXPECT_EQ(blocks[0].substr(116, 6), "65541 ");
  EXPECT_EQ(blocks[65541].substr(116, 6), "2     ");
  const std::string textBlock = std::string(127, 'a') + "\xE3";
  // Every text block is checked, since a wrapped block number would land a header somewhere inside
  // this range.
  for (std::size_t b = 1; b <= 65540; ++b) {
    ASSERT_EQ(blocks[b], textBlock) << "block " << b + 1;
  }
}

// Refuses every lock, as a file another process keeps locked would.
class RefusingLocks : public platform::RegionLocks {
 public:
  // Reports locking as available, so the writer really attempts the lock and is always refused.
  bool available() override { return true; }
  bool tryLock(std::FILE*, std::uint64_t, std::uint64_t) override { return false; }
  void unlock(std::FILE*, std::uint64_t, std::uint64_t) override {}
};

// Each fault runs in a child process, so the static fakes and the replaced lock hooks never reach
// the other tests. 600 text blocks overflow the 511-block buffer, so a write happens before close.
TEST_F(PacketFiles, AFailedWriteIsNeverReportedAsSuccess) {
  // The first buffer (511 blocks) is written while the messages go in, the
  // rest at close.
  struct Fault {
    const char* what;
    void (*install)();
    const char* wholeAndClosed;
  } faults[] = {
      {"the disk fills after the first buffer",
       [] {
         // Static so the fault stays installed after the lambda returns, for the rest of the
         // child's run.
         static testing_support::FaultyFileSystem disk;
         disk.fail(testing_support::FaultyFileSystem::Operation::WRITE, "MESSAGES.DAT", 2);
       },
       "1 0"},
      {"the file stays locked by another process",
       [] {
         static testing_support::FakeClock clock;
         static RefusingLocks refusing;
         platform::setRegionLocks(&refusing);
       },
       "0 0"},
  };
  for (const auto& fault : faults) {
    std::filesystem::remove(dir.file("MESSAGES.DAT"));
    auto child = runInChild([&] {
      fault.install();
      std::string text;
      for (int i = 0; i < 600; ++i) text += std::string(127, 'a') + '\0';
      builder::openMessageFile();
      builder::writeBanner();
      writeText(someMessage(), text);
      writeText(someMessage(), stored({"after the failure"}));
      bool whole = builder::messageFileWhole();
      bool closed = builder::closeMessageFile();
      std::printf("%d %d", whole, closed);
    });
    // A failed write shows up only in the two results printed below; the child still exits
    // normally.
    EXPECT_EQ(child.exitCode, 0) << fault.what;
    EXPECT_EQ(child.output, fault.wholeAndClosed) << fault.what;
  }
}

TEST_F(PacketFiles, AMessageFileThatCannotBeOpenedEndsTheRun) {
  // A directory with the file's name makes the open fail. openMessageFile then ends the process
  // with exit code 1, which is why it runs in a child.
  std::filesystem::create_directory(dir.file("MESSAGES.DAT"));
  auto child = runInChild([] { builder::openMessageFile(); });
  EXPECT_EQ(child.exitCode, 1);
  EXPECT_EQ(child.output, "\nUnable to open: MESSAGES.DAT\n\n");
}

// ---------------------------------------------------------------------------
// The files that come from the host board
// ---------------------------------------------------------------------------

class PacketControlFiles : public PacketFiles {
 protected:
  void SetUp() override {
    PacketFiles::SetUp();
    // Three conferences; the third has a name of exactly 40 characters, the width the conference
    // list pads to.
    board.addConference({"General", "Talk about anything"});
    board.addConference({"Sysops", "Board business", 10, 10, true});
    board.addConference({longName, "x"});
    long user = board.addUser({"Remote Hub"});
    // The last-read values that were on disk at start-up. The pointer test shows which of them are
    // read again when the file is written.
    board.access(user, 1).setLastRead(10);
    board.access(user, 2).setLastRead(20);
    board.access(user, 3).setLastRead(-1);
    ASSERT_TRUE(board.write(dir.file("board")));
    hostdata::setMainDirectory(dir.file("board"));
    hostdata::openHostFiles();
  }

  const std::string longName = "A conference name of exactly forty chars";
  hostfixture::HostBoard board;
};

TEST_F(PacketControlFiles, PointerFileHoldsNewPointersElseTheLastReadOnDisk) {
  // An older, longer file is there first; the 12-byte result shows it is truncated, not
  // overwritten in place.
  dir.write("DEMOHUB.PTR", std::string(100, 'x'));  // an old, longer one
  // Another node moves a pointer after the start-up.
  hostdata::readUserSupplement(1);
  hostdata::currentSupplement().conferences[0].setLastRead(15);
  hostdata::writeUserSupplement(1);

  ASSERT_TRUE(builder::writePointerFile("DEMOHUB", 1, {-1, 57, -1}));
  // Each pointer is 4 bytes, low byte first: 15 is 0F 00 00 00, 57 is 39 00 00 00, and -1 is FF FF
  // FF FF.
  EXPECT_EQ(dir.read("DEMOHUB.PTR"),
            "\x0F\0\0\0"
            "\x39\0\0\0"
            "\xFF\xFF\xFF\xFF"s);

  std::filesystem::create_directory(dir.file("BLOCKED.PTR"));
  // A directory in the file's place makes the write fail with false, and the process keeps
  // running.
  EXPECT_FALSE(builder::writePointerFile("BLOCKED", 1, {-1, -1, -1}));
}

TEST_F(PacketControlFiles, ConferenceListNamesEveryConference) {
  dir.write("CONFLIST.TXT", std::string(500, 'x'));
  ASSERT_TRUE(builder::writeConferenceList());
  // Each name is padded to 40 characters ("General" is 7 letters plus 33 blanks), then a blank,
  // the description and CRLF. The 40-character name gets no padding.
  EXPECT_EQ(dir.read("CONFLIST.TXT"), "0 - General" + std::string(33, ' ') +
                                          " Talk about anything\r\n" + "1 - Sysops" +
                                          std::string(34, ' ') + " Board business\r\n" +  //
                                          "2 - " + longName + " x\r\n");
}

TEST_F(PacketControlFiles, ControlFileAndDoorIdTellReadersAboutBoardAndAccount) {
  std::tm built{};
  built.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 2 is March and the date line reads 03-04-2026.
  built.tm_mon = 2;
  built.tm_mday = 4;
  built.tm_hour = 5;
  built.tm_min = 6;
  built.tm_sec = 7;
  const std::string conferences = "2\r\n0\r\nGeneral\r\n1\r\nSysops\r\n2\r\n" + longName + "\r\n";
  struct Case {
    hub::HubInfo hub;
    std::string head;
  } cases[] = {
      {{"Kestrel Point BBS", "Budapest", "+36 1 555 0100", "Nina Kestrel"},
       "Kestrel Point BBS\r\nBudapest\r\n+36 1 555 0100\r\nNina Kestrel, Sysop\r\n"},
      {{}, "DEMOHUB\r\n\r\n\r\n\r\n"},  // no HUBINFO.CFG: named by the packet id
  };
  for (const auto& c : cases) {
    builder::ControlFields fields{c.hub, "DEMOHUB", "Remote Hub", built, 42};
    ASSERT_TRUE(builder::writeControlFile(fields));
    // The account name comes out in capitals. The line before the conferences is 2, the last
    // conference number of the three.
    EXPECT_EQ(dir.read("CONTROL.DAT"), c.head +
                                           "0,DEMOHUB\r\n03-04-2026,05:06:07\r\nREMOTE HUB\r\n"
                                           "\r\n0\r\n42\r\n" +
                                           conferences + "\r\n\r\n\r\n");
  }

  ASSERT_TRUE(builder::writeDoorId());
  EXPECT_EQ(dir.read("DOOR.ID"),
            "DOOR = Varnok\r\nVERSION = 2.0\r\nSYSTEM = Morvan\r\nCONTROLNAME = DORVEX\r\n"
            "CONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\nCONTROLTYPE = RESET\r\n");
}

}  // namespace
