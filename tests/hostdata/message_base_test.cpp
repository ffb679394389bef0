/*
 * Tests conference 7's message files in a temporary main directory: the header file (PTR), the
 * number index (IDX) and the text file (TXT). The library keeps one open header file, one open
 * index file and a current header between calls. So the MessageBase fixture points the library at
 * the directory and closes both files after each test. MessageText adds an open text file and the
 * codec work area that appends and reads need. While in scope, RecordingLocks records and can
 * refuse each region lock and FakeClock counts the retry pauses without real waiting. runInChild
 * runs fatal paths in a child process to capture their output and exit code.
 */
#include "hostdata/message_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "support/fake_clock.h"
#include "support/recording_locks.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using hostdata::TextStatus;
using testing_support::FakeClock;
using testing_support::RecordingLocks;
using testing_support::runInChild;
using testing_support::TempDir;

class MessageBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // Message files live under MWORK. Opening creates a missing file but not a missing directory,
    // as the "Unable to open" cases below show.
    std::filesystem::create_directories(dir.file("MWORK"));
    hostdata::setMainDirectory(dir.path());
  }
  void TearDown() override {
    // Closing both here keeps a file opened by one test from carrying into the next test's
    // directory.
    hostdata::closeMessageHeaders();
    hostdata::closeMessageIndex();
  }
  // Conference 7's index holding these numbers, in this order.
  void writeIndex(const std::vector<std::int32_t>& numbers) {
    // Each entry is a default entry with only its number set, appended in order. Entry n then
    // starts at (n-1) times the entry size, which is 16 bytes, as the locked region {16, 32} in
    // the run test shows.
    std::string bytes;
    for (std::int32_t number : numbers) {
      hostdata::MessageIndexEntry entry;
      entry.setNumber(number);
      bytes.append(entry.bytes.begin(), entry.bytes.end());
    }
    dir.write("MWORK/M0007.IDX", bytes);
    // The index is reopened after each rewrite so the library reads the new contents.
    hostdata::openMessageIndex(7);
  }

  TempDir dir;
};

// With nothing on disk, each open creates an empty file named by the four-digit conference number.
// Both searches on an empty index answer -1.
TEST_F(MessageBase, OpeningCreatesMissingFilesNamedAfterTheConference) {
  hostdata::openMessageHeaders(7);
  hostdata::openMessageIndex(12);
  EXPECT_EQ(hostdata::countMessageHeaders(), 0);
  EXPECT_EQ(hostdata::countMessageIndex(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("MWORK/M0007.PTR")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("MWORK/M0012.IDX")));
  EXPECT_EQ(hostdata::findMessage(1), -1);
  EXPECT_EQ(hostdata::findFirstMessageFrom(1), -1);
}

TEST_F(MessageBase, HeadersAndIndexEntriesRoundTripWithUnknownBytesKept) {
  // Three whole headers plus ten stray bytes. Only whole records are counted, and the write must
  // leave the ten bytes alone.
  std::string headers(3 * hostdata::MessageHeader::SIZE + 10, '\0');
  // Each position gets a different byte, so any byte that is moved or rewritten shows in the
  // comparison.
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = static_cast<char>(i * 31 + 7);
  dir.write("MWORK/M0007.PTR", headers);
  hostdata::openMessageHeaders(7);
  EXPECT_EQ(hostdata::countMessageHeaders(), 3);
  // Header numbers start at 1, so header 2 is the second record. readMessageHeader loads it into
  // currentHeader, and writeMessageHeader writes that back.
  hostdata::readMessageHeader(2);
  hostdata::currentHeader().setReplied(1);
  // The write answers the number of headers written, one.
  EXPECT_EQ(hostdata::writeMessageHeader(2), 1u);
  std::string expected = headers;
  // Only the replied field changes: bytes 120 and 121 of header 2, which starts 239 bytes into the
  // file. The value 1 is stored low byte first.
  expected[239 + 120] = 1;
  expected[239 + 121] = 0;
  EXPECT_EQ(dir.read("MWORK/M0007.PTR"), expected);

  hostdata::MessageHeader header;
  // From keeps only its first 30 characters, and the number field is signed, so -3 reads back as
  // -3.
  header.setFrom("A name far longer than the thirty characters");
  header.setSubject("Subject");
  header.setNumber(-3);
  EXPECT_EQ(header.from(), "A name far longer than the thi");
  EXPECT_EQ(header.number(), -3);
}

TEST_F(MessageBase, SearchesCompareNumbersSigned) {
  // The index holds -50, -2, 0, 7, 9 and 1000 at positions 1 to 6. findMessage answers the
  // position of an exact match or -1. findFirstMessageFrom answers the first position whose number
  // is at least the one asked, or -1. For example, -3 gives 2 (the -2), 8 gives 5 (the 9) and 1001
  // gives -1. INT32_MIN gives 1, which an unsigned comparison would not.
  writeIndex({-50, -2, 0, 7, 9, 1000});
  struct Case {
    std::int32_t number;
    long exact;
    long firstFrom;
  } cases[] = {
      {-100, -1, 1}, {-50, 1, 1},  {-3, -1, 2},  {0, 3, 3},      {8, -1, 5},
      {9, 5, 5},     {999, -1, 6}, {1000, 6, 6}, {1001, -1, -1}, {INT32_MIN, -1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostdata::findMessage(c.number), c.exact) << c.number;
    EXPECT_EQ(hostdata::findFirstMessageFrom(c.number), c.firstFrom) << c.number;
  }
}

TEST_F(MessageBase, SearchesOnOneEntryAndOnLargeIndexes) {
  // A single entry checks the search bounds. A number below it leads to it, and a number above it
  // finds nothing.
  writeIndex({42});
  EXPECT_EQ(hostdata::findMessage(42), 1);
  EXPECT_EQ(hostdata::findFirstMessageFrom(41), 1);
  EXPECT_EQ(hostdata::findFirstMessageFrom(42), 1);
  EXPECT_EQ(hostdata::findFirstMessageFrom(43), -1);

  std::vector<std::int32_t> numbers;
  // The numbers run 10, 13, 16 and so on, with two missing values after each one.
  for (std::int32_t i = 0; i < 5000; ++i) numbers.push_back(i * 3 + 10);  // gaps of two
  writeIndex(numbers);
  // Every seventh position from 1 to 4999 is checked, so the samples reach both ends of the 5000
  // entries.
  for (long position = 1; position <= 5000; position += 7) {
    std::int32_t number = numbers[static_cast<std::size_t>(position - 1)];
    EXPECT_EQ(hostdata::findMessage(number), position);
    // number+1 falls in the gap after this entry, so an exact search misses it.
    EXPECT_EQ(hostdata::findMessage(number + 1), -1);
    EXPECT_EQ(hostdata::findFirstMessageFrom(number), position);
    // number-1 and number-2 are the missing values before this entry, so a search from either
    // moves forward to this position.
    EXPECT_EQ(hostdata::findFirstMessageFrom(number - 1), position);
    EXPECT_EQ(hostdata::findFirstMessageFrom(number - 2), position);
  }
  // Above the last number there is nothing to find.
  EXPECT_EQ(hostdata::findFirstMessageFrom(numbers.back() + 1), -1);
}

// A run of headers or entries is read under one lock of all their bytes,
// as the records the single reads give; short at the end of the file, and
// nothing at all when the lock stays refused.
TEST_F(MessageBase, RunsAreReadUnderOneLock) {
  constexpr std::size_t H = hostdata::MessageHeader::SIZE;
  std::string headers(4 * H, '\0');
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = static_cast<char>(i * 13 + 5);
  dir.write("MWORK/M0007.PTR", headers);
  hostdata::openMessageHeaders(7);
  // writeIndex also opens index 7, so headers and index are both open for the run reads.
  writeIndex({3, 5, 8, 9});

  std::vector<hostdata::MessageHeader> run(5);
  std::vector<hostdata::MessageIndexEntry> entries(5);
  {
    RecordingLocks locks;
    // Five headers are asked for from header 2. The single lock covers all five requested records,
    // bytes H to 6H, even though only headers 2 to 4 exist. The answer counts the three actually
    // read.
    EXPECT_EQ(hostdata::readMessageHeaderRun(2, 5, run.data()), 3u);
    // Entries 2 and 3 start at byte 16 and span 32 bytes, which is the second recorded lock.
    EXPECT_EQ(hostdata::readMessageIndexRun(2, 2, entries.data()), 2u);
    EXPECT_EQ(locks.requests, (std::vector<RecordingLocks::Region>{{H, 5 * H}, {16, 32}}));
  }
  // Each header of the run must equal what a single read of that header loads.
  for (long n = 2; n <= 4; ++n) {
    hostdata::readMessageHeader(n);
    EXPECT_EQ(run[static_cast<std::size_t>(n - 2)].bytes, hostdata::currentHeader().bytes) << n;
  }
  EXPECT_EQ(entries[0].number(), 5);
  EXPECT_EQ(entries[1].number(), 8);

  // FakeClock makes the retry pauses instant. The lock is granted only on the thousandth request,
  // so every try is refused and the run reads nothing.
  FakeClock clock;
  RecordingLocks refusing;
  refusing.grantOnRequest = 1000;
  EXPECT_EQ(hostdata::readMessageIndexRun(1, 4, entries.data()), 0u);
}

class MessageText : public MessageBase {
 protected:
  void SetUp() override {
    MessageBase::SetUp();
    // "w+b" starts conference 7's text file empty, so the first record appended lands at offset 0.
    text = hostdata::openShared(hostdata::messageFileName(7, "TXT"), "w+b",
                                hostdata::SHARE_DENY_WRITE);
    ASSERT_NE(text, nullptr);
  }
  void TearDown() override {
    if (text != nullptr) std::fclose(text);
    MessageBase::TearDown();
  }
  // Appends a text, returning the header that points at it.
  hostdata::MessageHeader append(const std::string& body) {
    // A record goes at the end of the file, and its offset is the file position before writing.
    // The returned header carries that offset the way a reader needs it.
    std::fseek(text, 0, SEEK_END);
    hostdata::MessageHeader header;
    header.setTextOffset(static_cast<std::int32_t>(std::ftell(text)));
    // The scratch buffer is sized by compressedBound for this body, which the compressed form must
    // fit.
    std::vector<std::uint8_t> scratch(hostdata::compressedBound(body.size()));
    EXPECT_TRUE(hostdata::appendMessageText(text, bytes(body), body.size(), *work, scratch.data(),
                                            scratch.size()));
    return header;
  }
  static const std::uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  }
  struct Read {
    TextStatus status;
    std::string text;
  };
  // raw receives the stored record and out receives the decoded text. The 40000-byte defaults
  // exceed every text used here. The result's length says how much of out holds text.
  Read read(const hostdata::MessageHeader& header, std::size_t rawCapacity = 40000,
            std::size_t textCapacity = 40000) {
    std::vector<std::uint8_t> raw(rawCapacity);
    std::vector<std::uint8_t> out(textCapacity);
    auto result = hostdata::readMessageText(text, header, raw.data(), raw.size(), out.data(),
                                            out.size(), *work);
    return {result.status,
            std::string(out.begin(), out.begin() + static_cast<long>(result.length))};
  }
  // A header with nothing but a text offset, used to read at any offset, including ones past the
  // end or negative.
  static hostdata::MessageHeader at(std::int32_t textOffset) {
    hostdata::MessageHeader header;
    header.setTextOffset(textOffset);
    return header;
  }

  std::FILE* text = nullptr;
  std::unique_ptr<hostdata::CodecWorkArea> work = std::make_unique<hostdata::CodecWorkArea>();
};

TEST_F(MessageText, StoredCompressedOnlyWhenShorter) {
  // A 3-byte text is stored plain. Its record is 4 head bytes plus 3, so the next record starts at
  // 7, and that record's method byte is at 7 + 2 = 9.
  const std::string shortText("Hi\0", 3);
  std::string longText;
  // Forty copies of a 29-character line plus its zero make 1200 bytes. The compressed record must
  // come in under 300 bytes.
  for (int i = 0; i < 40; ++i) longText += std::string("The same line again and again") + '\0';

  hostdata::MessageHeader first = append(shortText);
  hostdata::MessageHeader second = append(longText);
  EXPECT_EQ(first.textOffset(), 0);
  EXPECT_EQ(second.textOffset(), 4 + 3);
  std::string file = dir.read("MWORK/M0007.TXT");
  EXPECT_EQ(file.substr(0, 7), std::string("\x03\x00\x00\x00Hi\0", 7));  // plain, method 0
  EXPECT_EQ(file[9], 1);                                                 // compressed
  EXPECT_LT(file.size() - 7, longText.size() / 4);

  EXPECT_EQ(read(first).text, shortText);
  EXPECT_EQ(read(second).text, longText);
  EXPECT_EQ(read(second).status, TextStatus::WHOLE);
}

TEST_F(MessageText, ReadsStayWithinTheCallersBuffers) {
  std::string body;
  // Numbered lines repeat enough to be stored compressed.
  for (int i = 0; body.size() < 3000; ++i) body += "Line " + std::to_string(i) + '\0';
  std::string noise;
  std::uint32_t seed = 99;
  for (int i = 0; i < 600; ++i) {
    // A fixed seed gives the same 600 bytes of noise every run. Noise does not shrink, so it is
    // stored plain, as the next assert checks.
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 16);
  }
  hostdata::MessageHeader packed = append(body);
  hostdata::MessageHeader plain = append(noise);
  ASSERT_EQ(dir.read("MWORK/M0007.TXT")[plain.textOffset() + 2], 0);  // stored plain

  // A 100-byte text buffer cuts the decoded text at 100 bytes for both records. A 50-byte raw
  // buffer on the plain record gives its first 50 text bytes.
  EXPECT_EQ(read(packed, 40000, 100).text, body.substr(0, 100));
  EXPECT_EQ(read(plain, 40000, 100).text, noise.substr(0, 100));
  EXPECT_EQ(read(plain, 50).text, noise.substr(0, 50));
  // A raw buffer cut short of a compressed record gives a prefix of the text.
  Read prefix = read(packed, 20);
  // The prefix's length is not fixed. It only has to match the start of the body.
  EXPECT_EQ(prefix.text, body.substr(0, prefix.text.size()));
  // The record itself is whole in every case: the caller chose the buffers.
  for (const Read& r : {read(packed, 40000, 100), read(plain, 50), prefix}) {
    EXPECT_EQ(r.status, TextStatus::WHOLE);
  }

  // An offset of 2^30 lies far past the end of the file, so nothing can be read there.
  Read beyond = read(at(1 << 30));
  EXPECT_EQ(beyond.status, TextStatus::UNREADABLE);
  EXPECT_EQ(beyond.text, "");
}

// A record cut by a crash or a full disk, or an offset that points nowhere:
// the builder packs what a damaged record holds and stops before one it
// cannot read, so each must come back as what it is.
TEST_F(MessageText, DamagedAndUnreadableRecordsAreToldApart) {
  std::string body;
  for (int i = 0; body.size() < 2000; ++i) body += "Quoted line " + std::to_string(i) + '\0';
  const std::string hello("Hello\0", 6);
  // The 6-byte text plus its 4 head bytes fill bytes 0 to 9, so the compressed body record starts
  // at 10 with its method byte at 12.
  append(hello);                                  // offset 0, 10 bytes
  hostdata::MessageHeader second = append(body);  // offset 10, compressed
  const std::string whole = dir.read("MWORK/M0007.TXT");
  const std::size_t secondEnd = whole.size();
  ASSERT_EQ(whole[second.textOffset() + 2], 1);

  // WHOLE means the file holds the full record, even when the caller's raw buffer takes less of
  // it. DAMAGED means the 4 head bytes are there but the file ends short of the stated length. Its
  // text is whatever prefix decodes, possibly none. UNREADABLE means the head itself is
  // incomplete, or the offset is at or past the end, or negative. Its text is always empty. A
  // 40-byte raw buffer gives WHOLE on the full file but DAMAGED once the file loses its last byte,
  // so the check is against the file, not the buffer.
  struct Case {
    const char* what;
    std::string file;
    std::int32_t offset;
    std::size_t rawCapacity;
    TextStatus status;
    std::size_t atLeast;  // text bytes that must come back, a prefix of the text
  } cases[] = {
      {"whole plain record", whole, 0, 40000, TextStatus::WHOLE, 6},
      {"plain record claiming 100 bytes, 6 there", std::string("\x64\x00\x00\x00Hello\0", 10), 0,
       40000, TextStatus::DAMAGED, 6},
      {"compressed record cut in half", whole.substr(0, 10 + (secondEnd - 10) / 2), 10, 40000,
       TextStatus::DAMAGED, 100},
      {"length and method there, nothing after", whole.substr(0, 14), 10, 40000,
       TextStatus::DAMAGED, 0},
      {"record beyond a small raw buffer, all there", whole, 10, 40, TextStatus::WHOLE, 30},
      {"record beyond a small raw buffer, cut", whole.substr(0, secondEnd - 1), 10, 40,
       TextStatus::DAMAGED, 30},
      {"length and method cut", whole.substr(0, 12), 10, 40000, TextStatus::UNREADABLE, 0},
      {"offset at the end of the file", whole, static_cast<std::int32_t>(secondEnd), 40000,
       TextStatus::UNREADABLE, 0},
      {"offset past the end of the file", whole, 1 << 30, 40000, TextStatus::UNREADABLE, 0},
      {"negative offset", whole, -4, 40000, TextStatus::UNREADABLE, 0},
  };
  for (const auto& c : cases) {
    // Each case replaces the file: close it, write the case's bytes, and reopen it read-only, so
    // the stream sees only those bytes.
    std::fclose(text);
    dir.write("MWORK/M0007.TXT", c.file);
    text =
        hostdata::openShared(hostdata::messageFileName(7, "TXT"), "rb", hostdata::SHARE_DENY_NONE);
    ASSERT_NE(text, nullptr);
    Read r = read(at(c.offset), c.rawCapacity);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_GE(r.text.size(), c.atLeast) << c.what;
    // Offset 0 reads the hello record, and every other offset reads the body or nothing.
    const std::string& expected = c.offset == 0 ? hello : body;
    EXPECT_EQ(r.text, expected.substr(0, r.text.size())) << c.what;
    if (c.status == TextStatus::UNREADABLE) {
      EXPECT_EQ(r.text, "") << c.what;
    }
  }
}

// A span of records read at once gives for every record what reading it on
// its own gives, whole, damaged or unreadable, with one lock for them all.
TEST_F(MessageText, ASpanGivesWhatRecordByRecordReadsGive) {
  std::string body;
  for (int i = 0; body.size() < 3000; ++i) body += "Line " + std::to_string(i) + '\0';
  std::vector<std::int32_t> offsets;
  // Four records: hello, body, bye, body. The offsets of the end of the file and of -4 are added
  // below, so the span must also answer for records that cannot be read.
  for (const std::string& t : {std::string("Hello\0", 6), body, std::string("Bye\0", 4), body}) {
    offsets.push_back(append(t).textOffset());
  }
  const std::string whole = dir.read("MWORK/M0007.TXT");
  offsets.push_back(static_cast<std::int32_t>(whole.size()));  // at the end
  offsets.push_back(-4);
  const std::size_t lastStart = static_cast<std::size_t>(offsets[3]);
  // lastStart is the second body record. Three files are tried: whole, cut 40 bytes into that
  // record (damaged), and cut 2 bytes in, with only the length left (unreadable).
  const std::string files[] = {whole, whole.substr(0, lastStart + 40),
                               whole.substr(0, lastStart + 2)};
  for (const std::string& file : files) {
    std::fclose(text);
    dir.write("MWORK/M0007.TXT", file);
    text =
        hostdata::openShared(hostdata::messageFileName(7, "TXT"), "rb", hostdata::SHARE_DENY_NONE);
    ASSERT_NE(text, nullptr);
    hostdata::TextSpan span;
    {
      RecordingLocks locks;
      // With a 1 MB limit, all records load under a single lock request.
      ASSERT_TRUE(span.load(text, offsets, 1 << 20));
      EXPECT_EQ(locks.requests.size(), 1u);
    }
    for (std::int32_t offset : offsets) {
      // holds is true even for the end and negative offsets, so the span gives the unreadable
      // answer itself instead of leaving it to a single read.
      ASSERT_TRUE(span.holds(at(offset))) << offset;
      std::vector<std::uint8_t> out(40000);
      auto got = span.read(at(offset), out.data(), out.size(), *work);
      // The reference is a single read with a raw buffer of MOST_STORED_TEXT bytes. Status and
      // text must match for every offset in all three files.
      Read expected = read(at(offset), hostdata::MOST_STORED_TEXT);
      EXPECT_EQ(got.status, expected.status) << file.size() << " " << offset;
      EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(got.length)),
                expected.text)
          << file.size() << " " << offset;
    }
  }
  // Records too far apart are left to be read one by one.
  hostdata::TextSpan wide;
  // The span from offset 0 through the record at offsets[3] does not fit the 100-byte limit, so
  // load answers false and holds no record.
  EXPECT_FALSE(wide.load(text, {0, offsets[3]}, 100));
  EXPECT_FALSE(wide.holds(at(0)));
}

TEST_F(MessageText, ARefusedLockMakesARecordUnreadableNotEmpty) {
  // The 10-byte text sits at 0. A read locks the length bytes {0,2}, then {2,2}, then the text
  // {4,10}. Each loop refuses one of these.
  append(std::string("Some text\0", 10));
  using Region = RecordingLocks::Region;
  for (Region refused : {Region{0, 2}, Region{2, 2}, Region{4, 10}}) {
    FakeClock clock;
    RecordingLocks locks;
    locks.refuse = [&](const Region& r) { return r == refused; };
    Read r = read(at(0));
    // Any refused lock makes the record UNREADABLE with no text, never a WHOLE empty text.
    EXPECT_EQ(r.status, TextStatus::UNREADABLE) << refused.offset;
    EXPECT_EQ(r.text, "");
  }
}

// The text file as it was, whatever part of the record got through: a lock
// refused for the text after its length and method went in, or for the
// length and method themselves.
TEST_F(MessageText, AnAppendThatFailsLeavesTheFileAsItWas) {
  // This record fills bytes 0 to 9. The next append locks its head at {10,4} and its 15 plain text
  // bytes at {14,15}.
  append(std::string("First\0", 6));
  const std::string before = dir.read("MWORK/M0007.TXT");
  const std::string next("Second message\0", 15);
  std::vector<std::uint8_t> scratch(hostdata::compressedBound(next.size()));
  using Region = RecordingLocks::Region;
  for (Region refused : {Region{14, 15}, Region{10, 4}}) {
    // appendMessageText writes at the stream position, so each attempt starts from the end.
    std::fseek(text, 0, SEEK_END);
    FakeClock clock;
    RecordingLocks locks;
    locks.refuse = [&](const Region& r) { return r == refused; };
    EXPECT_FALSE(hostdata::appendMessageText(text, bytes(next), next.size(), *work, scratch.data(),
                                             scratch.size()));
    // A refused region costs LOCK_TRIES pauses before the append gives up.
    EXPECT_EQ(clock.sleeps(), hostdata::LOCK_TRIES);
    // The file bytes and the stream position both come back to where they were, whichever of the
    // two locks was refused.
    EXPECT_EQ(dir.read("MWORK/M0007.TXT"), before) << refused.length;
    EXPECT_EQ(std::ftell(text), 10);
  }
  // The next append goes where the failed one would have.
  hostdata::MessageHeader header = append(next);
  // The failed attempts left nothing behind, so the new record starts at 10 and reads back whole.
  EXPECT_EQ(header.textOffset(), 10);
  EXPECT_EQ(read(header).text, next);
}

TEST_F(MessageText, TextTooLongForARecordIsRefused) {
  // 70000 bytes are refused, and not one byte reaches the empty file.
  std::string huge(70000, 'x');
  std::vector<std::uint8_t> scratch(hostdata::compressedBound(huge.size()));
  EXPECT_FALSE(hostdata::appendMessageText(text, bytes(huge), huge.size(), *work, scratch.data(),
                                           scratch.size()));
  EXPECT_EQ(dir.read("MWORK/M0007.TXT"), "");
}

TEST_F(MessageBase, UpdatingAHeaderKeepsEveryOtherByte) {
  std::string headers(2 * hostdata::MessageHeader::SIZE, '\0');
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = static_cast<char>(i * 13 + 5);
  dir.write("MWORK/M0007.PTR", headers);
  hostdata::openMessageHeaders(7);
  // updateMessageHeader reads header 2, applies the change and writes it back, leaving the changed
  // record as currentHeader.
  hostdata::updateMessageHeader(2, [](hostdata::MessageHeader& h) { h.setReceived(1); });
  EXPECT_EQ(hostdata::currentHeader().received(), 1);
  std::string expected = headers;
  // Only the received field, bytes 126 and 127 of header 2, changes. The value 1 is stored low
  // byte first.
  expected[239 + 126] = 1;
  expected[239 + 127] = 0;
  EXPECT_EQ(dir.read("MWORK/M0007.PTR"), expected);
}

TEST_F(MessageBase, FailuresPrintTheBoardsOwnMessages) {
  // The PTR file holds one 239-byte header and the IDX file one 16-byte entry. Record 2 lies past
  // the end, and records 0 and -1 lie before the first.
  dir.write("MWORK/M0001.PTR", std::string(239, 'h'));
  dir.write("MWORK/M0001.IDX", std::string(16, 'i'));
  const std::string missing = dir.file("NOSUCH");
  struct Case {
    // Each case body ends the process, so it runs in a child. Two calls are joined by a comma to
    // run in order.
    std::function<void()> body;
    const char* message;
  } cases[] = {
      {[] { hostdata::openMessageHeaders(1), hostdata::readMessageHeader(2); },
       "\nDisk read error: Conferece PTR file\n\n"},
      {[] { hostdata::openMessageHeaders(1), hostdata::readMessageHeader(0); },
       "\nDisk read error: Conference PTR file\n\n"},
      {[] { hostdata::openMessageHeaders(1), hostdata::writeMessageHeader(0); },
       "Disk write error: Conference PTR file\n\n"},
      {[] { hostdata::openMessageIndex(1), hostdata::readMessageIndex(2); },
       "\nDisk read error: Conference IDX file\n\n"},
      {[] { hostdata::openMessageIndex(1), hostdata::readMessageIndex(0); },
       "\nDisk read error: Conference IDX file\n\n"},
      {[] { hostdata::openMessageIndex(1), hostdata::writeMessageIndex(-1); },
       "\nDisk write error: Conference IDX file\n\n"},
      {[&] { hostdata::setMainDirectory(missing), hostdata::openMessageHeaders(1); },
       "\nUnable to open: Conference PTR file\n\n"},
      {[&] { hostdata::setMainDirectory(missing), hostdata::openMessageIndex(1); },
       "\nUnable to open: Conference IDX file\n\n"},
      {[] {
         hostdata::openMessageHeaders(1);
         hostdata::updateMessageHeader(2, [](hostdata::MessageHeader&) {});
       },
       "\nDisk read error: Conferece PTR file\n\n"},
      // A write the lock never lets through is a failure, not a success.
      {[] {
         FakeClock clock;
         RecordingLocks locks;
         // The lock would be granted only on request LOCK_TRIES + 1, after all tries, so the write
         // fails even though the record exists.
         locks.grantOnRequest = hostdata::LOCK_TRIES + 1;
         hostdata::openMessageHeaders(1);
         hostdata::writeMessageHeader(1);
       },
       "Disk write error: Conference PTR file\n\n"},
      {[] {
         FakeClock clock;
         RecordingLocks locks;
         locks.grantOnRequest = hostdata::LOCK_TRIES + 1;
         hostdata::openMessageIndex(1);
         hostdata::writeMessageIndex(2);
       },
       "\nDisk write error: Conference IDX file\n\n"},
  };
  // The exit code must be 1 and the output must match exactly, leading newlines included, which
  // differ between messages.
  for (const auto& c : cases) {
    auto run = runInChild(c.body);
    EXPECT_EQ(run.exitCode, 1) << c.message;
    EXPECT_EQ(run.output, c.message);
  }
}

}  // namespace
