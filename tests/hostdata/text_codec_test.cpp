/*
 * Holds the fast text codec to the slow reference byte for byte, and checks that every stream it
 * makes expands back to its input. Texts come from the message generator, from seeded random bytes
 * and from hand-built streams. StreamBuilder writes tokens directly and matchesIn reads them back,
 * so tests can feed streams no compressor emits and can see which matches a stream uses. The
 * fixture owns one work area that every compress and expand call in a test shares, and the reuse
 * test depends on that. Further tests cover truncated streams, random streams, small capacities
 * and undersized destinations.
 */
#include "hostdata/text_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/hostdata/text_codec_reference.h"
#include "tests/support/message_text.h"

namespace hostdata {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Keeps the low 8 bits of each value the generator yields for this seed.
Bytes randomBytes(std::uint64_t seed, std::size_t length) {
  MessageTextGenerator random(seed);
  Bytes bytes(length);
  for (std::uint8_t& byte : bytes) {
    byte = static_cast<std::uint8_t>(random.next());
  }
  return bytes;
}

// Appends the number in decimal, for example label("seed ", 100) gives "seed 100", for trace
// messages and case names.
std::string label(std::string_view text, std::size_t number) {
  std::string result(text);
  result += std::to_string(number);
  return result;
}

// length must not exceed bytes.size(), because the iterator arithmetic is unchecked.
Bytes prefixOf(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Writes tokens the way the compressor does, for streams no compressor makes.
class StreamBuilder {
 public:
  // A literal is a 1 flag bit followed by the byte, so 'a' becomes 0x100 | 0x61, written as the 9
  // bits 1 0110 0001.
  StreamBuilder& literal(std::uint8_t byte) { return put(0x100u | byte, 9); }
  // A match is a 0 flag, a 10-bit position and length minus 2 in 4 bits, 15 bits in all. Position
  // must be 1 to 1023 and length 2 to 17, or the bits spill into the flag or the position field.
  StreamBuilder& match(unsigned position, unsigned length) {
    return put((position << 4) | (length - 2), 15);
  }
  // Appends the end token, which is 11 zero bits (a 0 flag and position 0). It then shifts the
  // partial byte to the top, so the unused low bits become zero padding.
  Bytes finish() {
    put(0, 11);
    if (used_ > 0) {
      bytes_.push_back(static_cast<std::uint8_t>(pending_ << (8 - used_)));
    }
    return bytes_;
  }

 private:
  // Emits the low count bits of value, most significant first, and flushes each full byte.
  // pending_ holds the used_ bits that are not yet flushed.
  StreamBuilder& put(unsigned value, unsigned count) {
    for (unsigned bit = count; bit-- > 0;) {
      pending_ = (pending_ << 1) | ((value >> bit) & 1);
      if (++used_ == 8) {
        bytes_.push_back(static_cast<std::uint8_t>(pending_));
        pending_ = 0;
        used_ = 0;
      }
    }
    return *this;
  }

  Bytes bytes_;
  unsigned pending_ = 0;
  unsigned used_ = 0;
};

// One match token as read from a stream; length is already the decoded length, 2 more than the
// 4-bit field.
struct Match {
  unsigned position;
  unsigned length;
};

// Reads the tokens of a complete stream. `cleanEnd` tells whether the end
// token was found and only zero padding follows it within its last byte.
std::vector<Match> matchesIn(const Bytes& stream, bool& cleanEnd) {
  // bit counts the bits consumed, taking each byte from its most significant bit down.
  std::size_t bit = 0;
  auto take = [&](unsigned count) {
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i, ++bit) {
      value = (value << 1) | ((stream[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
  };
  std::vector<Match> matches;
  cleanEnd = false;
  // An end token needs 11 bits. When fewer remain the scan stops, and cleanEnd stays false.
  while (bit + 11 <= stream.size() * 8) {
    if (take(1) == 1) {
      take(8);
      continue;
    }
    const unsigned position = take(10);
    // Position 0 is the end token, so no match can ever start there.
    if (position == 0) {
      // The end is clean when the byte holding the token's last bit is the stream's last byte and
      // its remaining bits are zero. For "abc", bit is 38 after the token: (38 + 7) / 8 = 5 bytes,
      // and the mask on the last byte is 0x03.
      cleanEnd = (bit + 7) / 8 == stream.size() &&
                 (bit % 8 == 0 || (stream.back() & ((1u << (8 - bit % 8)) - 1)) == 0);
      break;
    }
    matches.push_back({position, take(4) + 2});
  }
  return matches;
}

class TextCodecTest : public ::testing::Test {
 protected:
  // Sizes the destination with compressedBound. compressText reports the full stream length even
  // when that exceeds the destination, as the last test shows, so the length is checked and
  // clipped before the resize.
  Bytes compress(const Bytes& text) {
    Bytes stream(compressedBound(text.size()));
    const std::size_t length =
        compressText(*work_, text.data(), text.size(), stream.data(), stream.size());
    EXPECT_LE(length, stream.size());
    stream.resize(std::min(length, stream.size()));
    return stream;
  }

  // `capacity` is the exact size of the heap buffer handed over, so the
  // sanitizers see any write past it.
  Bytes expand(const Bytes& stream, std::size_t capacity) {
    Bytes text(capacity);
    const std::size_t length =
        expandText(*work_, stream.data(), stream.size(), text.data(), text.size());
    EXPECT_LE(length, capacity);
    text.resize(std::min(length, capacity));
    return text;
  }

  // Heap-allocated once per test and passed to every call. ReusedWorkAreaGivesTheSameBytes checks
  // that earlier calls leave nothing in it that changes later results.
  std::unique_ptr<CodecWorkArea> work_ = std::make_unique<CodecWorkArea>();
};

TEST_F(TextCodecTest, KnownVectors) {
  struct Case {
    std::string text;
    Bytes stream;
  };
  // The empty text is the end token alone: 11 bits padded to 2 bytes. "abc" is 3 × 9 + 11 = 38
  // bits in 5 bytes; its first byte, 0xB0, is the flag and the top 7 bits of 0x61. Twenty 'a' take
  // 9 + 15 + 15 + 11 = 50 bits, or 7 bytes.
  const std::vector<Case> cases = {
      {"", {0x00, 0x00}},
      {"abc", {0xB0, 0xD8, 0xAC, 0x60, 0x00}},
      // A literal, a 17-byte match at position 1 overlapping its own output,
      // then a 2-byte match at position 18: the later of two equal nodes wins.
      {std::string(20, 'a'), {0xB0, 0x80, 0x1F, 0x02, 0x40, 0x00, 0x00}},
  };
  // Each case is checked four ways. Both compressors must give the stream, and both expanders must
  // return the text into a capacity of exactly its length.
  for (const Case& c : cases) {
    SCOPED_TRACE(label("text length ", c.text.size()));
    const Bytes text = bytesOf(c.text);
    EXPECT_EQ(compress(text), c.stream);
    EXPECT_EQ(referenceCompress(text.data(), text.size()), c.stream);
    EXPECT_EQ(expand(c.stream, text.size()), text);
    EXPECT_EQ(referenceExpand(c.stream.data(), c.stream.size(), text.size()), text);
  }
}

TEST_F(TextCodecTest, TextWithoutRepeatsNeedsExactlyTheBound) {
  // Bytes 1, 2, 3, ...: no pair occurs twice, nor in the initial zero window,
  // so every byte is a 9-bit literal.
  for (std::size_t length : {0, 1, 2, 7, 8, 100, 255}) {
    Bytes text(length);
    for (std::size_t i = 0; i < length; ++i) {
      text[i] = static_cast<std::uint8_t>(i + 1);
    }
    // For length 8: 72 literal bits plus 11 end bits make 83, which rounds up to 11 bytes.
    EXPECT_EQ(compressedBound(length), (9 * length + 11 + 7) / 8);
    EXPECT_EQ(compress(text).size(), compressedBound(length)) << length;
  }
}

// The fast compressor must give the reference's bytes for every text; these
// are chosen to reach the different paths of the match tree.
TEST_F(TextCodecTest, MatchesReferenceAndRoundTrips) {
  struct Case {
    std::string name;
    Bytes text;
  };
  std::vector<Case> cases;
  for (std::size_t length : {1, 17, 18, 1007, 1008, 1024, 1025, 2100, 5000, 40000, 70000}) {
    // The length doubles as the generator seed, so each length gets a different text.
    cases.push_back({label("message text ", length), MessageTextGenerator(length).text(length)});
  }
  // Long texts pass position 0 many times; some of them have node 0's parent
  // field cut a subtree off the tree.
  for (std::uint64_t seed = 100; seed < 112; ++seed) {
    cases.push_back({label("message text seed ", seed), MessageTextGenerator(seed).text(40000)});
  }
  cases.push_back({"random bytes", randomBytes(1, 20000)});
  cases.push_back({"zeros, like the initial window", Bytes(5000, 0)});
  cases.push_back({"one letter", Bytes(5000, 'a')});
  {
    // Both texts draw from one generator seeded 2, so the two-letter text depends on how many
    // values the runs consumed.
    MessageTextGenerator random(2);
    Bytes runs;
    while (runs.size() < 30000) {
      const std::size_t length = 1 + random.below(40);
      runs.insert(runs.end(), length, static_cast<std::uint8_t>('a' + random.below(3)));
    }
    cases.push_back({"runs", runs});
    Bytes twoLetters(30000);
    for (std::uint8_t& byte : twoLetters) {
      byte = static_cast<std::uint8_t>('a' + random.below(2));
    }
    cases.push_back({"two letters", twoLetters});
  }

  int changedByNodeZero = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reference = referenceCompress(c.text.data(), c.text.size());
    const Bytes stream = compress(c.text);
    EXPECT_EQ(stream, reference);
    EXPECT_EQ(expand(stream, c.text.size()), c.text);
    EXPECT_EQ(referenceExpand(stream.data(), stream.size(), c.text.size()), c.text);
    // Compresses again with node 0 not treated as ordinary. A different stream shows that this
    // text reaches the node-0 path.
    if (referenceCompress(c.text.data(), c.text.size(), {.nodeZeroIsOrdinary = false}) !=
        reference) {
      ++changedByNodeZero;
    }
  }
  // Otherwise the comparison above would not show that node 0 is handled.
  EXPECT_GT(changedByNodeZero, 0);
}

TEST_F(TextCodecTest, ExpandsHandBuiltStreams) {
  // Literal k is k * 5 + 1 truncated to a byte, so neighbouring literals differ; literalByte
  // computes the same value for the expected text.
  auto literals = [](StreamBuilder& builder, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      builder.literal(static_cast<std::uint8_t>(k * 5 + 1));
    }
  };
  auto literalByte = [](std::size_t k) { return static_cast<std::uint8_t>(k * 5 + 1); };
  struct Case {
    std::string name;
    Bytes stream;
    Bytes text;
  };
  std::vector<Case> cases;
  {
    // Output byte k lands at window position k + 1, so "xy" fills 1 and 2;
    // 1023 and 0 still hold the initial zeros.
    StreamBuilder builder;
    // The match from 1023 with length 3 reads positions 1023, 0 and 1, which gives two zeros and
    // then 'x'.
    builder.literal('x').literal('y').match(1023, 3);
    cases.push_back(
        {"copy across position 0 of a fresh window", builder.finish(), {'x', 'y', 0, 0, 'x'}});
  }
  {
    StreamBuilder builder;
    // Literal k sits at (k + 1) mod 1024, so literals 1023 and 1024 land at 0 and 1, the latter
    // overwriting literal 0. A 4-byte copy from 1022 then yields literals 1021 to 1024.
    literals(builder, 1025);
    builder.match(1022, 4);
    Bytes text;
    for (std::size_t k = 0; k < 1025; ++k) {
      text.push_back(literalByte(k));
    }
    for (std::size_t k = 1021; k < 1025; ++k) {
      text.push_back(literalByte(k));
    }
    cases.push_back({"copy across position 0 after the window wrapped", builder.finish(), text});
  }
  {
    StreamBuilder builder;
    // 'a' and 'b' sit at positions 1 and 2. Copying 6 bytes from 1 reads each byte just written,
    // so "ab" repeats.
    builder.literal('a').literal('b').match(1, 6);
    cases.push_back({"copy overlapping its own output", builder.finish(), bytesOf("abababab")});
  }
  {
    StreamBuilder builder;
    literals(builder, 40);
    // Positions 5 to 21 hold literals 4 to 20. The first copy writes at 41 to 57, so the second
    // copy reads the same bytes again.
    builder.match(5, 17).match(5, 17);
    Bytes text;
    for (std::size_t k = 0; k < 40; ++k) {
      text.push_back(literalByte(k));
    }
    for (int copy = 0; copy < 2; ++copy) {
      for (std::size_t k = 4; k < 21; ++k) {
        text.push_back(literalByte(k));
      }
    }
    cases.push_back({"distant copies", builder.finish(), text});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capacity has 10 bytes to spare, so only the end token can stop expansion here.
    EXPECT_EQ(expand(c.stream, c.text.size() + 10), c.text);
    EXPECT_EQ(referenceExpand(c.stream.data(), c.stream.size(), c.text.size() + 10), c.text);
  }
}

TEST_F(TextCodecTest, PositionZeroHoldsTextButStartsNoMatch) {
  // A phrase written across window positions 1001 to 1040, that is through
  // 1023 and on at 0, then repeated: copying it back must read position 0.
  const Bytes phrase = bytesOf("the phrase that crosses the window end!!");
  // The 1000 random bytes fill positions 1 to 1000, so the phrase starts at 1001; its last 17
  // bytes land at 0 to 16.
  Bytes text = randomBytes(3, 1000);
  text.insert(text.end(), phrase.begin(), phrase.end());
  const Bytes filler = randomBytes(4, 60);
  text.insert(text.end(), filler.begin(), filler.end());
  text.insert(text.end(), phrase.begin(), phrase.end());

  const Bytes stream = compress(text);
  EXPECT_EQ(stream, referenceCompress(text.data(), text.size()));
  bool cleanEnd = false;
  const std::vector<Match> matches = matchesIn(stream, cleanEnd);
  EXPECT_TRUE(cleanEnd);
  // Position 0 cannot begin a match, since that field value is the end token. A copy that starts
  // before position 0 can still run through it.
  EXPECT_TRUE(std::any_of(matches.begin(), matches.end(),
                          [](const Match& m) { return m.position + m.length > WINDOW; }));
  EXPECT_EQ(expand(stream, text.size()), text);
}

TEST_F(TextCodecTest, ReusedWorkAreaGivesTheSameBytes) {
  const Bytes text = MessageTextGenerator(5).text(6000);
  const Bytes other = randomBytes(6, 3000);
  const Bytes first = compress(text);
  // The result is discarded; only what this call leaves in the work area matters.
  compress(other);
  EXPECT_EQ(compress(text), first);
  // Expansion also goes through the shared work area before the first stream is expanded again.
  expand(compress(other), other.size());
  EXPECT_EQ(expand(first, text.size()), text);
}

TEST_F(TextCodecTest, TruncatedStreamsGiveAPrefixOfTheText) {
  const Bytes text = MessageTextGenerator(7).text(3000);
  const Bytes stream = compress(text);
  std::size_t previousLength = 0;
  // Tries every prefix, from empty to the whole stream. Each must expand to a prefix of the text
  // that never shrinks as the stream grows, and must equal what the reference expander gives.
  for (std::size_t length = 0; length <= stream.size(); ++length) {
    const Bytes truncated = prefixOf(stream, length);
    const Bytes expanded = expand(truncated, text.size());
    ASSERT_EQ(expanded, prefixOf(text, expanded.size())) << length;
    ASSERT_GE(expanded.size(), previousLength) << length;
    ASSERT_EQ(expanded, referenceExpand(truncated.data(), truncated.size(), text.size())) << length;
    previousLength = expanded.size();
  }
  EXPECT_EQ(previousLength, text.size());
}

TEST_F(TextCodecTest, GarbageStreamsStayInBounds) {
  MessageTextGenerator random(8);
  for (int i = 0; i < 300; ++i) {
    // Stream contents come from a per-iteration seed, while lengths below 400 and capacities below
    // 3000 come from the generator seeded 8. Only agreement with the reference is required.
    const Bytes stream = randomBytes(1000 + static_cast<std::uint64_t>(i), random.below(400));
    const std::size_t capacity = random.below(3000);
    ASSERT_EQ(expand(stream, capacity), referenceExpand(stream.data(), stream.size(), capacity))
        << i;
  }
  // All literals: only the capacity stops it.
  EXPECT_EQ(expand(Bytes(1000, 0xFF), 100), Bytes(100, 0xFF));
}

TEST_F(TextCodecTest, ExpandStopsAtTheCapacity) {
  const Bytes text = MessageTextGenerator(9).text(2000);
  const Bytes stream = compress(text);
  // The output must be exactly the first capacity bytes of the text, and empty when the capacity
  // is 0.
  for (std::size_t capacity : {0, 1, 2, 16, 17, 18, 1000, 1999}) {
    EXPECT_EQ(expand(stream, capacity), prefixOf(text, capacity)) << capacity;
  }
}

TEST_F(TextCodecTest, CompressIntoASmallDestinationWritesAPrefix) {
  const Bytes text = MessageTextGenerator(10).text(600);
  const Bytes full = compress(text);
  // For every capacity short of the full stream, compressText still returns the full length and
  // fills the destination with the leading bytes of that stream.
  for (std::size_t capacity = 0; capacity < full.size(); ++capacity) {
    Bytes stream(capacity);
    ASSERT_EQ(compressText(*work_, text.data(), text.size(), stream.data(), capacity), full.size());
    ASSERT_EQ(stream, prefixOf(full, capacity)) << capacity;
  }
}

}  // namespace
}  // namespace hostdata
