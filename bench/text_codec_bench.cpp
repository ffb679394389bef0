/*
 * Measures the throughput of hostdata's compressText and expandText against the test reference
 * codec, on a generated message-like corpus that corpus() builds once and every benchmark then
 * shares. Each codec runs over the corpus in two ways: as separate messages, which times many
 * short calls, and as one concatenated text. The codec benchmarks reuse one heap-allocated
 * CodecWorkArea and one preallocated output buffer across iterations, so the timed loop holds only
 * the coding itself. Every benchmark reports uncompressed bytes per iteration, so compress and
 * expand rates compare directly.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hostdata/text_codec.h"
#include "tests/hostdata/text_codec_reference.h"
#include "tests/support/message_text.h"

namespace hostdata {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 3 << 20 is 3,145,728 bytes, handed to the generator when the corpus is built.
constexpr std::size_t CORPUS_BYTES = 3 << 20;

// Message-like text, once as separate messages and once as one long text,
// each with its compressed form.
struct Corpus {
  std::vector<Bytes> messages;
  std::vector<Bytes> compressedMessages;
  // Sum of all message sizes, which always equals whole.size() because whole is their
  // concatenation; the per-message benchmarks report it as bytes processed.
  std::size_t messageBytes = 0;
  Bytes whole;
  Bytes compressedWhole;
};

// The buffer is sized with compressedBound, then cut to the length compressText returns, so the
// stream holds only compressed bytes.
Bytes compressOnce(CodecWorkArea& work, const Bytes& text) {
  Bytes stream(compressedBound(text.size()));
  stream.resize(compressText(work, text.data(), text.size(), stream.data(), stream.size()));
  return stream;
}

const Corpus& corpus() {
  // The function-local static is built on the first call, and every benchmark calls corpus()
  // before its timed loop, so setup never falls inside a measurement.
  static const Corpus instance = [] {
    Corpus c;
    MessageTextGenerator generator(2024);
    c.messages = generator.messages(CORPUS_BYTES, 300, 4000);
    // One work area, allocated once, serves every compressOnce call below.
    auto work = std::make_unique<CodecWorkArea>();
    for (const Bytes& message : c.messages) {
      c.messageBytes += message.size();
      c.compressedMessages.push_back(compressOnce(*work, message));
      c.whole.insert(c.whole.end(), message.begin(), message.end());
    }
    // whole is compressed as one stream, not as the per-message streams joined together.
    c.compressedWhole = compressOnce(*work, c.whole);
    return c;
  }();
  return instance;
}

void compressMessages(benchmark::State& state) {
  const Corpus& c = corpus();
  auto work = std::make_unique<CodecWorkArea>();
  // One shared output buffer of compressedBound(16 << 10) takes every message's output;
  // DoNotOptimize keeps only the returned length alive.
  Bytes stream(compressedBound(16 << 10));
  for (auto _ : state) {
    for (const Bytes& message : c.messages) {
      benchmark::DoNotOptimize(
          compressText(*work, message.data(), message.size(), stream.data(), stream.size()));
    }
  }
  // Counts uncompressed input, as the expand benchmarks do, so rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.messageBytes));
}

void expandMessages(benchmark::State& state) {
  const Corpus& c = corpus();
  auto work = std::make_unique<CodecWorkArea>();
  // text.size(), here 16 << 10 bytes, is the capacity each expandText call is given.
  Bytes text(16 << 10);
  for (auto _ : state) {
    for (const Bytes& stream : c.compressedMessages) {
      benchmark::DoNotOptimize(
          expandText(*work, stream.data(), stream.size(), text.data(), text.size()));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.messageBytes));
}

void compressWhole(benchmark::State& state) {
  const Corpus& c = corpus();
  auto work = std::make_unique<CodecWorkArea>();
  Bytes stream(compressedBound(c.whole.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        compressText(*work, c.whole.data(), c.whole.size(), stream.data(), stream.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.whole.size()));
}

void expandWhole(benchmark::State& state) {
  const Corpus& c = corpus();
  auto work = std::make_unique<CodecWorkArea>();
  // The capacity is exactly the known expanded length of whole.
  Bytes text(c.whole.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(expandText(*work, c.compressedWhole.data(), c.compressedWhole.size(),
                                        text.data(), text.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.whole.size()));
}

void referenceCompressMessages(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const Bytes& message : c.messages) {
      benchmark::DoNotOptimize(referenceCompress(message.data(), message.size()));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.messageBytes));
}

void referenceExpandMessages(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const Bytes& stream : c.compressedMessages) {
      // Passes the same 16 << 10 that expandMessages gives expandText as its buffer size.
      benchmark::DoNotOptimize(referenceExpand(stream.data(), stream.size(), 16 << 10));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.messageBytes));
}

void referenceCompressWhole(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    benchmark::DoNotOptimize(referenceCompress(c.whole.data(), c.whole.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.whole.size()));
}

void referenceExpandWhole(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        referenceExpand(c.compressedWhole.data(), c.compressedWhole.size(), c.whole.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.whole.size()));
}

// Each codec benchmark is registered beside its reference counterpart, with times reported in
// milliseconds.
BENCHMARK(compressMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(referenceCompressMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(expandMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(referenceExpandMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(compressWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(referenceCompressWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(expandWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(referenceExpandWhole)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hostdata
