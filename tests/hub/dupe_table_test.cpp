#include "hub/dupe_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using hub::checkAndRecord;
using hub::DupeTable;
using hub::dupeTable;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::vector<std::uint8_t> text(const std::vector<std::string>& lines) {
  std::string stored = hostfixture::storedText(lines);
  return {stored.begin(), stored.end()};
}

bool seen(const std::vector<std::uint8_t>& message) {
  return checkAndRecord(message.data(), message.size());
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DupeTables : public ::testing::Test {
 protected:
  void SetUp() override { file = dir.path() + "/0A1B2C3D.CRC"; }
  // A table whose every slot is written, so the key 0 is not in it.
  void writeFullTable(std::uint32_t nextSlot, std::uint32_t first = 1) {
    DupeTable full;
    full.setNextSlot(nextSlot);
    for (std::size_t i = 0; i < DupeTable::SLOTS; ++i) {
      full.setValue(i, first + static_cast<std::uint32_t>(i));
    }
    hostfixture::writeWholeFile(file, full.bytes.data(), full.bytes.size());
  }
  TempDir dir;
  std::string file;
};

TEST_F(DupeTables, NewAccountGetsAnEmptyTableAtOnce) {
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_EQ(fileBytes(file), std::vector<std::uint8_t>(DupeTable::SIZE, 0));
  hub::sortDupeSnapshot();
  // Nothing covered hashes to 0, which every unwritten slot holds.
  EXPECT_TRUE(seen({}));
  EXPECT_TRUE(seen(text({"--- tear line first", "then text"})));
  EXPECT_FALSE(seen(text({"Hello", "there"})));
}

TEST_F(DupeTables, CoveredTextEndsBeforeTheFirstTearLine) {
  writeFullTable(0);
  ASSERT_TRUE(hub::loadDupeTable(file));
  hub::sortDupeSnapshot();
  std::vector<std::uint8_t> first = text({"Same body", "--- Reader 1.0", "Origin: one"});
  EXPECT_FALSE(seen(first));
  // Recorded, but the snapshot was taken at the load: a second copy in the
  // same run is taken too.
  EXPECT_FALSE(seen(text({"Same body", "--- Other 2.0"})));
  ASSERT_TRUE(hub::saveDupeTable());

  ASSERT_TRUE(hub::loadDupeTable(file));
  hub::sortDupeSnapshot();
  EXPECT_TRUE(seen(text({"Same body", "---"})));
  EXPECT_TRUE(seen(text({"Same body"})));
  // A blank before the dashes is text like any other.
  EXPECT_FALSE(seen(text({"Same body", " --- not a tear line"})));
  EXPECT_EQ(dupeTable().value(0), hostdata::crc32Buffer("Same body", 10));
}

TEST_F(DupeTables, RingWrapsAndTopBitKeysSortUnsigned) {
  writeFullTable(4999, 0x7FFFF000);  // keys on both sides of the top bit
  ASSERT_TRUE(hub::loadDupeTable(file));
  hub::sortDupeSnapshot();
  EXPECT_NE(hub::findInSnapshot(0x7FFFF000), -1);
  EXPECT_NE(hub::findInSnapshot(0x80000000), -1);
  EXPECT_NE(hub::findInSnapshot(0x7FFFF000u + 4999), -1);
  EXPECT_EQ(hub::findInSnapshot(0x7FFFF000u + 5000), -1);
  EXPECT_EQ(hub::findInSnapshot(0), -1);

  EXPECT_FALSE(seen(text({"one"})));
  EXPECT_FALSE(seen(text({"two"})));
  EXPECT_EQ(dupeTable().value(4999), hostdata::crc32Buffer("one", 4));
  EXPECT_EQ(dupeTable().value(0), hostdata::crc32Buffer("two", 4));
  EXPECT_EQ(dupeTable().nextSlot(), 1u);
}

TEST_F(DupeTables, SnapshotIsTheTableSorted) {
  std::mt19937 random(7);
  DupeTable table;
  std::vector<std::uint32_t> keys(DupeTable::SLOTS);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i] = static_cast<std::uint32_t>(random()) | (i % 3 == 0 ? 0x80000000u : 0);
    table.setValue(i, keys[i]);
  }
  hostfixture::writeWholeFile(file, table.bytes.data(), table.bytes.size());
  ASSERT_TRUE(hub::loadDupeTable(file));
  hub::sortDupeSnapshot();
  for (std::uint32_t key : keys) ASSERT_NE(hub::findInSnapshot(key), -1) << key;
}

TEST_F(DupeTables, ShortFileAndStraySlotReadAsZero) {
  std::vector<std::uint8_t> partial(12, 0);
  hostdata::putU32(&partial[0], 70000);  // no such slot
  hostdata::putU32(&partial[4], 0xDEADBEEF);
  hostfixture::writeWholeFile(file, partial.data(), partial.size());
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_EQ(dupeTable().nextSlot(), 0u);
  EXPECT_EQ(dupeTable().value(0), 0xDEADBEEFu);
  EXPECT_EQ(dupeTable().value(2), 0u);
}

TEST_F(DupeTables, UnreadableTableIsNotReplaced) {
  std::filesystem::create_directory(file);  // a name that cannot be read as a table
  EXPECT_FALSE(hub::loadDupeTable(file));
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(DupeTables, SavesOfTwoProcessesKeepEachOthersKeys) {
  writeFullTable(10);
  ASSERT_TRUE(hub::loadDupeTable(file));
  hub::sortDupeSnapshot();
  ASSERT_FALSE(seen(text({"from the door"})));

  // A builder on the same account loads, records and saves meanwhile.
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = hub::loadDupeTable(file);
    hub::sortDupeSnapshot();
    ok = ok && !seen(text({"from the builder"})) && hub::saveDupeTable();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);

  ASSERT_TRUE(hub::saveDupeTable());
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_EQ(dupeTable().value(10), hostdata::crc32Buffer("from the builder", 17));
  EXPECT_EQ(dupeTable().value(11), hostdata::crc32Buffer("from the door", 14));
  EXPECT_EQ(dupeTable().nextSlot(), 12u);
  // No temporary file is left beside the table.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"0A1B2C3D.CRC"});
}

// ---------------------------------------------------------------------------
// The journal
// ---------------------------------------------------------------------------

std::uint32_t keyOf(const std::string& body) {
  const auto stored = text({body});
  return hub::dupeKey(stored.data(), stored.size());
}

// The builder holds the tables of several accounts at once (one account read
// while earlier ones' packets are archived): each looks up and saves its
// own keys only.
TEST_F(DupeTables, SeveralAccountsTablesAreHeldAtOnce) {
  const std::string other = dir.path() + "/4E5F6A7B.CRC";
  writeFullTable(7);
  hub::DupeTableFile first;
  hub::DupeTableFile second;
  ASSERT_TRUE(first.load(file));
  ASSERT_TRUE(second.load(other));
  first.sortSnapshot();
  second.sortSnapshot();
  const auto firstText = text({"for the first account"});
  const auto secondText = text({"for the second account"});
  EXPECT_FALSE(first.checkAndRecord(firstText.data(), firstText.size()));
  EXPECT_FALSE(second.checkAndRecord(secondText.data(), secondText.size()));
  EXPECT_NE(first.findInSnapshot(8), -1);  // the full table's keys
  EXPECT_EQ(second.findInSnapshot(8), -1);
  // Saved in the other order, as archivers may end.
  ASSERT_TRUE(second.save());
  ASSERT_TRUE(first.save());

  hub::DupeTableFile firstAgain;
  hub::DupeTableFile secondAgain;
  ASSERT_TRUE(firstAgain.load(file));
  ASSERT_TRUE(secondAgain.load(other));
  EXPECT_EQ(firstAgain.table().value(7), keyOf("for the first account"));
  EXPECT_EQ(firstAgain.table().nextSlot(), 8u);
  EXPECT_EQ(secondAgain.table().value(0), keyOf("for the second account"));
  EXPECT_EQ(secondAgain.table().nextSlot(), 1u);
}

// A door's post of `body`, journalled from begin to end.
bool post(const std::string& body, long position = 1, std::int32_t number = 1) {
  const hub::JournalledPost posted{keyOf(body), 1, position, number};
  return hub::beginJournalledPost(posted) && hub::endJournalledPost(posted);
}

std::string journalRecord(char kind, std::uint32_t key, long conference, long position,
                          std::int32_t number) {
  std::uint8_t bytes[hub::JOURNAL_RECORD_SIZE] = {};
  bytes[0] = static_cast<std::uint8_t>(kind);
  hostdata::putU32(&bytes[4], key);
  hostdata::putU32(&bytes[8], static_cast<std::uint32_t>(conference));
  hostdata::putU32(&bytes[12], static_cast<std::uint32_t>(position));
  hostdata::putI32(&bytes[16], number);
  hostdata::putU32(&bytes[20], hostdata::crc32Buffer(bytes, 20));
  return {reinterpret_cast<const char*>(bytes), sizeof bytes};
}

bool holds(std::uint32_t key) {
  for (std::size_t i = 0; i < DupeTable::SLOTS; ++i) {
    if (dupeTable().value(i) == key) return true;
  }
  return false;
}

TEST_F(DupeTables, JournalNamesFollowTheTable) {
  EXPECT_EQ(hub::dupeJournalFor("..\\0A1B2C3D.CRC"), "..\\0A1B2C3D.CRJ");
  EXPECT_EQ(hub::dupeJournalFor("/hub/0a1b2c3d.crc"), "/hub/0a1b2c3d.crj");
  EXPECT_EQ(hub::dupeJournalFor("../TABLE"), "../TABLE.CRJ");
}

// A door that dies halfway through an import has saved no table, but every
// posted reply's key is in the journal: the next load knows them all.
TEST_F(DupeTables, PostedKeysSurviveWithoutASaveAndASaveTakesThemIn) {
  writeFullTable(10);
  const std::string journal = hub::dupeJournalFor(file);
  ASSERT_TRUE(hub::loadDupeTable(file));
  const auto before = fileBytes(file);
  ASSERT_TRUE(post("first reply"));
  ASSERT_TRUE(post("second reply", 2, 2));
  EXPECT_EQ(fileBytes(file), before);  // the table itself waits for the save
  EXPECT_EQ(std::filesystem::file_size(journal), 4 * hub::JOURNAL_RECORD_SIZE);

  ASSERT_TRUE(hub::loadDupeTable(file));  // the next import, after a kill
  hub::sortDupeSnapshot();
  EXPECT_NE(hub::findInSnapshot(keyOf("first reply")), -1);
  EXPECT_NE(hub::findInSnapshot(keyOf("second reply")), -1);
  EXPECT_EQ(dupeTable().nextSlot(), 12u);

  ASSERT_TRUE(hub::saveDupeTable());
  EXPECT_EQ(std::filesystem::file_size(journal), 0u);
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_EQ(dupeTable().value(10), keyOf("first reply"));
  EXPECT_EQ(dupeTable().value(11), keyOf("second reply"));
  EXPECT_EQ(dupeTable().nextSlot(), 12u);

  // A save killed between storing the table and emptying the journal: the
  // keys are in both, and the next load adds them once only.
  hostfixture::writeWholeFile(journal, journalRecord('D', keyOf("first reply"), 1, 1, 1).data(),
                              hub::JOURNAL_RECORD_SIZE);
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_EQ(dupeTable().nextSlot(), 12u);
  ASSERT_TRUE(hub::saveDupeTable());
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_EQ(dupeTable().nextSlot(), 12u);
}

// Records a crash or a full disk damaged are passed over, and the next
// record goes after the last whole one.
TEST_F(DupeTables, DamagedJournalRecordsAreIgnored) {
  writeFullTable(0);
  const std::string journal = hub::dupeJournalFor(file);
  std::string bad = journalRecord('D', keyOf("bad check"), 1, 1, 1);
  bad[5] ^= 1;
  std::string unknownKind = journalRecord('X', keyOf("unknown kind"), 1, 1, 1);
  const std::string torn = journalRecord('D', keyOf("torn"), 1, 1, 1).substr(0, 13);
  const std::string bytes = journalRecord('D', keyOf("whole"), 1, 1, 1) + bad + unknownKind +
                            std::string(hub::JOURNAL_RECORD_SIZE, '\0') + torn;
  hostfixture::writeWholeFile(journal, bytes.data(), bytes.size());
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_TRUE(holds(keyOf("whole")));
  for (const char* missing : {"bad check", "unknown kind", "torn"}) {
    EXPECT_FALSE(holds(keyOf(missing))) << missing;
  }
  ASSERT_TRUE(post("after the torn one"));
  EXPECT_EQ(std::filesystem::file_size(journal), 6 * hub::JOURNAL_RECORD_SIZE);
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_TRUE(holds(keyOf("after the torn one")));
}

// A post that began and never ended (the door died, or its end record could
// not be written) counts when the board holds its message: the header at
// its position with its number, over a text of its key.
TEST_F(DupeTables, APostCutOffCountsWhenTheBoardHoldsItsMessage) {
  hostfixture::HostBoard board;
  board.addConference({"General"});
  board.addUser({"Nina Kestrel", "", 20});
  board.addMessage({1, "Nina Kestrel", "All", "One", "12-01-26 20:15", false, false, 0, {"one"}});
  board.addMessage({1, "Nina Kestrel", "All", "Two", "12-01-26 20:15", false, false, 0, {"two"}});
  ASSERT_TRUE(board.write(dir.file("board")));
  hostdata::setMainDirectory(dir.file("board"));

  struct Case {
    const char* what;
    std::string body;  // the text the post was of
    long position;
    std::int32_t number;
    bool counts;
  } cases[] = {
      {"its message is there", "two", 2, 2, true},
      {"another text at its place", "three", 2, 2, false},
      {"another number at its place", "two", 2, 3, false},
      {"its header was never written", "three", 3, 3, false},
  };
  for (const auto& c : cases) {
    writeFullTable(0);
    const std::string bytes = journalRecord('P', keyOf(c.body), 1, c.position, c.number);
    hostfixture::writeWholeFile(hub::dupeJournalFor(file), bytes.data(), bytes.size());
    ASSERT_TRUE(hub::loadDupeTable(file)) << c.what;
    EXPECT_EQ(holds(keyOf(c.body)), c.counts) << c.what;
    // A save settles it: counted keys go into the table, the rest go.
    ASSERT_TRUE(hub::saveDupeTable()) << c.what;
    EXPECT_EQ(std::filesystem::file_size(hub::dupeJournalFor(file)), 0u) << c.what;
    ASSERT_TRUE(hub::loadDupeTable(file));
    EXPECT_EQ(holds(keyOf(c.body)), c.counts) << c.what;
  }
  // With its end record the post counts whatever the board says.
  writeFullTable(0);
  const std::string ended =
      journalRecord('P', keyOf("three"), 1, 3, 3) + journalRecord('D', keyOf("three"), 1, 3, 3);
  hostfixture::writeWholeFile(hub::dupeJournalFor(file), ended.data(), ended.size());
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_TRUE(holds(keyOf("three")));
}

// A builder saving while a door posts into the same account's table: the
// builder's save takes the door's journalled keys in, and the door's later
// save keeps the builder's keys and its own, each once.
TEST_F(DupeTables, ADoorsJournalAndABuildersSaveMeet) {
  writeFullTable(20);
  ASSERT_TRUE(hub::loadDupeTable(file));
  hub::sortDupeSnapshot();
  ASSERT_TRUE(post("door reply one"));

  pid_t pid = fork();
  if (pid == 0) {
    bool ok = hub::loadDupeTable(file);
    hub::sortDupeSnapshot();
    ok = ok && !seen(text({"packed by the builder"})) && hub::saveDupeTable();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::filesystem::file_size(hub::dupeJournalFor(file)), 0u);

  ASSERT_TRUE(post("door reply two", 2, 2));
  ASSERT_TRUE(hub::saveDupeTable());
  ASSERT_TRUE(hub::loadDupeTable(file));
  EXPECT_EQ(dupeTable().value(20), keyOf("door reply one"));
  EXPECT_EQ(dupeTable().value(21), keyOf("packed by the builder"));
  EXPECT_EQ(dupeTable().value(22), keyOf("door reply two"));
  EXPECT_EQ(dupeTable().nextSlot(), 23u);
}

// ---------------------------------------------------------------------------
// The account's import lock
// ---------------------------------------------------------------------------

// One import of an account at a time, between processes: a second one is
// refused, waits the time it is given (on the platform clock) and then has
// it once the first lets go or ends, a kill -9 included. The lock is a byte
// of the journal, which is made for it and keeps no record: the journal's
// own lock and posts go on meanwhile.
TEST_F(DupeTables, OneImportOfAnAccountAtATime) {
  const std::string journal = hub::dupeJournalFor(file);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    hub::AccountImportLock lock;
    const char held = lock.tryTake(journal) ? 'H' : 'F';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'H');
  EXPECT_EQ(fs::file_size(journal), 0u);

  hub::AccountImportLock second;
  EXPECT_FALSE(second.tryTake(journal));
  {
    testing_support::FakeClock clock;
    EXPECT_FALSE(second.take(journal, 3));
    EXPECT_GE(clock.sleptMs(), 3000u);
    EXPECT_LE(clock.sleptMs(), 3500u);
  }
  EXPECT_FALSE(second.held());
  // Another account's lock is its own.
  hub::AccountImportLock otherAccount;
  EXPECT_TRUE(otherAccount.tryTake(dir.path() + "/99999999.CRJ"));
  // The journal's users are not held up by the import lock.
  ASSERT_TRUE(hub::loadDupeTable(file));
  const hub::JournalledPost post{keyOf("posted meanwhile"), 1, 1, 1};
  ASSERT_TRUE(hub::beginJournalledPost(post));
  ASSERT_TRUE(hub::endJournalledPost(post));

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  {
    testing_support::FakeClock clock;
    EXPECT_TRUE(second.take(journal, 3));
    EXPECT_EQ(clock.sleptMs(), 0u);
  }
  EXPECT_TRUE(second.held());
  second.release();
  hub::AccountImportLock third;
  EXPECT_TRUE(third.tryTake(journal));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
