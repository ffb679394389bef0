#include "hub/dupe_table.h"

#include <gtest/gtest.h>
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
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using hub::checkAndRecord;
using hub::DupeTable;
using hub::dupeTable;
using testing_support::TempDir;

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

}  // namespace
