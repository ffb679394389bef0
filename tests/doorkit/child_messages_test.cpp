/*
 * Tests ChildMessages, which takes a child program's output in pieces through childText. It shows
 * that output on status rows 24 and 25 and writes finished lines to standard error when
 * constructed with true. Row 24 holds the last finished line and row 25 the line still being
 * written; blank lines are not passed on. childPaused is called before the rows are read. finish
 * passes on a last unfinished line and brings back the normal status line. The fixture resets the
 * video buffer and the caller record before each test, and StandardErrorInFile captures descriptor
 * 2 so the passed-on text can be compared.
 */
#include "doorkit/child_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/status_line.h"
#include "platform/video.h"
#include "support/temp_dir.h"

namespace {

using doorkit::ChildMessages;
using testing_support::TempDir;

// Standard error goes to a file for as long as this lives.
class StandardErrorInFile {
 public:
  // Flushes first so stdio text buffered before the switch goes to the old target; saved_ keeps a
  // duplicate of the original descriptor 2 for the destructor.
  explicit StandardErrorInFile(const std::string& path) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // After dup2, descriptor 2 refers to the file, so the descriptor returned by open is no longer
    // needed.
    dup2(file, 2);
    close(file);
  }
  ~StandardErrorInFile() {
    // Flushes before restoring, so everything written during the object's life reaches the file
    // before the test reads it.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  // Copying is deleted because two copies would each restore and close the same saved descriptor.
  StandardErrorInFile(const StandardErrorInFile&) = delete;
  StandardErrorInFile& operator=(const StandardErrorInFile&) = delete;

 private:
  int saved_ = -1;
};

// A status row's text from column 2 on (the rows' texts start there), as PC
// bytes without the blanks at its end.
std::string statusRow(int row) {
  std::string text;
  for (int column = 2; column <= platform::SCREEN_COLUMNS; ++column) {
    text += static_cast<char>(platform::videoBuffer().at(row, column).character);
  }
  // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
  // is erased and the result is empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class ChildMessagesTest : public ::testing::Test {
 protected:
  // Every test starts from a cleared screen, with the status line drawn for a known user name that
  // the end test looks for on row 24.
  void SetUp() override {
    platform::videoBuffer() = platform::VideoBuffer{};
    doorkit::callerInfo() = {};
    doorkit::callerInfo().userName = "Nina Kestrel";
    doorkit::drawStatusLine();
  }
  void TearDown() override { doorkit::callerInfo() = {}; }

  TempDir dir;
};

// The log is read only after the inner scope closes, when standard error has been flushed and
// restored. A very long line is passed on as its first 1024 characters, but only its beginning
// shows on the row.
TEST_F(ChildMessagesTest, ProgressIsShownOnTheStatusLineAndFinishedLinesArePassedOn) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string first;   // status row 24: the last finished line
    std::string second;  // status row 25: the line being written
    std::string passedOn;
  } cases[] = {
      {"a transfer's progress, in pieces that cut lines anywhere",
       {"Sending: DEMO", "HUB.QWK\n\rBytes Sent:   1024/  40",
        "960   BPS:3300     ETA 00:12  \rBytes Sent:   2048/  40960   BPS:3400     ETA 00:11  "},
       "Sending: DEMOHUB.QWK",
       "Bytes Sent:   2048/  40960   BPS:3400     ETA 00:11",
       "Sending: DEMOHUB.QWK\n"},
      {"a rewritten line is passed on as it stood when it ended; blank lines are not",
       {"Sending: A.QWK\n\rBytes Sent:   1024/   2048  \rBytes Sent:   2048   BPS:4000   \n\r\n"
        "Transfer complete\n"},
       "Transfer complete",
       "",
       "Sending: A.QWK\nBytes Sent:   2048   BPS:4000\nTransfer complete\n"},
      {"a carriage return leaves the line shown until the next one begins",
       {"Receiving: B.REP\n\rBytes received:  512/1024 BPS:100 ETA 00:05\r"},
       "Receiving: B.REP",
       "Bytes received:  512/1024 BPS:100 ETA 00:05",
       "Receiving: B.REP\n"},
      {"a tab is a blank, other control characters are left out",
       {"\x1b[1mpkunzip:\tbad\a archive\r\n"},
       "[1mpkunzip: bad archive",
       "",
       "[1mpkunzip: bad archive\n"},
      {"UTF-8 is shown in PC characters and passed on as it came",
       {"Sending: \xc3\x9c"
        "bersicht.QWK\n"},
       "Sending: \x9a"
       "bersicht.QWK",
       "",
       "Sending: \xc3\x9c"
       "bersicht.QWK\n"},
      {"a very long line keeps its beginning",
       {std::string(3000, 'x') + "\n"},
       std::string(79, 'x'),
       "",
       std::string(1024, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // dir.file gives the same path in every case, and opening it with truncation empties what the
    // previous case left.
    const std::string log = dir.file("errors");
    {
      StandardErrorInFile redirected(log);
      ChildMessages messages(true);
      for (const std::string& piece : c.pieces) messages.childText(piece);
      messages.childPaused();
      EXPECT_EQ(statusRow(24), c.first);
      EXPECT_EQ(statusRow(25), c.second);
    }
    EXPECT_EQ(dir.read("errors"), c.passedOn);
  }
}

TEST_F(ChildMessagesTest, TheEndPassesOnTheLastLineAndBringsTheStatusLineBack) {
  // With false, nothing reaches standard error, but the rows behave the same.
  for (bool passOn : {true, false}) {
    SCOPED_TRACE(passOn);
    const std::string log = dir.file("errors");
    {
      StandardErrorInFile redirected(log);
      ChildMessages messages(passOn);
      messages.childText("hslink: no reply from the caller\npkunzip: DEMOHUB.REP refused");
      messages.childPaused();
      EXPECT_EQ(statusRow(25), "pkunzip: DEMOHUB.REP refused");
      messages.finish();
    }
    EXPECT_EQ(dir.read("errors"), passOn ? "hslink: no reply from the caller\n"
                                           "pkunzip: DEMOHUB.REP refused\n"
                                         : "");
    // rfind with position 0 tests that row 24 starts with the user name, which shows the status
    // line is back.
    EXPECT_EQ(statusRow(24).rfind("Nina Kestrel", 0), 0u) << statusRow(24);
  }
}

}  // namespace
