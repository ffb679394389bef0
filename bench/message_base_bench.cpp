// Message-base searches on a conference of 1,000,000 messages, and record
// reads through the locked path. Reports time per search and the number of
// index reads (probes) each one makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "platform/files.h"
#include "tools/host_fixture.h"

namespace {

constexpr std::int32_t MESSAGES = 1000000;

// Counts lock requests, one per record transfer, on top of the real locks.
class CountingLocks : public platform::RegionLocks {
 public:
  bool available() override { return platform::systemRegionLocks().available(); }
  // Counts every request, granted or not, then passes it to the system's locks; unlock and
  // available are not counted.
  bool tryLock(std::FILE* s, std::uint64_t offset, std::uint64_t length) override {
    ++requests;
    return platform::systemRegionLocks().tryLock(s, offset, length);
  }
  void unlock(std::FILE* s, std::uint64_t offset, std::uint64_t length) override {
    platform::systemRegionLocks().unlock(s, offset, length);
  }
  long requests = 0;
};

// A board whose conference 1 has MESSAGES index entries numbered 2, 4, 6, ...
const std::string& board() {
  // The lambda runs once per process, so all four benchmarks share one board and one path.
  static const std::string directory = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "hub-bench-board").string();
    hostfixture::HostBoard host;
    host.addConference({"Big"});
    for (int i = 0; i < 50; ++i) host.addUser({"User " + std::to_string(i)});
    host.write(dir);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(MESSAGES) * hostdata::MessageIndexEntry::SIZE);
    for (std::int32_t i = 1; i <= MESSAGES; ++i) {
      hostdata::MessageIndexEntry entry;
      entry.setNumber(2 * i);
      bytes.append(entry.bytes.begin(), entry.bytes.end());
    }
    // The "wb" mode truncates the file, so it holds exactly these MESSAGES entries after
    // host.write, numbered 2 up to 2,000,000.
    std::FILE* out = std::fopen((dir + "/MWORK/M0001.IDX").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    // Host files are opened once here; the benchmarks below read through them without reopening.
    hostdata::setMainDirectory(dir);
    hostdata::openHostFiles();
    return dir;
  }();
  return directory;
}

template <long (*Search)(std::int32_t)>
void searchBenchmark(benchmark::State& state) {
  board();
  hostdata::openMessageIndex(1);
  CountingLocks counting;
  // The counting locks are installed only for the search loop, and the previous locks are restored
  // after it so the later benchmarks use them.
  platform::RegionLocks* previous = platform::setRegionLocks(&counting);
  std::uint32_t seed = 1;
  long searches = 0;
  for (auto _ : state) {
    seed = seed * 1103515245u + 12345u;
    // Odd numbers fall between entries; even ones hit.
    std::int32_t number = static_cast<std::int32_t>(seed % (2 * MESSAGES)) + 1;
    benchmark::DoNotOptimize(Search(number));
    ++searches;
  }
  platform::setRegionLocks(previous);
  hostdata::closeMessageIndex();
  // Every lock request made during the loop is counted, so this is the average number of index
  // reads per search.
  state.counters["probes/search"] =
      static_cast<double>(counting.requests) / static_cast<double>(searches);
}

void BM_FindMessage(benchmark::State& state) {
  searchBenchmark<hostdata::findMessage>(state);
}
BENCHMARK(BM_FindMessage);

void BM_FindFirstMessageFrom(benchmark::State& state) {
  searchBenchmark<hostdata::findFirstMessageFrom>(state);
}
BENCHMARK(BM_FindFirstMessageFrom);

void BM_LockedUserRecordReads(benchmark::State& state) {
  board();
  long n = 0;
  for (auto _ : state) {
    // Cycles through record numbers 1 to userCount(), which start at 1.
    hostdata::readUser(n % hostdata::userCount() + 1);
    ++n;
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_LockedUserRecordReads);

void BM_LockedIndexEntryReads(benchmark::State& state) {
  board();
  hostdata::openMessageIndex(1);
  long n = 0;
  for (auto _ : state) {
    // Because 7919 and 1,000,000 share no factor, the stride reaches every entry before it
    // repeats: n = 1 reads entry 7920 and n = 2 reads 15839.
    hostdata::readMessageIndex(n * 7919 % MESSAGES + 1);
    ++n;
  }
  hostdata::closeMessageIndex();
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_LockedIndexEntryReads);

}  // namespace
