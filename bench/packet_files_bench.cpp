// Writing MESSAGES.DAT: messages per second and bytes per second through the
// block writer (header, text blocks, header patch), for texts of typical
// sizes. The floor is a plain fwrite of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "builder/packet_files.h"
#include "platform/directories.h"

namespace {

constexpr int MESSAGES_PER_PACKET = 20000;

std::string workDirectory() {
  static const std::string dir = [] {
    std::string made = (std::filesystem::temp_directory_path() / "hub-bench-packet").string();
    std::filesystem::create_directories(made);
    platform::changeDirectory(made);
    return made;
  }();
  return dir;
}

// Lines of 60 characters in the host's stored form, about `length` bytes.
std::string textOf(std::size_t length) {
  std::string text;
  while (text.size() < length) text += std::string(60, 'x') + '\0';
  return text;
}

void writePacket(benchmark::State& state) {
  workDirectory();
  const std::string text = textOf(static_cast<std::size_t>(state.range(0)));
  builder::MessageFields fields;
  fields.date = "12-01-26";
  fields.time = "20:15";
  fields.to = "All";
  fields.from = "Nina Kestrel";
  fields.subject = "Benchmark";
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    std::filesystem::remove("MESSAGES.DAT");
    builder::openMessageFile();
    builder::writeBanner();
    for (int i = 0; i < MESSAGES_PER_PACKET; ++i) {
      fields.number = i + 1;
      builder::writeMessage(fields, reinterpret_cast<const std::uint8_t*>(text.data()),
                            text.size());
    }
    blocks = builder::blockCount();
    if (!builder::closeMessageFile()) state.SkipWithError("write failed");
  }
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * MESSAGES_PER_PACKET, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blocks * 128));
}
BENCHMARK(writePacket)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same bytes written with plain stdio, no blocks or headers.
void plainWriteFloor(benchmark::State& state) {
  workDirectory();
  const std::size_t bytes =
      (static_cast<std::size_t>(state.range(0)) / 128 + 2) * 128 * MESSAGES_PER_PACKET;
  const std::string chunk(65408, 'x');
  for (auto _ : state) {
    std::FILE* out = std::fopen("FLOOR.DAT", "wb");
    for (std::size_t done = 0; done < bytes; done += chunk.size()) {
      std::fwrite(chunk.data(), 1, std::min(chunk.size(), bytes - done), out);
    }
    std::fclose(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(plainWriteFloor)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
