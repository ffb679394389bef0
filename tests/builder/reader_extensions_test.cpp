/*
 * Tests the reader extension output of the packet builder. appendMessageSection renders one
 * message's section, and HeadersWriter collects sections between open, add and close and writes
 * HEADERS.DAT. removeReaderFiles clears stale reader files, and readerExtensionsWanted reads
 * OSTREL_QWKE. The fixture makes a fresh temporary directory current, because the writer and the
 * remover use bare names.
 */
#include "builder/reader_extensions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/directories.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// Fixture that switches into dir for each test and back afterwards, so files written by bare name
// land in the temporary directory.
class ReaderExtensions : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::currentDirectory();
    ASSERT_TRUE(platform::changeDirectory(dir.path()));
  }
  void TearDown() override { platform::changeDirectory(previous_); }

  // Used to prove that nothing besides the expected files was left behind.
  std::vector<std::string> files() const { return platform::listOrdinaryFiles(dir.path()); }

  TempDir dir;

 private:
  std::string previous_;
};

TEST_F(ReaderExtensions, MessageSectionsAreNamedByTheirHeadersOffset) {
  builder::MessageFields fields;
  fields.number = 1234;
  fields.to = "All";
  fields.from = "Nina Kestrel";
  fields.subject = "Hello";
  std::string sections = "before\r\n";
  // The expected names fit the block's offset in hex: block 2 gives (2 − 1) × 128 = 0x80, and
  // below, block 0x10001 gives 0x10000 × 128 = 0x800000. The Message-ID joins the message number,
  // the fourth argument and the hub name.
  builder::appendMessageSection(sections, 2, fields, 3, "DEMOHUB");
  EXPECT_EQ(sections,
            "before\r\n[80]\r\nTo: All\r\nFrom: Nina Kestrel\r\nSubject: Hello\r\n"
            "Message-ID: <1234.3@DEMOHUB>\r\n\r\n");
  fields.reference = 1200;
  std::string answering;
  builder::appendMessageSection(answering, 0x10001, fields, 3, "DEMOHUB");
  EXPECT_TRUE(answering.starts_with("[800000]\r\n")) << answering;
  EXPECT_TRUE(answering.ends_with("In-Reply-To: <1200.3@DEMOHUB>\r\n\r\n")) << answering;
}

builder::MessageFields someMessage() {
  builder::MessageFields fields;
  fields.number = 7;
  fields.to = "All";
  fields.from = "Nina Kestrel";
  fields.subject = "Hello";
  return fields;
}

// The waiting packet's HEADERS.DAT, however it was spelled and ended, is
// kept ahead of the new sections.
TEST_F(ReaderExtensions, TheWaitingPacketsSectionsComeFirst) {
  std::string added;
  builder::appendMessageSection(added, 5, someMessage(), 1, "DEMOHUB");
  struct Case {
    const char* what;
    const char* name;  // the waiting packet's file, nullptr for none
    std::string waiting;
    std::string written;
  } cases[] = {
      {"no waiting packet", nullptr, "", added},
      {"ours", "HEADERS.DAT", "[80]\r\nTo: A\r\n\r\n", "[80]\r\nTo: A\r\n\r\n" + added},
      {"another spelling, no line end at its end", "headers.dat", "[80]\nTo: A",
       "[80]\nTo: A\r\n" + added},
      {"empty", "HEADERS.DAT", "", added},
  };
  // All cases share one directory, so each empties it first. The writer must leave exactly one
  // file, spelled HEADERS.DAT, even when the waiting file was lower case.
  for (const auto& c : cases) {
    for (const std::string& name : files()) std::filesystem::remove(dir.file(name));
    // A waiting file without a final line end gets CRLF added, while its own LF endings stay as
    // they were.
    if (c.name != nullptr) dir.write(c.name, c.waiting);
    builder::HeadersWriter writer;
    writer.open("DEMOHUB");
    writer.add(5, someMessage(), 1);
    ASSERT_TRUE(writer.close()) << c.what;
    EXPECT_EQ(files(), std::vector<std::string>{"HEADERS.DAT"}) << c.what;
    EXPECT_EQ(dir.read("HEADERS.DAT"), c.written) << c.what;
  }
}

// Many sections go out in pieces and arrive whole; a file that cannot be
// made or written whole is none at all.
TEST_F(ReaderExtensions, HeadersDatArrivesWholeOrNotAtAll) {
  std::string expected;
  builder::HeadersWriter writer;
  writer.open("DEMOHUB");
  // Five thousand sections pass 200,000 bytes, so the writer needs several writes.
  for (std::uint32_t block = 2; block < 5002; ++block) {
    writer.add(block, someMessage(), 1);
    builder::appendMessageSection(expected, block, someMessage(), 1, "DEMOHUB");
  }
  ASSERT_TRUE(writer.close());
  ASSERT_GT(expected.size(), 200'000u);
  EXPECT_EQ(dir.read("HEADERS.DAT"), expected);

  {
    testing_support::FaultyFileSystem disk;
    // Only the first write into HEADERS.DAT succeeds. Close must then fail and leave no partial
    // file.
    disk.fail(testing_support::FaultyFileSystem::Operation::WRITE, "HEADERS.DAT", 1);
    builder::HeadersWriter failing;
    failing.open("DEMOHUB");  // one piece reaches the file, the next does not
    for (std::uint32_t block = 2; block < 5002; ++block) failing.add(block, someMessage(), 1);
    EXPECT_FALSE(failing.close());
    EXPECT_TRUE(files().empty());
  }

  // A directory holding the name makes the file impossible to create.
  std::filesystem::create_directory(dir.file("HEADERS.DAT"));
  builder::HeadersWriter blocked;
  blocked.open("DEMOHUB");
  blocked.add(2, someMessage(), 1);
  EXPECT_FALSE(blocked.close());
}

TEST_F(ReaderExtensions, WithoutThemTheWaitingPacketsGoToo) {
  for (const char* name : {"toreader.ext", "HEADERS.DAT", "MESSAGES.DAT", "TODOOR.EXT"}) {
    dir.write(name, "x");
  }
  // Only the reader extension files go, whatever their case.
  builder::removeReaderFiles();
  EXPECT_EQ(files(), (std::vector<std::string>{"MESSAGES.DAT", "TODOOR.EXT"}));
}

TEST(ReaderExtensionsSetting, OnUnlessTheSysopSaysOff) {
  struct Case {
    const char* value;  // nullptr: not set
    bool wanted;
  } cases[] = {{nullptr, true}, {"on", true},  {"", true},   {"yes", true},   {"off", false},
               {"OFF", false},  {"no", false}, {"0", false}, {"False", false}};
  // Unset, empty, on and yes keep extensions on. Off in either case, no, 0 and False turn them
  // off.
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("OSTREL_QWKE");
    } else {
      setenv("OSTREL_QWKE", c.value, 1);
    }
    EXPECT_EQ(builder::readerExtensionsWanted(), c.wanted) << (c.value ? c.value : "unset");
  }
  unsetenv("OSTREL_QWKE");
}

}  // namespace
