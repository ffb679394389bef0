// Whole-program timings of `hubtool compress` and `hubtool expand` on an 8 MB
// file of message text, beside a plain program doing the same job with the
// literal transcription of the codec (read the file, code it, write the
// result). Build in Release to compare. The machine may be busy with other
// work, so the hubtool runs also report the processor time the program used
// (cpu_ms, user and system), to set beside the plain program's CPU column.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostdata/text_codec_reference.h"
#include "tests/support/message_text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t FILE_BYTES = 8 << 20;

Bytes readAll(const std::string& path) {
  Bytes bytes;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  bytes.resize(static_cast<std::size_t>(std::filesystem::file_size(path)));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  return bytes;
}

void writeAll(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

struct Files {
  std::string directory;
  std::string text;    // 8 MB of messages
  std::string packed;  // its compressed form
  std::string out;
};

const Files& files() {
  static const Files instance = [] {
    Files f;
    f.directory = (std::filesystem::temp_directory_path() / "hub-bench-codec").string();
    std::filesystem::create_directories(f.directory);
    f.text = f.directory + "/TEXT.DAT";
    f.packed = f.directory + "/TEXT.LZS";
    f.out = f.directory + "/OUT.DAT";
    hostdata::MessageTextGenerator generator(8);
    Bytes text = generator.text(FILE_BYTES);
    writeAll(f.text, text);
    writeAll(f.packed, hostdata::referenceCompress(text.data(), text.size()));
    return f;
  }();
  return instance;
}

double childCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void runHubtool(benchmark::State& state, const char* command, const std::string& in) {
  const Files& f = files();
  // exec, so that the shell's own time is not counted as hubtool's.
  const std::string line =
      std::string("exec '") + HUBTOOL_PATH + "' " + command + " '" + in + "' '" + f.out + "'";
  const double before = childCpuMs();
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) state.SkipWithError("hubtool failed");
  }
  state.counters["cpu_ms"] = (childCpuMs() - before) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}

void hubtoolCompress(benchmark::State& state) {
  runHubtool(state, "compress", files().text);
}

void hubtoolExpand(benchmark::State& state) {
  runHubtool(state, "expand", files().packed);
}

void plainCompress(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    Bytes text = readAll(f.text);
    writeAll(f.out, hostdata::referenceCompress(text.data(), text.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}

void plainExpand(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    Bytes packed = readAll(f.packed);
    writeAll(f.out, hostdata::referenceExpand(packed.data(), packed.size(), SIZE_MAX));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}

BENCHMARK(hubtoolCompress)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(plainCompress)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(hubtoolExpand)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(plainExpand)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
