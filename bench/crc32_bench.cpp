// CRC-32 throughput: over a large buffer (the duplicate test hashes whole
// message texts) and over short names (index keys).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostdata/crc32.h"

namespace {

// Fills a buffer of range(0) bytes (4 MiB, from Arg(4 << 20)) from a fixed-seed linear
// congruential generator, so every run hashes the same bytes; only the crc32Buffer call is inside
// the timed loop.
void BM_Crc32Buffer(benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
  std::uint32_t seed = 12345;
  for (auto& byte : data) {
    seed = seed * 1103515245u + 12345u;
    // Keeps bits 16 to 23 of the state, since the low bits of this generator repeat with short
    // periods.
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(hostdata::crc32Buffer(data.data(), data.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Buffer)->Arg(4 << 20);

void BM_Crc32Names(benchmark::State& state) {
  std::vector<std::string> names;
  // Multiplying by 7919 gives names of different lengths, e.g. i = 0 gives "Caller Number 0" and i
  // = 2 gives "Caller Number 15838".
  for (int i = 0; i < 1000; ++i) names.push_back("Caller Number " + std::to_string(i * 7919));
  std::int64_t bytes = 0;
  for (const auto& name : names) bytes += static_cast<std::int64_t>(name.size());
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(hostdata::crc32String(name.c_str()));
  }
  // Bytes are summed once, outside the timed loop; each iteration hashes all 1,000 names.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_Crc32Names);

}  // namespace
