#include "hub/dupe_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostdata/crc32.h"
#include "hostdata/shared_file.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"

namespace hub {
namespace {

DupeTable table;
std::array<std::uint32_t, DupeTable::SLOTS> snapshot{};
std::string tableFile;
// Keys recorded since the load, in order: what a save adds to the file.
std::vector<std::uint32_t> recorded;

// A short file leaves the rest zero; a slot index nobody could have written
// starts the ring again.
void takeFileImage(const std::uint8_t* image, std::size_t length, DupeTable& into) {
  into = DupeTable{};
  std::copy_n(image, std::min(length, DupeTable::SIZE), into.bytes.begin());
  if (into.nextSlot() >= DupeTable::SLOTS) into.setNextSlot(0);
}

bool readImage(std::FILE* file, DupeTable& into) {
  std::array<std::uint8_t, DupeTable::SIZE> image{};
  std::uint64_t length = std::min<std::uint64_t>(platform::streamFileLength(file), image.size());
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  if (length > 0 && hostdata::lockedRead(image.data(), length, 1, file) != 1) return false;
  takeFileImage(image.data(), length, into);
  return true;
}

bool writeImage(const DupeTable& image) {
  return platform::replaceFile(
      tableFile, {reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()});
}

// Opens the table deny-write. Another saver may have renamed a new table into
// place between our open and our sharing check; then we hold the old file and
// must open the name again.
std::FILE* holdTableFile() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::FILE* held = hostdata::openOrCreateShared(tableFile, hostdata::SHARE_DENY_WRITE);
    if (held == nullptr) return nullptr;
    platform::FileIdentity opened;
    platform::FileIdentity named;
    if (platform::streamIdentity(held, opened) && platform::fileIdentity(tableFile, named) &&
        opened.device == named.device && opened.inode == named.inode) {
      return held;
    }
    platform::closeStream(held);
  }
  return nullptr;
}

}  // namespace

void DupeTable::record(std::uint32_t key) {
  std::uint32_t slot = nextSlot() < SLOTS ? nextSlot() : 0;
  setValue(slot, key);
  setNextSlot(slot + 1 == SLOTS ? 0 : slot + 1);
}

bool loadDupeTable(const std::string& fileName) {
  tableFile = fileName;
  recorded.clear();
  table = DupeTable{};
  std::FILE* file = hostdata::openShared(fileName, "rb", hostdata::SHARE_DENY_NONE);
  if (file == nullptr) {
    // Only an account without a table starts empty: a table that exists but
    // cannot be read must not be replaced by an empty one.
    if (platform::fileExists(fileName)) return false;
    return saveDupeTable();
  }
  bool ok = readImage(file, table);
  platform::closeStream(file);
  return ok;
}

bool saveDupeTable() {
  // Holding the table deny-write keeps other savers out from the re-read to
  // the rename, so no two of them start from the same old table.
  std::FILE* held = holdTableFile();
  if (held == nullptr) return false;
  DupeTable merged;
  bool ok = readImage(held, merged);
  if (ok) {
    for (std::uint32_t key : recorded) merged.record(key);
    ok = writeImage(merged);
  }
  platform::closeStream(held);
  if (!ok) return false;
  table = merged;
  recorded.clear();
  return true;
}

void sortDupeSnapshot() {
  for (std::size_t i = 0; i < DupeTable::SLOTS; ++i) snapshot[i] = table.value(i);
  // Shell's method, halving the gap from 2500 down to 1.
  const long count = static_cast<long>(DupeTable::SLOTS);
  for (long gap = count / 2; gap > 0; gap /= 2) {
    for (long i = 0; i + gap < count; ++i) {
      long j = i + gap;
      long k = i;
      while (k >= 0 &&
             snapshot[static_cast<std::size_t>(j)] < snapshot[static_cast<std::size_t>(k)]) {
        std::swap(snapshot[static_cast<std::size_t>(j)], snapshot[static_cast<std::size_t>(k)]);
        j = k;
        k -= gap;
      }
    }
  }
}

int findInSnapshot(std::uint32_t value) {
  int low = 0;
  int high = static_cast<int>(DupeTable::SLOTS) - 1;
  while (high >= low) {
    int middle = (low + high) / 2;
    std::uint32_t probe = snapshot[static_cast<std::size_t>(middle)];
    if (probe <= value) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
    if (probe == value) return middle;
  }
  return -1;
}

bool checkAndRecord(const std::uint8_t* text, std::size_t length) {
  // The covered part ends before the first line that begins with "---": a
  // tear line and what follows it differ between copies of one message.
  std::size_t covered = 0;
  while (covered < length) {
    const std::uint8_t* line = text + covered;
    std::size_t remaining = length - covered;
    if (remaining >= 3 && line[0] == '-' && line[1] == '-' && line[2] == '-') break;
    const void* nul = std::memchr(line, 0, remaining);
    covered =
        nul != nullptr ? covered + (static_cast<const std::uint8_t*>(nul) - line) + 1 : length;
  }
  std::uint32_t key = hostdata::crc32Buffer(text, covered);
  if (findInSnapshot(key) != -1) return true;
  table.record(key);
  recorded.push_back(key);
  return false;
}

const DupeTable& dupeTable() {
  return table;
}

}  // namespace hub
