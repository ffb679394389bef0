/*
 * Tests the stream layer behind openStream. In "t" modes, LF is written as CR LF, CR LF is read as
 * LF, a lone CR is kept and reading stops at Ctrl-Z, while ftell and fseek work in raw byte
 * offsets. The tests also cover exclusive create, sharing modes that refuse a conflicting second
 * open with an OpenError reason, small stream queries and truncation, and a lock file that other
 * processes can see. Each test works in a TempDir and compares the raw bytes on disk through
 * TempDir::read, with forked children wherever a second process is needed.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using platform::OpenError;
using platform::openStream;
using testing_support::TempDir;

// Reads one character at a time through fgetc, so every byte passes through the stream's text
// translation before it is kept.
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
  // Each LF gains its own CR, so the empty line becomes a bare CR LF, and the final "end" has no
  // line end and is written as it stands.
  std::fputs("1 General\n2 Chat\n\nend", out);
  std::fclose(out);
  EXPECT_EQ(dir.read("CONFLIST.TXT"), "1 General\r\n2 Chat\r\n\r\nend");

  // "at" writes at the end of the file, so the leading LF closes the "end" line as CR LF.
  std::FILE* log = openStream(dir.file("CONFLIST.TXT"), "at", platform::SHARE_NOT_SHARED);
  ASSERT_NE(log, nullptr);
  std::fputs("\nmore\n", log);
  std::fclose(log);
  EXPECT_EQ(dir.read("CONFLIST.TXT"), "1 General\r\n2 Chat\r\n\r\nend\r\nmore\r\n");
}

TEST(TextStreams, ReadingTurnsCrLfIntoLineFeedsKeepsLoneCrAndStopsAtCtrlZ) {
  TempDir dir;
  // Each case pairs the bytes on disk with the text read back. Only a CR directly followed by LF
  // is dropped, so "a\r\r\nb" keeps its first CR. In the split case the CR is byte 4096, the last
  // byte of the first read, and the LF starts the second read.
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
    // substr keeps the failure message short for the 4098-byte case.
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
  // The length is the raw 20 bytes, not the 18 characters a reader gets.
  EXPECT_EQ(platform::streamFileLength(in), 20u);
  char line[64];
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "line one\n");
  // "line one" is 8 bytes and its CR LF adds 2 more, giving 10, although fgets returned only 9
  // characters.
  EXPECT_EQ(std::ftell(in), 10);
  // After the seek the stream must drop its translated buffer, so the first line is read again
  // from byte 0.
  ASSERT_EQ(std::fseek(in, 0, SEEK_SET), 0);
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "line one\n");
  std::fclose(in);
}

// Positions on text streams are raw offsets, exact after every kind of
// transfer, and writes land where the position says. Each case runs its steps
// on a fresh file and lists the positions it observed.
TEST(TextStreams, PositionsAreExactRawOffsetsInEveryMode) {
  using Steps = std::function<std::vector<long>(std::FILE*)>;
  auto line = [](std::FILE* s) {
    char buffer[64];
    // Gives "<eof>" when fgets fails, so a missing line shows up in the comparison instead of
    // reading a stale buffer.
    return std::string(std::fgets(buffer, sizeof buffer, s) != nullptr ? buffer : "<eof>");
  };
  // steps returns the ftell values it saw, positions holds the values expected, and after holds
  // the file's bytes once the stream is closed.
  struct Case {
    const char* name;
    const char* mode;
    std::string before;
    Steps steps;
    std::vector<long> positions;
    std::string after;
  } cases[] = {
      {"rt: mid-line, at a line end and after a block read",
       "rt",
       "one\r\ntwo\r\nthree\r\n",
       [&](std::FILE* s) {
         std::vector<long> at;
         std::fgetc(s);
         std::fgetc(s);
         // Two fgetc calls leave the position at 2. The rest of "e\r\n" brings it to 5, and the
         // six characters "two\nth" take 7 raw bytes, so 5 + 7 = 12.
         at.push_back(std::ftell(s));
         EXPECT_EQ(line(s), "e\n");
         at.push_back(std::ftell(s));
         char block[6];
         EXPECT_EQ(std::fread(block, 1, 6, s), 6u);
         EXPECT_EQ(std::string(block, 6), "two\nth");
         at.push_back(std::ftell(s));
         return at;
       },
       {2, 5, 12},
       "one\r\ntwo\r\nthree\r\n"},
      {"rt: reading on after a seek",
       "rt",
       "one\r\ntwo\r\nthree\r\n",
       [&](std::FILE* s) {
         std::vector<long> at;
         // Byte 5 is the 't' of "two", so its line ends at 10. The fgetc moves to 11, the -1 seek
         // goes back to 10, and "three\r\n" is 7 bytes, giving 17.
         EXPECT_EQ(std::fseek(s, 5, SEEK_SET), 0);
         EXPECT_EQ(line(s), "two\n");
         at.push_back(std::ftell(s));
         EXPECT_EQ(std::fgetc(s), 't');
         at.push_back(std::ftell(s));
         EXPECT_EQ(std::fseek(s, -1, SEEK_CUR), 0);
         EXPECT_EQ(line(s), "three\n");
         at.push_back(std::ftell(s));
         return at;
       },
       {10, 11, 17},
       "one\r\ntwo\r\nthree\r\n"},
      {"rt: lone CRs and a Ctrl-Z",
       "rt",
       "a\rb\r\x1az",
       [&](std::FILE* s) {
         std::vector<long> at;
         // Each lone CR counts as one byte, giving 1 to 4. The fifth fgetc meets the Ctrl-Z and
         // gets EOF, so the position stays at 4.
         for (int i = 0; i < 5; ++i) {
           std::fgetc(s);
           at.push_back(std::ftell(s));
         }
         return at;
       },
       {1, 2, 3, 4, 4},
       "a\rb\r\x1az"},
      {"wt: every line end counts two bytes",
       "wt",
       "old content",
       [&](std::FILE* s) {
         std::vector<long> at;
         // "w" truncates the old content. "ab\ncd\n" is 6 characters but 8 bytes, 'x' makes 9, and
         // "42\n" is 3 characters in 4 bytes, giving 13.
         std::fputs("ab\ncd\n", s);
         at.push_back(std::ftell(s));
         std::fputc('x', s);
         at.push_back(std::ftell(s));
         std::fprintf(s, "%d\n", 42);
         at.push_back(std::ftell(s));
         return at;
       },
       {8, 9, 13},
       "ab\r\ncd\r\nx42\r\n"},
      {"w+t: reading back what was written",
       "w+t",
       "",
       [&](std::FILE* s) {
         std::vector<long> at;
         std::fputs("ab\ncd\n", s);
         // The rewind sits between the write and the read, so the read finds "ab\r\n" on disk and
         // returns "ab\n" at raw offset 4.
         std::rewind(s);
         EXPECT_EQ(line(s), "ab\n");
         at.push_back(std::ftell(s));
         return at;
       },
       {4},
       "ab\r\ncd\r\n"},
      {"r+t: a write after a read lands where the reading stopped",
       "r+t",
       "one\r\ntwo\r\nthree\r\n",
       [&](std::FILE* s) {
         std::vector<long> at;
         EXPECT_EQ(line(s), "one\n");
         // C requires a seek between reading and writing on an update stream. The write then lands
         // at raw 5, where "TW" covers "tw" and ends at 7, and the line read after it is "o\n",
         // ending at 10.
         EXPECT_EQ(std::fseek(s, 0, SEEK_CUR), 0);
         std::fputs("TW", s);
         at.push_back(std::ftell(s));
         EXPECT_EQ(std::fseek(s, 0, SEEK_CUR), 0);
         EXPECT_EQ(line(s), "o\n");
         at.push_back(std::ftell(s));
         return at;
       },
       {7, 10},
       "one\r\nTWo\r\nthree\r\n"},
      {"r+t: a write mid-line after a seek",
       "r+t",
       "one\r\ntwo\r\n",
       [&](std::FILE* s) {
         std::vector<long> at;
         // Offset 6 is the 'w' of "two". After the fgetc the position is 7, so 'X' replaces 'o'
         // and ends at 8.
         EXPECT_EQ(std::fseek(s, 6, SEEK_SET), 0);
         EXPECT_EQ(std::fgetc(s), 'w');
         EXPECT_EQ(std::fseek(s, 0, SEEK_CUR), 0);
         std::fputc('X', s);
         at.push_back(std::ftell(s));
         return at;
       },
       {8},
       "one\r\ntwX\r\n"},
      {"a+t: writes land at the end, reads anywhere",
       "a+t",
       "x\r\n",
       [&](std::FILE* s) {
         std::vector<long> at;
         // In append mode each write goes to the end. "y\r\n" goes from 3 to 6, the read after the
         // rewind stops at 3, and "z\r\n" still lands at the end, from 6 to 9.
         std::fputs("y\n", s);
         at.push_back(std::ftell(s));
         std::rewind(s);
         EXPECT_EQ(line(s), "x\n");
         at.push_back(std::ftell(s));
         EXPECT_EQ(std::fseek(s, 0, SEEK_CUR), 0);
         std::fputs("z\n", s);
         at.push_back(std::ftell(s));
         return at;
       },
       {6, 3, 9},
       "x\r\ny\r\nz\r\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Every case starts from its own bytes. The stream is closed before the read-back, so
    // everything it wrote is on disk.
    dir.write("FILE.TXT", c.before);
    std::FILE* stream = openStream(dir.file("FILE.TXT"), c.mode, platform::SHARE_DENY_NONE);
    ASSERT_NE(stream, nullptr) << c.name;
    EXPECT_EQ(c.steps(stream), c.positions) << c.name;
    std::fclose(stream);
    EXPECT_EQ(dir.read("FILE.TXT"), c.after) << c.name;
  }
}

TEST(OpenStream, ExclusiveCreateNeverTouchesAnExistingFile) {
  TempDir dir;
  OpenError error = OpenError::NONE;
  // With "x" the open succeeds only when the file is new. The second attempt fails with
  // ALREADY_EXISTS and leaves "kept" in place.
  std::FILE* made = openStream(dir.file("NEW.DAT"), "w+bx", platform::SHARE_DENY_NONE, &error);
  ASSERT_NE(made, nullptr);
  std::fputs("kept", made);
  std::fclose(made);
  EXPECT_EQ(openStream(dir.file("NEW.DAT"), "w+bx", platform::SHARE_DENY_NONE, &error), nullptr);
  EXPECT_EQ(error, OpenError::ALREADY_EXISTS);
  EXPECT_EQ(dir.read("NEW.DAT"), "kept");
  // Only "w" modes can be exclusive.
  EXPECT_EQ(openStream(dir.file("OTHER.DAT"), "r+bx", platform::SHARE_DENY_NONE, &error), nullptr);
  // OTHER.DAT does not exist, yet the error is OTHER and not NOT_FOUND, so the mode is rejected
  // before the file is looked up.
  EXPECT_EQ(error, OpenError::OTHER);
}

TEST(Streams, AppendTextAndTruncateQueries) {
  TempDir dir;
  dir.write("LOG.TXT", "0123456789");
  std::FILE* text = openStream(dir.file("LOG.TXT"), "a+t", platform::SHARE_DENY_NONE);
  std::FILE* binary = openStream(dir.file("LOG.TXT"), "r+b", platform::SHARE_DENY_NONE);
  // With SHARE_DENY_NONE on both opens, the text and binary streams can hold one file at once.
  ASSERT_TRUE(text != nullptr && binary != nullptr);
  EXPECT_TRUE(platform::streamAppends(text));
  EXPECT_FALSE(platform::streamAppends(binary));
  EXPECT_TRUE(platform::isTextStream(text));
  EXPECT_FALSE(platform::isTextStream(binary));

  ASSERT_EQ(std::fseek(binary, 10, SEEK_SET), 0);
  std::fputs("tail", binary);
  // The file is cut to its first 4 bytes and the stream's position moves to the new end.
  EXPECT_TRUE(platform::truncateStream(binary, 4));
  EXPECT_EQ(std::ftell(binary), 4);
  EXPECT_EQ(dir.read("LOG.TXT"), "0123");
  std::fclose(text);
  std::fclose(binary);
}

TEST(OpenStream, ReportsWhyAnOpenFailed) {
  TempDir dir;
  OpenError error = OpenError::NONE;
  EXPECT_EQ(openStream(dir.file("MISSING.DAT"), "r+b", platform::SHARE_DENY_NONE, &error), nullptr);
  EXPECT_EQ(error, OpenError::NOT_FOUND);
  // A directory opened as a file is reported as OTHER, and so is an unknown mode letter.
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
    // Each row keeps the first stream open while the second open is tried. Deny-read refuses a
    // second reader but not a writer, and SHARE_NOT_SHARED may join a deny-write holder as a
    // reader.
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
    // The rewrite restores the four bytes, so the check after a refused open compares against
    // known content.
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

// Runs `body` in another process and returns its exit code.
int inOtherProcess(const std::function<int()>& body) {
  pid_t pid = fork();
  // The child leaves through _exit with body's return value, so the test framework's exit handlers
  // do not run in the child. Its locks also belong to a separate process, which the lock tests
  // need.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WEXITSTATUS(status);
}

TEST(LockFile, OneHolderAtATimeAndOthersSeeIt) {
  TempDir dir;
  const std::string name = dir.path() + "/OSTREL.TMP";
  EXPECT_FALSE(platform::lockFileHeld(name));  // no file
  std::ofstream(name) << "left by a builder that died";
  // A leftover file that nobody has locked does not count as held.
  EXPECT_FALSE(platform::lockFileHeld(name));

  ASSERT_EQ(platform::acquireLockFile(name), platform::LockFileResult::ACQUIRED);
  // 27 is the length of the text left in the file, so acquiring the lock did not empty it.
  EXPECT_EQ(std::filesystem::file_size(name), 27u);  // kept, not emptied
  EXPECT_EQ(inOtherProcess([&] { return platform::lockFileHeld(name) ? 0 : 1; }), 0);
  EXPECT_EQ(inOtherProcess([&] {
              return platform::acquireLockFile(name) == platform::LockFileResult::BUSY ? 0 : 1;
            }),
            0);
  // releaseLockFile takes no name and gives up the lock this process holds, after which another
  // process sees the file as free.
  platform::releaseLockFile();
  EXPECT_EQ(inOtherProcess([&] { return platform::lockFileHeld(name) ? 1 : 0; }), 0);
}

TEST(LockFile, AClassicLockOfASysopsScriptCounts) {
  TempDir dir;
  const std::string name = dir.path() + "/OSTREL.TMP";
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child drops its own write end of done, so closing the parent's end gives the child
    // end-of-file and lets it exit.
    close(done[1]);
    int fd = open(name.c_str(), O_RDWR | O_CREAT, 0666);
    // l_start and l_len stay zero from the zero-initialisation, so the write lock covers the whole
    // file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char c = fcntl(fd, F_SETLK, &lock) == 0 ? 'R' : 'F';
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  close(done[0]);
  char c = 0;
  // The parent waits for the child's 'R' before checking, so the lock is certain to be in place.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'R');
  EXPECT_TRUE(platform::lockFileHeld(name));
  EXPECT_EQ(platform::acquireLockFile(name), platform::LockFileResult::BUSY);
  close(done[1]);
  // The child's fcntl lock ends with the process, so the file is free once waitpid returns.
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(platform::lockFileHeld(name));
}

}  // namespace
