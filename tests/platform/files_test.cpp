#include "platform/files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

using platform::OpenError;
using platform::openStream;
using testing_support::TempDir;

std::string readAll(std::FILE* stream) {
  std::string text;
  int c;
  while ((c = std::fgetc(stream)) != EOF) text += static_cast<char>(c);
  return text;
}

TEST(TextStreams, WritingTurnsLineFeedsIntoCrLf) {
  TempDir dir;
  std::FILE* out = openStream(dir.file("CONFLIST.TXT"), "wt", platform::SHARE_DENY_WRITE);
  ASSERT_NE(out, nullptr);
  std::fputs("1 General\n2 Chat\n\nend", out);
  std::fclose(out);
  EXPECT_EQ(dir.read("CONFLIST.TXT"), "1 General\r\n2 Chat\r\n\r\nend");

  std::FILE* log = openStream(dir.file("CONFLIST.TXT"), "at", platform::SHARE_NOT_SHARED);
  ASSERT_NE(log, nullptr);
  std::fputs("\nmore\n", log);
  std::fclose(log);
  EXPECT_EQ(dir.read("CONFLIST.TXT"), "1 General\r\n2 Chat\r\n\r\nend\r\nmore\r\n");
}

TEST(TextStreams, ReadingTurnsCrLfIntoLineFeedsKeepsLoneCrAndStopsAtCtrlZ) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"lone\rcr\r", "lone\rcr\r"},
      {"a\r\r\nb", "a\r\nb"},
      {"unix\nends\n", "unix\nends\n"},
      {"before\x1a"
       "after",
       "before"},
      {"", ""},
      // A CR LF split across the translator's 4096-byte reads.
      {std::string(4095, 'x') + "\r\nz", std::string(4095, 'x') + "\nz"},
  };
  for (const auto& c : cases) {
    dir.write("IN.TXT", c.bytes);
    std::FILE* in = openStream(dir.file("IN.TXT"), "rt", platform::SHARE_DENY_NONE);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(readAll(in), c.text) << c.bytes.substr(0, 20);
    std::fclose(in);
  }
}

TEST(TextStreams, LinesReadBackAfterSeekingAndTheDescriptorIsKnown) {
  TempDir dir;
  dir.write("VRNK1.CFG", "line one\r\nline two\r\n");
  std::FILE* in = openStream(dir.file("VRNK1.CFG"), "rt", platform::SHARE_DENY_NONE);
  ASSERT_NE(in, nullptr);
  EXPECT_GE(platform::streamDescriptor(in), 0);
  EXPECT_EQ(platform::streamFileLength(in), 20u);
  char line[64];
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "line one\n");
  EXPECT_EQ(std::ftell(in), 10);
  ASSERT_EQ(std::fseek(in, 0, SEEK_SET), 0);
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "line one\n");
  std::fclose(in);
}

TEST(OpenStream, ReportsWhyAnOpenFailed) {
  TempDir dir;
  OpenError error = OpenError::NONE;
  EXPECT_EQ(openStream(dir.file("MISSING.DAT"), "r+b", platform::SHARE_DENY_NONE, &error), nullptr);
  EXPECT_EQ(error, OpenError::NOT_FOUND);
  EXPECT_EQ(openStream(dir.path(), "r+b", platform::SHARE_DENY_NONE, &error), nullptr);
  EXPECT_EQ(error, OpenError::OTHER);
  EXPECT_EQ(openStream(dir.file("X"), "q", platform::SHARE_DENY_NONE, &error), nullptr);
  EXPECT_EQ(error, OpenError::OTHER);
}

// Two opens of one file inside one process meet the same sharing rules as
// two processes (the cross-process case is covered with the shared-file tests).
TEST(SharingModes, SecondOpenIsRefusedExactlyWhenTheModesConflict) {
  constexpr int NONE = platform::SHARE_DENY_NONE;
  constexpr int WRITE = platform::SHARE_DENY_WRITE;
  constexpr int ALL = platform::SHARE_DENY_ALL;
  constexpr int READ = platform::SHARE_DENY_READ;
  struct Case {
    const char* firstMode;
    int firstShare;
    const char* secondMode;
    int secondShare;
    bool refused;
  } cases[] = {
      {"r+b", NONE, "r+b", NONE, false},
      {"rb", NONE, "rb", WRITE, false},   // nobody writes: denying writes is fine
      {"r+b", NONE, "rb", WRITE, true},   // ... but not while somebody writes
      {"r+b", WRITE, "rb", NONE, false},  // readers may join a deny-write holder
      {"r+b", WRITE, "r+b", NONE, true},  // writers may not
      {"r+b", WRITE, "r+b", WRITE, true},
      {"r+b", WRITE, "a+b", NONE, true},
      {"r+b", WRITE, "w+b", NONE, true},
      {"rb", WRITE, "rb", WRITE, false},
      {"rb", ALL, "rb", NONE, true},
      {"rb", READ, "rb", NONE, true},
      {"rb", READ, "wb", NONE, false},
      {"r+b", NONE, "rb", ALL, true},
      {"r+b", WRITE, "rb", platform::SHARE_NOT_SHARED, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    dir.write("SHARED.DAT", "data");
    std::FILE* first = openStream(dir.file("SHARED.DAT"), c.firstMode, c.firstShare);
    ASSERT_NE(first, nullptr);
    OpenError error = OpenError::NONE;
    std::FILE* second = openStream(dir.file("SHARED.DAT"), c.secondMode, c.secondShare, &error);
    EXPECT_EQ(second == nullptr, c.refused)
        << c.firstMode << "/" << c.firstShare << " then " << c.secondMode << "/" << c.secondShare;
    if (second != nullptr) {
      std::fclose(second);
    } else {
      EXPECT_EQ(error, OpenError::SHARING_CONFLICT);
      // A refused "w" open must not have emptied the holder's file.
      EXPECT_EQ(dir.read("SHARED.DAT"), "data");
    }
    std::fclose(first);
    // Closing gives the sharing mode up.
    std::FILE* after = openStream(dir.file("SHARED.DAT"), c.secondMode, c.secondShare);
    EXPECT_NE(after, nullptr);
    if (after != nullptr) std::fclose(after);
  }
}

}  // namespace
