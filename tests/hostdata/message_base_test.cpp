#include "hostdata/message_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using testing_support::runInChild;
using testing_support::TempDir;

class MessageBase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("MWORK"));
    hostdata::setMainDirectory(dir.path());
  }
  void TearDown() override {
    hostdata::closeMessageHeaders();
    hostdata::closeMessageIndex();
  }
  // Conference 7's index holding these numbers, in this order.
  void writeIndex(const std::vector<std::int32_t>& numbers) {
    std::string bytes;
    for (std::int32_t number : numbers) {
      hostdata::MessageIndexEntry entry;
      entry.setNumber(number);
      bytes.append(entry.bytes.begin(), entry.bytes.end());
    }
    dir.write("MWORK/M0007.IDX", bytes);
    hostdata::openMessageIndex(7);
  }

  TempDir dir;
};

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
  std::string headers(3 * hostdata::MessageHeader::SIZE + 10, '\0');
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = static_cast<char>(i * 31 + 7);
  dir.write("MWORK/M0007.PTR", headers);
  hostdata::openMessageHeaders(7);
  EXPECT_EQ(hostdata::countMessageHeaders(), 3);
  hostdata::readMessageHeader(2);
  hostdata::currentHeader().setReplied(1);
  EXPECT_EQ(hostdata::writeMessageHeader(2), 1u);
  std::string expected = headers;
  expected[239 + 120] = 1;
  expected[239 + 121] = 0;
  EXPECT_EQ(dir.read("MWORK/M0007.PTR"), expected);

  hostdata::MessageHeader header;
  header.setFrom("A name far longer than the thirty characters");
  header.setSubject("Subject");
  header.setNumber(-3);
  EXPECT_EQ(header.from(), "A name far longer than the thi");
  EXPECT_EQ(header.number(), -3);
}

TEST_F(MessageBase, SearchesCompareNumbersSigned) {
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
  writeIndex({42});
  EXPECT_EQ(hostdata::findMessage(42), 1);
  EXPECT_EQ(hostdata::findFirstMessageFrom(41), 1);
  EXPECT_EQ(hostdata::findFirstMessageFrom(42), 1);
  EXPECT_EQ(hostdata::findFirstMessageFrom(43), -1);

  std::vector<std::int32_t> numbers;
  for (std::int32_t i = 0; i < 5000; ++i) numbers.push_back(i * 3 + 10);  // gaps of two
  writeIndex(numbers);
  for (long position = 1; position <= 5000; position += 7) {
    std::int32_t number = numbers[static_cast<std::size_t>(position - 1)];
    EXPECT_EQ(hostdata::findMessage(number), position);
    EXPECT_EQ(hostdata::findMessage(number + 1), -1);
    EXPECT_EQ(hostdata::findFirstMessageFrom(number), position);
    EXPECT_EQ(hostdata::findFirstMessageFrom(number - 1), position);
    EXPECT_EQ(hostdata::findFirstMessageFrom(number - 2), position);
  }
  EXPECT_EQ(hostdata::findFirstMessageFrom(numbers.back() + 1), -1);
}

class MessageText : public MessageBase {
 protected:
  void SetUp() override {
    MessageBase::SetUp();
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
    std::fseek(text, 0, SEEK_END);
    hostdata::MessageHeader header;
    header.setTextOffset(static_cast<std::int32_t>(std::ftell(text)));
    std::vector<std::uint8_t> scratch(hostdata::compressedBound(body.size()));
    EXPECT_TRUE(hostdata::appendMessageText(text, bytes(body), body.size(), *work, scratch.data(),
                                            scratch.size()));
    return header;
  }
  static const std::uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  }
  std::string read(const hostdata::MessageHeader& header, std::size_t rawCapacity = 40000,
                   std::size_t textCapacity = 40000) {
    std::vector<std::uint8_t> raw(rawCapacity);
    std::vector<std::uint8_t> out(textCapacity);
    std::size_t length = hostdata::readMessageText(text, header, raw.data(), raw.size(), out.data(),
                                                   out.size(), *work);
    return std::string(out.begin(), out.begin() + static_cast<long>(length));
  }

  std::FILE* text = nullptr;
  std::unique_ptr<hostdata::CodecWorkArea> work = std::make_unique<hostdata::CodecWorkArea>();
};

TEST_F(MessageText, StoredCompressedOnlyWhenShorter) {
  const std::string shortText("Hi\0", 3);
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += std::string("The same line again and again") + '\0';

  hostdata::MessageHeader first = append(shortText);
  hostdata::MessageHeader second = append(longText);
  EXPECT_EQ(first.textOffset(), 0);
  EXPECT_EQ(second.textOffset(), 4 + 3);
  std::string file = dir.read("MWORK/M0007.TXT");
  EXPECT_EQ(file.substr(0, 7), std::string("\x03\x00\x00\x00Hi\0", 7));  // plain, method 0
  EXPECT_EQ(file[9], 1);                                                 // compressed
  EXPECT_LT(file.size() - 7, longText.size() / 4);

  EXPECT_EQ(read(first), shortText);
  EXPECT_EQ(read(second), longText);
}

TEST_F(MessageText, ReadsStayWithinTheCallersBuffers) {
  std::string body;
  for (int i = 0; body.size() < 3000; ++i) body += "Line " + std::to_string(i) + '\0';
  std::string noise;
  std::uint32_t seed = 99;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 16);
  }
  hostdata::MessageHeader packed = append(body);
  hostdata::MessageHeader plain = append(noise);
  ASSERT_EQ(dir.read("MWORK/M0007.TXT")[plain.textOffset() + 2], 0);  // stored plain

  EXPECT_EQ(read(packed, 40000, 100), body.substr(0, 100));
  EXPECT_EQ(read(plain, 40000, 100), noise.substr(0, 100));
  EXPECT_EQ(read(plain, 50), noise.substr(0, 50));
  // A raw buffer cut short of a compressed record gives a prefix of the text.
  std::string prefix = read(packed, 20);
  EXPECT_EQ(prefix, body.substr(0, prefix.size()));

  hostdata::MessageHeader beyond;
  beyond.setTextOffset(1 << 30);
  EXPECT_EQ(read(beyond), "");
}

TEST_F(MessageText, TextTooLongForARecordIsRefused) {
  std::string huge(70000, 'x');
  std::vector<std::uint8_t> scratch(hostdata::compressedBound(huge.size()));
  EXPECT_FALSE(hostdata::appendMessageText(text, bytes(huge), huge.size(), *work, scratch.data(),
                                           scratch.size()));
  EXPECT_EQ(dir.read("MWORK/M0007.TXT"), "");
}

TEST_F(MessageBase, FailuresPrintTheBoardsOwnMessages) {
  dir.write("MWORK/M0001.PTR", std::string(239, 'h'));
  dir.write("MWORK/M0001.IDX", std::string(16, 'i'));
  const std::string missing = dir.file("NOSUCH");
  struct Case {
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
  };
  for (const auto& c : cases) {
    auto run = runInChild(c.body);
    EXPECT_EQ(run.exitCode, 1) << c.message;
    EXPECT_EQ(run.output, c.message);
  }
}

}  // namespace
