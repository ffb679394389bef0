/*
 * Builds a small board on disk with the host fixture, opens it, and checks the user files. The
 * tests cover counts, lookup by name and alias CRC, byte-exact reads and writes of records and
 * supplements, read-modify-write updates, message crediting, and the fatal errors. Board changes
 * must come before writeAndOpen, because the board reaches disk only there. Offsets follow the
 * layout the fixture writes: 256-byte user records and supplement records of 10 bytes per
 * conference plus 2 per file area. Failing calls run in a child process, so their printed message
 * and exit code 1 can be checked.
 */
#include "hostdata/user_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostdata/crc32.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "support/fake_clock.h"
#include "support/recording_locks.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using hostdata::crc32String;
using hostdata::findUser;
using testing_support::FakeClock;
using testing_support::RecordingLocks;
using testing_support::runInChild;
using testing_support::TempDir;

class UserFiles : public ::testing::Test {
 protected:
  // A board of three conferences, two file areas and four users.
  void SetUp() override {
    board.addConference({"General"});
    board.addConference({"Private", "", 10, 10, true});
    board.addConference({"Net"});
    board.addFileAreas(2);
    // Users get record numbers 1 to 4 in the order added; the second field is the alias.
    board.addUser({"Sysop", "", 110});
    board.addUser({"Nina Kestrel", "Nightjar", 20});
    board.addUser({"Oskar Brand", "", 20});
    board.addUser({"Mira Toth", "Moonbeam", 20});
  }
  // A failed write returns early from this helper only, so the files are not opened and the
  // calling test carries on.
  void writeAndOpen() {
    ASSERT_TRUE(board.write(dir.path()));
    hostdata::setMainDirectory(dir.path());
    hostdata::openHostFiles();
  }

  TempDir dir;
  hostfixture::HostBoard board;
};

TEST_F(UserFiles, StartUpTakesCountsAndFindsUsersByNameOrAlias) {
  board.system.setAliasesEnabled(1);
  writeAndOpen();
  EXPECT_EQ(hostdata::conferenceCount(), 3);
  EXPECT_EQ(hostdata::fileAreaCount(), 2);
  EXPECT_EQ(hostdata::userCount(), 4);
  // Each supplement record holds 10 bytes per conference and 2 per file area: 3 × 10 + 2 × 2 = 34.
  EXPECT_EQ(hostdata::supplementSize(), 3u * 10 + 2u * 2);

  // findUser takes a name CRC and returns the 1-based record number, or -1 when no user matches.
  EXPECT_EQ(findUser(crc32String("Sysop")), 1);
  EXPECT_EQ(findUser(crc32String("Mira Toth")), 4);
  EXPECT_EQ(findUser(crc32String("Nightjar")), 2);
  EXPECT_EQ(findUser(crc32String("nina kestrel")), -1);  // names are not folded
  EXPECT_EQ(findUser(crc32String("Nobody")), -1);
}

TEST_F(UserFiles, AliasIndexIsIgnoredWhenAliasesAreOff) {
  writeAndOpen();
  EXPECT_EQ(findUser(crc32String("Nightjar")), -1);
  EXPECT_TRUE(hostdata::aliasIndex().empty());
  // Not even read: a broken alias index does not matter.
  dir.write("MWORK/ALIAS.IDX", "");
  hostdata::openHostFiles();
  EXPECT_EQ(findUser(crc32String("Nina Kestrel")), 2);
}

TEST_F(UserFiles, NameWinsOverAnAliasWithTheSameKey) {
  board.system.setAliasesEnabled(1);
  board.users[2].setAlias("Sysop");  // Oskar's alias collides with a name
  writeAndOpen();
  // Sysop's name and Oskar's alias give the same CRC; the name's record, 1, is returned rather
  // than 3.
  EXPECT_EQ(findUser(crc32String("Sysop")), 1);
}

TEST(UserIndexSearch, FindsEveryKeyInSortedIndexesOfAnySize) {
  for (std::size_t size : {0u, 1u, 2u, 7u, 1000u}) {
    std::vector<hostdata::UserIndexEntry> index(size);
    for (std::size_t i = 0; i < size; ++i) {
      // Keys spread over the whole unsigned range, high bit included.
      index[i].setNameCrc(static_cast<std::uint32_t>(i * 4294967u + 1));
      // Record numbers run opposite to positions, so the search must return the stored number, not
      // the index position.
      index[i].setRecordNumber(static_cast<std::uint16_t>(size - i));
    }
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_EQ(hostdata::searchUserIndex(index, index[i].nameCrc()), static_cast<long>(size - i));
      EXPECT_EQ(hostdata::searchUserIndex(index, index[i].nameCrc() + 1), -1);
    }
    EXPECT_EQ(hostdata::searchUserIndex(index, 0), -1);
    EXPECT_EQ(hostdata::searchUserIndex(index, 0xFFFFFFFFu), -1);
  }
}

TEST_F(UserFiles, RecordsAndSupplementsRoundTripWithUnknownBytesKept) {
  for (auto& user : board.users) {
    for (std::size_t i = 0; i < user.bytes.size(); ++i) {
      // Bytes 133 to 199 get values the fixture did not put there. Reading and writing record 2
      // must carry them through unchanged.
      if (i == 0 || (i >= 133 && i < 200)) user.bytes[i] ^= static_cast<std::uint8_t>(i * 7);
    }
  }
  // These are supplement 2's file-area bytes, at 34 + 30 = 64: after record 1's 34 bytes and
  // record 2's three conference entries.
  board.supplements[1].fileAreas = {1, 2, 3, 4};
  writeAndOpen();
  const std::string users = dir.read("MWORK/USERS.DAT");
  const std::string supplements = dir.read("MWORK/USERS.SUP");

  hostdata::readUser(2);
  hostdata::writeUser(2);
  hostdata::readUserSupplement(2);
  hostdata::writeUserSupplement(2);
  EXPECT_EQ(dir.read("MWORK/USERS.DAT"), users);
  EXPECT_EQ(dir.read("MWORK/USERS.SUP"), supplements);

  hostdata::readUserSupplement(2);
  hostdata::currentSupplement().conferences[2].setLastRead(-7);
  hostdata::writeUserSupplement(2);
  std::string expected = supplements;
  std::size_t at = 34 + 2 * 10 + 4;  // record 2, conference 3, lastRead
  // -7 as a 4-byte little-endian value is F9 FF FF FF.
  const char lastRead[] = {'\xF9', '\xFF', '\xFF', '\xFF'};
  expected.replace(at, 4, lastRead, 4);
  EXPECT_EQ(dir.read("MWORK/USERS.SUP"), expected);
  EXPECT_EQ(supplements.substr(34 + 30, 4), std::string("\x01\x02\x03\x04"));
}

TEST_F(UserFiles, UpdatesChangeTheirFieldAndLeaveTheRecordAsWritten) {
  board.supplements[1].fileAreas = {1, 2, 3, 4};
  writeAndOpen();
  const std::string users = dir.read("MWORK/USERS.DAT");
  const std::string supplements = dir.read("MWORK/USERS.SUP");

  // The update reads record 2 before calling the function and writes it back afterwards. The
  // change also stays in currentSupplement.
  hostdata::updateUserSupplement(2, [](hostdata::UserSupplement& s) {
    EXPECT_EQ(s.fileAreas, (std::vector<std::uint8_t>{1, 2, 3, 4}));  // read before the change
    s.conferences[2].setLastRead(-7);
  });
  EXPECT_EQ(hostdata::currentSupplement().conferences[2].lastRead(), -7);
  std::string expected = supplements;
  const char lastRead[] = {'\xF9', '\xFF', '\xFF', '\xFF'};
  expected.replace(34 + 2 * 10 + 4, 4, lastRead, 4);  // record 2, conference 3
  EXPECT_EQ(dir.read("MWORK/USERS.SUP"), expected);

  // Afterwards record 3 is the current user. bulletinsOn is a 2-byte little-endian field at offset
  // 157 of that record, which starts at 2 × 256.
  hostdata::updateUser(3, [](hostdata::UserRecord& u) { u.setBulletinsOn(1); });
  EXPECT_EQ(hostdata::currentUser().name(), "Oskar Brand");
  expected = users;
  expected[2 * 256 + 157] = 1;
  expected[2 * 256 + 158] = 0;
  EXPECT_EQ(dir.read("MWORK/USERS.DAT"), expected);
}

TEST_F(UserFiles, CreditPostedMessageCountsForSenderAndAddressee) {
  board.system.setAliasesEnabled(1);
  // Oskar's count in conference 2 starts at 65535, so the next credit must wrap it to 0.
  board.access(3, 2).setAddressedCount(65535);
  writeAndOpen();
  auto posted = [](long n) {
    hostdata::readUser(n);
    return hostdata::currentUser().messagesPosted();
  };
  auto addressed = [](long n, long c) {
    hostdata::readUserSupplement(n);
    return hostdata::currentSupplement()
        .conferences[static_cast<std::size_t>(c - 1)]
        .addressedCount();
  };

  // The sender's posted count rises, and the addressee, found by alias, gains one in conference 3.
  hostdata::creditPostedMessage(crc32String("Sysop"), crc32String("Moonbeam"), 3);
  EXPECT_EQ(posted(1), 1u);
  EXPECT_EQ(addressed(4, 3), 1);

  // An unknown sender still credits the addressee.
  hostdata::creditPostedMessage(crc32String("Stranger"), crc32String("Oskar Brand"), 2);
  EXPECT_EQ(addressed(3, 2), 0);  // wrapped from 65535

  // One user as both sender and addressee receives both credits.
  hostdata::creditPostedMessage(crc32String("Nina Kestrel"), crc32String("Nina Kestrel"), 1);
  EXPECT_EQ(posted(2), 1u);
  EXPECT_EQ(addressed(2, 1), 1);

  // From here only the sender side may change. An unknown addressee credits no one, and conference
  // 99 does not exist, yet the sender is still credited, so only USERS.DAT differs.
  const std::string users = dir.read("MWORK/USERS.DAT");
  const std::string supplements = dir.read("MWORK/USERS.SUP");
  hostdata::creditPostedMessage(crc32String("Stranger"), crc32String("Nobody"), 1);
  hostdata::creditPostedMessage(crc32String("Sysop"), crc32String("Sysop"), 99);  // no such conf
  EXPECT_EQ(posted(1), 2u);
  EXPECT_EQ(dir.read("MWORK/USERS.SUP"), supplements);
  EXPECT_NE(dir.read("MWORK/USERS.DAT"), users);
}

TEST(UserFilesEmpty, NoUsersNoConferencesStillStart) {
  TempDir dir;
  hostfixture::HostBoard board;
  board.system.setAliasesEnabled(1);
  ASSERT_TRUE(board.write(dir.path()));
  hostdata::setMainDirectory(dir.path());
  hostdata::openHostFiles();
  // With no conferences or file areas a supplement record is 0 bytes, so any record number reads
  // and writes nothing.
  EXPECT_EQ(hostdata::userCount(), 0);
  EXPECT_EQ(hostdata::supplementSize(), 0u);
  // Even the CRC of the empty string finds no user in an empty index.
  EXPECT_EQ(findUser(crc32String("")), -1);
  // An empty supplement moves nothing and cannot fail, wherever it points.
  hostdata::readUserSupplement(5);
  hostdata::writeUserSupplement(5);
  EXPECT_EQ(dir.read("MWORK/USERS.SUP"), "");
}

TEST_F(UserFiles, FailuresPrintTheirMessageAndExitWithOne) {
  board.system.setAliasesEnabled(1);
  ASSERT_TRUE(board.write(dir.path()));
  hostdata::setMainDirectory(dir.path());
  // The expected messages name each table by its full path under this directory.
  const std::string base = dir.path();
  // A directory in a table's place is there but cannot be opened.
  auto unusable = [&base](const char* table) {
    return std::string("\nUnable to open: ") + table + "\n\n" + base + "/MWORK/" + table +
           " is there but cannot be opened: check its permissions, and that no other program "
           "holds it.\n";
  };
  // prepare changes the freshly written files, body runs in a child process, and message is the
  // exact output expected alongside exit code 1.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> body;
    std::string message;
  } cases[] = {
      {"empty name index with users", [&] { dir.write("MWORK/USERS.IDX", ""); },
       [] { hostdata::openHostFiles(); }, "\nDisk read error: USERS.IDX\n\n"},
      {"short alias index", [&] { dir.write("MWORK/ALIAS.IDX", std::string(18, 'a')); },
       [] { hostdata::openHostFiles(); }, "\nDisk read error: ALIAS.IDX\n\n"},
      {"user past the end", [] {},
       [] {
         hostdata::openHostFiles();
         // Only four users exist, so record 5 lies past the end; the next case shows that writing
         // record 0 is also an error.
         hostdata::readUser(5);
       },
       "\nDisk read error: USERS.DAT\n\n"},
      {"user 0 written", [] {},
       [] {
         hostdata::openHostFiles();
         hostdata::writeUser(0);
       },
       "\nDisk write error: USERS.DAT\n\n"},
      {"supplement past the end", [] {},
       [] {
         hostdata::openHostFiles();
         hostdata::readUserSupplement(5);
       },
       "\nDisk read error: USERS.SUP\n\n"},
      {"supplement 0 written", [] {},
       [] {
         hostdata::openHostFiles();
         hostdata::writeUserSupplement(0);
       },
       "\nDisk write error: USERS.SUP\n\n"},
      {"index directory unusable",
       [&] {
         std::filesystem::remove(base + "/MWORK/USERS.IDX");
         std::filesystem::create_directory(base + "/MWORK/USERS.IDX");
       },
       [] { hostdata::openHostFiles(); }, unusable("USERS.IDX")},
      {"alias index unusable",
       [&] {
         std::filesystem::remove(base + "/MWORK/ALIAS.IDX");
         std::filesystem::create_directory(base + "/MWORK/ALIAS.IDX");
       },
       [] { hostdata::openHostFiles(); }, unusable("ALIAS.IDX")},
      {"user file unusable",
       [&] {
         std::filesystem::remove(base + "/MWORK/USERS.DAT");
         std::filesystem::create_directory(base + "/MWORK/USERS.DAT");
       },
       [] { hostdata::openHostFiles(); }, unusable("USERS.DAT")},
      {"supplement file unusable",
       [&] {
         std::filesystem::remove(base + "/MWORK/USERS.SUP");
         std::filesystem::create_directory(base + "/MWORK/USERS.SUP");
       },
       [] { hostdata::openHostFiles(); }, unusable("USERS.SUP")},
      // The builder's advanced read pointers must never vanish silently:
      // either part of the supplement refused is a failed write.
      {"supplement entries refused", [] {},
       [] {
         hostdata::openHostFiles();
         hostdata::readUserSupplement(2);
         FakeClock clock;
         RecordingLocks locks;
         // Offset 34 is where record 2's conference entries begin; the next case refuses 64, where
         // its file-area bytes begin.
         locks.refuse = [](const RecordingLocks::Region& r) { return r.offset == 34; };
         hostdata::writeUserSupplement(2);
       },
       "\nDisk write error: USERS.SUP\n\n"},
      {"supplement file areas refused", [] {},
       [] {
         hostdata::openHostFiles();
         hostdata::readUserSupplement(2);
         FakeClock clock;
         RecordingLocks locks;
         locks.refuse = [](const RecordingLocks::Region& r) { return r.offset == 64; };
         hostdata::writeUserSupplement(2);
       },
       "\nDisk write error: USERS.SUP\n\n"},
      {"user update past the end", [] {},
       [] {
         hostdata::openHostFiles();
         hostdata::updateUser(5, [](hostdata::UserRecord&) {});
       },
       "\nDisk read error: USERS.DAT\n\n"},
      {"supplement update past the end", [] {},
       [] {
         hostdata::openHostFiles();
         hostdata::updateUserSupplement(5, [](hostdata::UserSupplement&) {});
       },
       "\nDisk read error: USERS.SUP\n\n"},
      {"supplement update refused", [] {},
       [] {
         hostdata::openHostFiles();
         FakeClock clock;
         RecordingLocks locks;
         // The lock is granted only on request LOCK_TRIES + 1, one more than the tries allowed, so
         // the update fails at its read.
         locks.grantOnRequest = hostdata::LOCK_TRIES + 1;
         hostdata::updateUserSupplement(1, [](hostdata::UserSupplement&) {});
       },
       "\nDisk read error: USERS.SUP\n\n"},
      {"too many users",
       [&] { std::filesystem::resize_file(base + "/MWORK/USERS.DAT", 65536ull * 256); },
       [] { hostdata::openHostFiles(); },
       "\nToo many users: USERS.DAT holds 65536 records, an index can number 65535\n\n"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"USERS.IDX", "ALIAS.IDX", "USERS.DAT", "USERS.SUP"}) {
      // A previous case may have left a directory in a table's place, so all four tables are
      // removed and written afresh before each case.
      std::filesystem::remove_all(base + "/MWORK/" + name);
    }
    ASSERT_TRUE(board.write(dir.path()));
    c.prepare();
    // runInChild runs the body in a child process and returns its exit code and printed output.
    auto run = runInChild(c.body);
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_EQ(run.output, c.message) << c.what;
  }
}

TEST(UserFilesLimits, TooManyConferencesForASupplementIsRefused) {
  TempDir dir;
  hostfixture::HostBoard board;
  ASSERT_TRUE(board.write(dir.path()));
  // 6554 conferences at 256 bytes each in MCONF.DAT need 6554 × 10 = 65540 supplement bytes, past
  // 65535.
  std::filesystem::resize_file(dir.file("MWORK/MCONF.DAT"), 6554ull * 256);
  hostdata::setMainDirectory(dir.path());
  auto run = runInChild([] { hostdata::openHostFiles(); });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output,
            "\nToo many conferences (6554) and file areas (0): a USERS.SUP record would pass "
            "65535 bytes\n\n");
}

}  // namespace
