/*
 * Tests for hostdata's fixed-size record tables: the 256-byte system record, 256-byte conference
 * records and 1280-byte file-area records, read from files below the main directory given to
 * setMainDirectory. The records are filled with pseudo-random bytes, so a read, change and write
 * must carry every byte it does not name through unchanged. Update calls read a record, apply a
 * change and write it back. They are checked against held system data and the lock regions they
 * request. Failing calls run in a child process, where they must print their message and exit with
 * code 1.
 */
#include "hostdata/system_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostdata/shared_file.h"
#include "support/fake_clock.h"
#include "support/recording_locks.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using testing_support::FakeClock;
using testing_support::RecordingLocks;
using testing_support::runInChild;
using testing_support::TempDir;

// Bytes that no field names: a record full of them shows whether a
// read-change-write carries them through.
std::string noise(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (auto& b : bytes) {
    // Each step advances a linear congruential state, and each byte takes bits 16 to 23 of it.
    // Different seeds therefore give different records, and the same seed always gives the same
    // one.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<char>(seed >> 16);
  }
  return bytes;
}

TEST(SystemTables, ReadChangeWriteTouchesOnlyTheNamedField) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("MWORK"));
  const std::string system = noise(256, 1);
  // Three whole 256-byte records plus 100 trailing bytes; countConferences reports 3 below, so the
  // partial tail is not counted as a record.
  const std::string conferences = noise(3 * 256 + 100, 2);  // a partial record at the end
  const std::string areas = noise(2 * 1280, 3);
  dir.write("SYSDAT1.DAT", system);
  dir.write("MWORK/MCONF.DAT", conferences);
  dir.write("MWORK/FAREA.DAT", areas);
  hostdata::setMainDirectory(dir.path());

  hostdata::readSystemData();
  auto& data = hostdata::currentSystemData();
  data.setPostedCount(static_cast<std::uint16_t>(data.postedCount() + 1));
  hostdata::writeSystemData();
  std::string expected = system;
  std::string after = dir.read("SYSDAT1.DAT");
  // The posted count is a little-endian 16-bit field at bytes 99 and 100; every other byte must
  // come back exactly as it was read.
  expected[99] = after[99];
  expected[100] = after[100];
  EXPECT_EQ(after, expected);
  // The cast keeps the expected value in 16 bits, so a stored 65535 would be expected back as 0,
  // just as the field wraps.
  EXPECT_EQ(hostdata::getU16(reinterpret_cast<const std::uint8_t*>(after.data()) + 99),
            static_cast<std::uint16_t>(
                hostdata::getU16(reinterpret_cast<const std::uint8_t*>(system.data()) + 99) + 1));

  hostdata::openConferences();
  EXPECT_EQ(hostdata::countConferences(), 3);
  // Records are numbered from 1, so conference 2 is the record starting at byte 256; its
  // high-message field is the 4 bytes from 256 + 102.
  hostdata::readConference(2);
  auto& conference = hostdata::currentConference();
  conference.setHighMessage(conference.highMessage() + 1);
  EXPECT_EQ(hostdata::writeConference(2), 1u);
  hostdata::closeConferences();
  after = dir.read("MWORK/MCONF.DAT");
  expected = conferences;
  for (int i = 256 + 102; i < 256 + 106; ++i) expected[i] = after[i];
  EXPECT_EQ(after, expected);
  EXPECT_NE(after.substr(256 + 102, 4), conferences.substr(256 + 102, 4));

  hostdata::openFileAreas();
  EXPECT_EQ(hostdata::countFileAreas(), 2);
  // Reading area 2 and writing it as area 1 copies the second 1280-byte record over the first, so
  // the file ends up holding that record twice.
  hostdata::readFileArea(2);
  EXPECT_EQ(hostdata::writeFileArea(1), 1u);
  hostdata::closeFileAreas();
  EXPECT_EQ(dir.read("MWORK/FAREA.DAT"), areas.substr(1280) + areas.substr(1280));
}

TEST(SystemTables, UpdatesChangeOnlyTheirFieldAndKeepTheRecordAsWritten) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("MWORK"));
  const std::string system = noise(256, 4);
  const std::string conferences = noise(2 * 256, 5);
  dir.write("SYSDAT1.DAT", system);
  dir.write("MWORK/MCONF.DAT", conferences);
  hostdata::setMainDirectory(dir.path());

  // Setting 7 must store bytes 7 and 0 at 99 and 100 and leave the rest of the record as it was on
  // disk.
  hostdata::updateSystemData([](hostdata::SystemData& data) { data.setPostedCount(7); });
  EXPECT_EQ(hostdata::currentSystemData().postedCount(), 7);
  std::string expected = system;
  expected[99] = 7;
  expected[100] = 0;
  EXPECT_EQ(dir.read("SYSDAT1.DAT"), expected);

  hostdata::openConferences();
  hostdata::updateConference(2, [](hostdata::ConferenceRecord& c) { c.setHighMessage(500); });
  EXPECT_EQ(hostdata::currentConference().highMessage(), 500);
  hostdata::closeConferences();
  expected = conferences;
  // 500 is 0x1F4, stored little-endian over the 4 bytes as F4 01 00 00.
  const char high[] = {'\xF4', '\x01', 0, 0};
  expected.replace(256 + 102, 4, high, 4);
  EXPECT_EQ(dir.read("MWORK/MCONF.DAT"), expected);
}

TEST(SystemTables, HeldSystemDataSeesOtherWritersAndLocksEachCall) {
  TempDir dir;
  dir.write("SYSDAT1.DAT", noise(256, 6));
  hostdata::setMainDirectory(dir.path());
  RecordingLocks locks;
  // Even with the system data held, each update rereads the record under one lock on region {0,
  // 256}. A count written by another node between calls is therefore built on, not overwritten.
  hostdata::holdSystemData();
  for (std::uint16_t round = 1; round <= 3; ++round) {
    // Another node stores its own count between our calls.
    std::string record = dir.read("SYSDAT1.DAT");
    record[99] = static_cast<char>(10 * round);
    record[100] = 0;
    dir.write("SYSDAT1.DAT", record);
    const std::size_t before = locks.requests.size();
    hostdata::updateSystemData([](hostdata::SystemData& data) {
      data.setPostedCount(static_cast<std::uint16_t>(data.postedCount() + 1));
    });
    // Round 1 stores 10 and the update makes it 11; round 3 ends at 31, which the plain read after
    // the loop sees too.
    EXPECT_EQ(hostdata::currentSystemData().postedCount(), 10 * round + 1);
    EXPECT_EQ(locks.requests.size(), before + 1);
    EXPECT_EQ(locks.requests.back(), (RecordingLocks::Region{0, 256}));
  }
  hostdata::readSystemData();
  EXPECT_EQ(hostdata::currentSystemData().postedCount(), 31);
  hostdata::releaseSystemData();
  // Released: each call opens the file again, and a file that is gone is
  // missed at once.
  std::filesystem::remove(dir.file("SYSDAT1.DAT"));
  // Run in a child so the exit with code 1 ends only the child; its exit code and printed output
  // come back for checking.
  auto run = runInChild([] { hostdata::readSystemData(); });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "\nUnable to open: SYSDAT1.DAT\n\n" + dir.file("SYSDAT1.DAT") +
                            " not found: the board's main directory may be wrong.\n");
}

TEST(SystemTables, PostedCountWrapsAndFieldsDecode) {
  hostdata::SystemData data;
  // 65535 plus one wraps through the 16-bit cast to 0.
  data.setPostedCount(65535);
  data.setPostedCount(static_cast<std::uint16_t>(data.postedCount() + 1));
  EXPECT_EQ(data.postedCount(), 0);
  // The security field is a signed little-endian 16-bit value at bytes 111 and 112, so -5 is
  // stored as FB FF.
  data.setPrivateReadSecurity(-5);
  EXPECT_EQ(data.privateReadSecurity(), -5);
  EXPECT_EQ(data.bytes[111], 0xFB);
  EXPECT_EQ(data.bytes[112], 0xFF);

  hostdata::ConferenceRecord conference;
  conference.setName(std::string(60, 'n'));  // cut to the field, NUL kept
  EXPECT_EQ(conference.name(), std::string(40, 'n'));
  EXPECT_EQ(conference.bytes[60], 0);
}

// The board's own tables are never made by the hub: the start-up that finds
// one missing ends with the table's message and a line naming the file, and
// leaves the board as it was. (Only a conference's message-base files are
// made when missing.)
TEST(SystemTables, AMissingBoardTableEndsTheStartUpAndIsNeverCreated) {
  TempDir dir;
  // The fixture collects a system record, one conference, one file area and one user, and write
  // lays every table out below a main directory.
  hostfixture::HostBoard board;
  board.system.setAliasesEnabled(1);
  board.addConference({"General"});
  board.addFileAreas(1);
  board.addUser({"Sysop", "Root", 110});
  const struct {
    const char* file;  // below the main directory
    const char* table;
  } cases[] = {
      {"SYSDAT1.DAT", "SYSDAT1.DAT"},   {"MWORK/MCONF.DAT", "MCONF.DAT"},
      {"MWORK/FAREA.DAT", "FAREA.DAT"}, {"MWORK/USERS.DAT", "USERS.DAT"},
      {"MWORK/USERS.IDX", "USERS.IDX"}, {"MWORK/ALIAS.IDX", "ALIAS.IDX"},
      {"MWORK/USERS.SUP", "USERS.SUP"},
  };
  for (const auto& c : cases) {
    const std::string main = dir.file("board");
    // Each case starts from a freshly written board, so only the one table named by the case is
    // missing.
    std::filesystem::remove_all(main);
    ASSERT_TRUE(board.write(main));
    std::filesystem::remove(main + "/" + c.file);
    auto run = runInChild([&main] {
      hostdata::setMainDirectory(main);
      hostdata::openHostFiles();
    });
    EXPECT_EQ(run.exitCode, 1) << c.file;
    EXPECT_EQ(run.output, std::string("\nUnable to open: ") + c.table + "\n\n" + main + "/" +
                              c.file + " not found: the board's main directory may be wrong.\n")
        << c.file;
    EXPECT_FALSE(std::filesystem::exists(main + "/" + c.file)) << c.file;
  }

  // A main directory that is not there at all (a share not mounted) is
  // found out at the first table, and nothing is made below it.
  const std::string absent = dir.file("unmounted");
  auto run = runInChild([&absent] {
    hostdata::setMainDirectory(absent);
    hostdata::openHostFiles();
  });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "\nUnable to open: SYSDAT1.DAT\n\n" + absent +
                            "/SYSDAT1.DAT not found: the board's main directory may be wrong.\n");
  EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(SystemTables, FailuresPrintTheirMessageAndExitWithOne) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("MWORK"));
  // 255 bytes is one short of the 256-byte system record, which must give a read error rather than
  // a partial record.
  dir.write("SYSDAT1.DAT", std::string(255, 'x'));  // one byte short
  // One conference record and one file-area record, so conference 2 and file area 5 lie past the
  // end.
  dir.write("MWORK/MCONF.DAT", std::string(256, 'c'));
  dir.write("MWORK/FAREA.DAT", std::string(1280, 'f'));
  hostdata::setMainDirectory(dir.path());

  struct Case {
    const char* what;
    std::function<void()> body;
    std::string message;
  } cases[] = {
      {"short system data", [] { hostdata::readSystemData(); },
       "\nDisk read error: SYSDAT1.DAT\n\n"},
      {"conference past the end",
       [] {
         hostdata::openConferences();
         hostdata::readConference(2);
       },
       "\nDisk read error: MCONF.DAT\n\n"},
      {"conference 0",
       [] {
         hostdata::openConferences();
         // Record numbers count from 1, so record 0 has no place in the file and the write reports
         // an error.
         hostdata::writeConference(0);
       },
       "\nDisk write error: MCONF.DAT\n\n"},
      {"file area past the end",
       [] {
         hostdata::openFileAreas();
         hostdata::readFileArea(5);
       },
       "\nDisk read error: FAREA.DAT\n\n"},
      {"file area 0",
       [] {
         hostdata::openFileAreas();
         hostdata::writeFileArea(0);
       },
       "\nDisk write error: FAREA.DAT\n\n"},
      {"conference update past the end",
       [] {
         hostdata::openConferences();
         hostdata::updateConference(2, [](hostdata::ConferenceRecord&) {});
       },
       "\nDisk read error: MCONF.DAT\n\n"},
      {"short system data updated",
       [] { hostdata::updateSystemData([](hostdata::SystemData&) {}); },
       "\nDisk read error: SYSDAT1.DAT\n\n"},
      // A record the lock never lets through has not been stored.
      {"conference write refused",
       [] {
         FakeClock clock;
         RecordingLocks locks;
         // The locks grant only request LOCK_TRIES + 1, more requests than the writer makes, so
         // the lock never comes through and nothing is stored.
         locks.grantOnRequest = hostdata::LOCK_TRIES + 1;
         hostdata::openConferences();
         hostdata::writeConference(1);
       },
       "\nDisk write error: MCONF.DAT\n\n"},
      {"file area write refused",
       [] {
         FakeClock clock;
         RecordingLocks locks;
         locks.grantOnRequest = hostdata::LOCK_TRIES + 1;
         hostdata::openFileAreas();
         hostdata::writeFileArea(1);
       },
       "\nDisk write error: FAREA.DAT\n\n"},
      {"conference file in a directory that is not there",
       [&dir] {
         // A main directory that does not exist makes the open fail with the not-found line,
         // naming the full path below MWORK.
         hostdata::setMainDirectory(dir.file("NOSUCH"));
         hostdata::openConferences();
       },
       "\nUnable to open: MCONF.DAT\n\n" + dir.file("NOSUCH/MWORK/MCONF.DAT") +
           " not found: the board's main directory may be wrong.\n"},
      {"file-area file in a directory that is not there",
       [&dir] {
         hostdata::setMainDirectory(dir.file("NOSUCH"));
         hostdata::openFileAreas();
       },
       "\nUnable to open: FAREA.DAT\n\n" + dir.file("NOSUCH/MWORK/FAREA.DAT") +
           " not found: the board's main directory may be wrong.\n"},
  };
  for (const auto& c : cases) {
    // Each case gets its own child, so the main directory and open tables left by one case do not
    // carry into the next.
    auto run = runInChild(c.body);
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_EQ(run.output, c.message) << c.what;
  }
}

}  // namespace
