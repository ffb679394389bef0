/*
 * Tests TextWindow and the screen set-up against the in-memory 25 x 80 video buffer, with rows and
 * columns counted from 1. VARNOK_HEADLESS is set before each test, so nothing reaches a real
 * terminal. A window saves the cells and cursor it covers when it opens and puts them back when it
 * closes; between those, putChar and print wrap, scroll inside the frame and handle CR, LF and
 * backspace. A headless mirror copies finished lines to a FILE. initDisplay and screenOnTerminal
 * decide whether drawing happens at all.
 */
#include "builder/progress_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace {

using builder::TextWindow;
using platform::Cell;
using platform::videoBuffer;

// Every cell gets a letter and an attribute of its own, so any cell that is
// not put back exactly shows.
void paintPattern() {
  // Letters and attributes both change with position, so a cell restored from the wrong place or
  // left altered differs from the saved copy.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      videoBuffer().at(row, column) = {static_cast<std::uint8_t>('A' + (row + column) % 26),
                                       static_cast<std::uint8_t>(row * 3 + column)};
    }
  }
}

// Reads only the characters; attributes are checked separately.
std::string rowText(int row, int left, int right) {
  std::string text;
  for (int column = left; column <= right; ++column) {
    text += static_cast<char>(videoBuffer().at(row, column).character);
  }
  return text;
}

class ProgressScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VARNOK_HEADLESS", "1", 1);  // never draw on a developer's terminal
    paintPattern();
    // The cursor is given values that differ from a window's, so the checks that it is restored on
    // close can tell.
    videoBuffer().cursorRow = 3;
    videoBuffer().cursorColumn = 9;
    videoBuffer().cursorStart = 6;
    videoBuffer().cursorEnd = 7;
  }
};

TEST_F(ProgressScreen, WindowDrawsFrameAndShadowAndPutsEverythingBackOnClose) {
  const auto before = videoBuffer().cells;
  {
    TextWindow box;
    box.open(4, 6, 23, 75, 0x1F, builder::FRAME_SINGLE | builder::WINDOW_SHADOW);
    // Corners, edges and interior all take the window's attribute 0x1F.
    EXPECT_EQ(videoBuffer().at(4, 6), (Cell{218, 0x1F}));
    EXPECT_EQ(videoBuffer().at(4, 40), (Cell{196, 0x1F}));
    EXPECT_EQ(videoBuffer().at(23, 75), (Cell{217, 0x1F}));
    EXPECT_EQ(videoBuffer().at(12, 6), (Cell{179, 0x1F}));
    EXPECT_EQ(videoBuffer().at(12, 40), (Cell{' ', 0x1F}));
    // The shadow darkens what lies right of and below the window, keeping
    // its characters; the corners it does not reach stay as they were.
    for (Cell at : {videoBuffer().at(5, 76), videoBuffer().at(23, 77), videoBuffer().at(24, 8),
                    videoBuffer().at(24, 77)}) {
      EXPECT_EQ(at.attribute, 0x07);
    }
    // before is indexed from 0: before[23 * 80 + 76] is row 24, column 77.
    EXPECT_EQ(videoBuffer().at(24, 77).character, before[23 * 80 + 76].character);
    EXPECT_EQ(videoBuffer().at(4, 76), before[3 * 80 + 75]);
    EXPECT_EQ(videoBuffer().at(24, 7), before[23 * 80 + 6]);
    // Bit 0x20 of cursorStart is set while the window is open; the original 6 comes back after the
    // close.
    EXPECT_EQ(videoBuffer().cursorStart & 0x20, 0x20);  // hidden while open
    // With a frame the interior starts one cell inside, so (1, 1) is row 5, column 7.
    EXPECT_EQ(videoBuffer().cursorRow, 5);              // interior (1, 1)
    EXPECT_EQ(videoBuffer().cursorColumn, 7);
    box.print("some text\n");
  }  // closes itself
  EXPECT_EQ(videoBuffer().cells, before);
  EXPECT_EQ(videoBuffer().cursorRow, 3);
  EXPECT_EQ(videoBuffer().cursorColumn, 9);
  EXPECT_EQ(videoBuffer().cursorStart, 6);

  TextWindow doubleFramed;
  doubleFramed.open(1, 1, 3, 10, 0x70, builder::FRAME_DOUBLE);
  EXPECT_EQ(rowText(1, 1, 10), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_EQ(rowText(2, 1, 10), "\xBA        \xBA");
  EXPECT_EQ(rowText(3, 1, 10), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
}

TEST_F(ProgressScreen, OpeningAnOpenWindowOrClosingAClosedOneDoesNothing) {
  const auto before = videoBuffer().cells;
  TextWindow window;
  window.open(5, 10, 8, 20, 0x1F, builder::FRAME_NONE);
  window.print("ab");
  window.open(1, 1, 25, 80, 0x4E, builder::FRAME_DOUBLE);  // ignored
  // The second open is ignored, so the first window's text stays and the cursor keeps column 3,
  // just after "ab".
  EXPECT_EQ(rowText(5, 10, 12), "ab ");
  EXPECT_EQ(videoBuffer().at(1, 1), before[0]);
  EXPECT_EQ(window.column(), 3);

  window.close();
  EXPECT_EQ(videoBuffer().cells, before);
  doorkit::screenPutCell(6, 12, '!', 0x4F);  // drawn after the close
  // A second close must not restore the saved cells again; if it did, the '!' drawn since would be
  // wiped out.
  window.close();
  EXPECT_EQ(videoBuffer().at(6, 12), (Cell{'!', 0x4F}));

  window.open(5, 10, 8, 20, 0x2E, builder::FRAME_NONE);  // reopens afresh
  // Without a frame the interior starts at (5, 10), so (6, 12) is interior cell (2, 3) and is
  // blanked in the new colours.
  EXPECT_EQ(videoBuffer().at(6, 12), (Cell{' ', 0x2E}));
  EXPECT_EQ(window.row(), 1);
  EXPECT_EQ(window.column(), 1);
}

TEST_F(ProgressScreen, ScreenCleanUpClosesWindowsInnermostFirst) {
  const auto found = videoBuffer().cells;
  builder::initScreen();
  // initScreen blanks the screen to ' ' on 0x07 before any window opens.
  EXPECT_EQ(videoBuffer().at(13, 40), (Cell{' ', 0x07}));  // blanked
  TextWindow status;
  TextWindow log;
  status.open(4, 6, 23, 75, 0x1F, builder::FRAME_SINGLE | builder::WINDOW_SHADOW);
  log.open(7, 7, 22, 74, 0x1F, builder::FRAME_NONE);
  log.print("Clearing the temporary directory.\n");
  // The log window's saved cells include the status window's frame, so it must be closed before
  // the status window; in the other order the status frame would be put back over the original
  // screen.
  builder::closeScreen();
  EXPECT_FALSE(status.isOpen());
  EXPECT_FALSE(log.isOpen());
  EXPECT_EQ(videoBuffer().cells, found);
  EXPECT_EQ(videoBuffer().cursorRow, 3);
  EXPECT_EQ(videoBuffer().cursorStart, 6);
}

// Writes `text` with putChar into a 4 x 5 interior at rows 11-14, columns
// 21-25 (a framed window one cell larger on every side).
TEST_F(ProgressScreen, WindowOutputWrapsScrollsAndBacksUp) {
  // Backspace case traced: "abcde" wraps to (2, 1), "fg" moves to (2, 3), three backspaces reach
  // (2, 1) and then (1, 5), "Z" replaces 'e' and wraps to (2, 1).
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> rows;
    int row, column;
  } cases[] = {
      {"the last column wraps", "abcde", {"abcde", "     ", "     ", "     "}, 2, 1},
      {"and the next character goes on", "abcdef", {"abcde", "f    ", "     ", "     "}, 2, 2},
      {"a line feed keeps the column", "ab\ncd", {"ab   ", "  cd ", "     ", "     "}, 2, 5},
      {"carriage return goes to column 1", "abc\rX", {"Xbc  ", "     ", "     ", "     "}, 1, 2},
      {"backspace at (1, 1) does nothing", "\bX", {"X    ", "     ", "     ", "     "}, 1, 2},
      {"backspace from column 1 goes up without erasing",
       "abcdefg\b\b\bZ",
       {"abcdZ", "fg   ", "     ", "     "},
       2,
       1},
      {"the last row scrolls", "1\r\n2\r\n3\r\n4\r\n5", {"2    ", "3    ", "4    ", "5    "}, 4, 2},
      {"a wrap on the last row scrolls",
       "\n\n\nabcdeX",
       {"     ", "     ", "abcde", "X    "},
       4,
       2},
  };
  for (const auto& c : cases) {
    paintPattern();
    const auto before = videoBuffer().cells;
    TextWindow window;
    // The frame occupies rows 10 and 15 and columns 20 and 26, leaving a 4 x 5 interior.
    window.open(10, 20, 15, 26, 0x1F, builder::FRAME_SINGLE);
    for (char ch : c.text) window.putChar(static_cast<unsigned char>(ch));
    for (int r = 0; r < 4; ++r)
      EXPECT_EQ(rowText(11 + r, 21, 25), c.rows[r]) << c.what << " row " << r + 1;
    EXPECT_EQ(window.row(), c.row) << c.what;
    EXPECT_EQ(window.column(), c.column) << c.what;
    // The hardware cursor is the frame's corner plus the interior position, e.g. interior row 2 is
    // screen row 12.
    EXPECT_EQ(videoBuffer().cursorRow, 10 + c.row) << c.what;
    EXPECT_EQ(videoBuffer().cursorColumn, 20 + c.column) << c.what;
    // Scrolling never touches the frame, and the rows it blanks take the
    // window's colours.
    EXPECT_EQ(rowText(10, 20, 26), "\xDA\xC4\xC4\xC4\xC4\xC4\xBF") << c.what;
    EXPECT_EQ(rowText(15, 20, 26), "\xC0\xC4\xC4\xC4\xC4\xC4\xD9") << c.what;
    EXPECT_EQ(videoBuffer().at(14, 25).attribute, 0x1F) << c.what;
    window.close();
    EXPECT_EQ(videoBuffer().cells, before) << c.what;
  }
}

TEST_F(ProgressScreen, PrintTurnsLineFeedsIntoNewLinesAndWritesAllItFormats) {
  TextWindow window;
  window.open(7, 7, 22, 74, 0x1F, builder::FRAME_NONE);
  // Returns the number of characters written: 14 + 6 + the line feed = 21. Unlike putChar, the
  // line feed also returns to column 1.
  EXPECT_EQ(window.print("%-14s%6ld\n", "General", 320L), 21);
  EXPECT_EQ(rowText(7, 7, 27), "General          320 ");
  EXPECT_EQ(window.row(), 2);
  EXPECT_EQ(window.column(), 1);
  window.clear();
  // The interior is 68 x 16. 3000 = 44 * 68 + 8, so output scrolls and stays on row 16 with the
  // cursor at column 9.
  EXPECT_EQ(window.print("%s", std::string(3000, 'x').c_str()), 3000);  // nothing cut
  EXPECT_EQ(window.row(), 16);
  EXPECT_EQ(window.column(), 3000 % 68 + 1);
}

// What a scheduled job's log shows of the builder's log window.
TEST_F(ProgressScreen, HeadlessMirrorWritesFinishedLinesAsPlainText) {
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  TextWindow window;
  window.open(7, 7, 22, 74, 0x1F, builder::FRAME_NONE);
  window.mirrorLinesTo(log);

  window.print("Locating previous QWK packet.....");
  window.print("Not Found.\n");
  // A summary-table row: the spinner turns in place, then the counts are
  // written back over it.
  window.print("%-14s%6ld   %6d  %6ld       ", "General", 320L, 320, 12L);
  window.print("|");
  for (char spinner : {'/', '-', '\\', '|', '/'}) window.print("\b%c", spinner);
  window.print("\b\b\b\b\b\b%6d  %6d\n", 308, 4);
  // Taken now, before the later output scrolls or clears it away.
  const std::string tableRow = rowText(8, 7, 59);
  // The bell is dropped, the trailing blanks are trimmed, and a line that wraps on screen is still
  // one log line.
  window.print("\a%s  \n", std::string(100, 'w').c_str());  // wraps on screen, one log line
  window.print("Unable to find user in USERS.DAT!!!!!");    // no line end
  // The unfinished last line is written out on clear, with a line end added.
  window.clear();

  std::string written(4096, '\0');
  std::rewind(log);
  written.resize(std::fread(written.data(), 1, written.size(), log));
  std::fclose(log);
  // The table row is logged as the screen finally shows it, after the spinner and backspaces, not
  // as the raw characters printed.
  EXPECT_EQ(written, "Locating previous QWK packet.....Not Found.\n" + tableRow + "\n" +
                         std::string(100, 'w') + "\nUnable to find user in USERS.DAT!!!!!\n");
  EXPECT_EQ(tableRow, "General          320      320      12     308       4");
}

// The screen goes to the terminal only when standard output is one.
TEST(ProgressScreenDisplay, DrawsOnlyWhenStandardOutputIsATerminal) {
  struct Case {
    const char* what;
    bool outputIsTerminal;
    bool headlessAsked;
    char expected;
  } cases[] = {
      {"output to a file or pipe", false, false, '0'},
      {"output to a terminal", true, false, '1'},
      {"a terminal, headless asked for", true, true, '0'},
  };
  for (const auto& c : cases) {
    auto child = testing_support::runInChild([&] {
      // A new session has no controlling terminal, and the pseudo-terminal below is opened with
      // O_NOCTTY, so none is gained.
      setsid();  // no controlling terminal: nothing is really drawn anywhere
      if (c.headlessAsked)
        setenv("VARNOK_HEADLESS", "1", 1);
      else
        unsetenv("VARNOK_HEADLESS");
      int terminal = -1;
      if (c.outputIsTerminal) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
      }
      // Keeps the pipe to the parent open, because standard output may be replaced by the
      // pseudo-terminal.
      int pipeOut = dup(STDOUT_FILENO);
      if (terminal >= 0) dup2(terminal, STDOUT_FILENO);
      builder::initDisplay();
      char answer = builder::screenOnTerminal() ? '1' : '0';
      // The answer goes through the saved pipe so it reaches the parent whatever standard output
      // now is; _exit ends the child without running exit handlers.
      if (write(pipeOut, &answer, 1) != 1) _exit(2);
      _exit(0);
    });
    EXPECT_EQ(child.output, std::string(1, c.expected)) << c.what;
  }
}

}  // namespace
