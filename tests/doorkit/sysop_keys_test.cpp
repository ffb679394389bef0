// The sysop's side of a call: the status line's cells, the key table, the
// chat's word wrap and colours, and the shell's rebuild of both screens.
#include "doorkit/sysop_keys.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "doorkit/timed_input.h"
#include "platform/video.h"
#include "support/caller_pty.h"
#include "support/fake_clock.h"
#include "support/subprocess.h"

namespace {

using namespace doorkit;
using platform::Cell;
using platform::videoBuffer;
using testing_support::CallerPty;
using testing_support::FakeClock;

// Reads `count` cells starting at a 1-based row and column and keeps only each cell's character
// byte, dropping its colour; for example, `cellsAt(24, 2, 9)` reads columns 2 to 10 of row 24.
std::string cellsAt(int row, int column, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += static_cast<char>(videoBuffer().at(row, column + i).character);
  }
  return text;
}

std::string rowText(int row) {
  return cellsAt(row, 1, platform::SCREEN_COLUMNS);
}

// Saves all 25 rows of 80 cells through `screenSave`, so the tests can compare both text and
// colour before and after a chat or a shell.
ScreenCopy wholeScreen() {
  ScreenCopy copy;
  screenSave(1, 1, 25, 80, copy.data());
  return copy;
}

class SysopKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drains any sysop keys still queued, so that keys left over from one test are never served to
    // the next.
    while (platform::takeLocalKey() != -1) {
    }
    // The status line prints the caller's name and security level, so both are reset to the values
    // the tests expect to see.
    callerInfo() = CallerInfo{};
    callerInfo().userName = "Jo Caller";
    callerInfo().securityLevel = 20;
    doorSettings().doorTitle = "Varnok 2.0";
    doorSettings().shellHook = nullptr;
    resetLocalTerminal();
    screenFill(1, 1, 25, 80, ' ', 7);
    cursorSet(1, 1);
    // Time On and Time Left count from this moment on the fake clock.
    recordStartTime();
    // The status line starts in the caller's view rather than the key list, whatever the last test
    // left behind.
    if (statusHelpShown()) toggleStatusHelp();
  }
  void TearDown() override {
    callerInfo() = CallerInfo{};
    // The shell hook in `ShellRebuildsTheCallersScreen` captures that test's locals by reference,
    // so it must not outlive the test.
    doorSettings().shellHook = nullptr;
  }

  // Each test's time comes from this clock: tests set and advance it, and `onSleep` runs test code
  // at each pause the door takes.
  FakeClock clock;
};

TEST_F(SysopKeys, StatusLineOfALocalAndARemoteCall) {
  struct Text {
    int row, column;
    std::string text;
  };
  struct Case {
    std::int32_t baudRate;
    long secondsOn;
    std::vector<Text> texts;
  };
  // A baud rate of 0 shows `(LOCAL)`, while any other rate shows the rate itself. In the second
  // case, 125 s on gives 2 whole minutes, and 60 − 2 leaves 58.
  const Case cases[] = {
      {0,
       0,
       {{24, 2, "Jo Caller"},
        {24, 35, "Varnok 2.0"},  // a ten-character title centred on column 40
        {24, 66, "Time On  :   0"},
        {25, 2, "Security Level: 20"},
        {25, 33, "[HOME] For Help"},
        {25, 52, "(LOCAL)"},
        {25, 66, "Time Left:  60"}}},
      {38400, 125, {{25, 52, "(38400)"}, {24, 66, "Time On  :   2"}, {25, 66, "Time Left:  58"}}},
      {2400, 0, {{25, 52, "(2400)"}}},
  };
  for (const Case& c : cases) {
    callerInfo().baudRate = c.baudRate;
    // Each case restarts from second 0, so `secondsOn` is exactly the time on.
    clock.setSecondsOfDay(0);
    recordStartTime();
    clock.advanceMs(static_cast<std::uint64_t>(c.secondsOn) * 1000);
    // The cursor is parked inside the text window to check that `drawStatusLine` puts it back
    // after writing rows 24 and 25.
    cursorSet(7, 12);
    drawStatusLine();
    for (const Text& t : c.texts) {
      EXPECT_EQ(cellsAt(t.row, t.column, static_cast<int>(t.text.size())), t.text)
          << "speed " << c.baudRate << " row " << t.row << " column " << t.column;
    }
    // Every cell of both status rows, including the padding between texts, takes attribute `0x70`.
    for (int row = 24; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(videoBuffer().at(row, column).attribute, 0x70);
      }
    }
    // The cursor is where the caller's text left it, visible again.
    EXPECT_EQ(cursorRow(), 7);
    EXPECT_EQ(cursorColumn(), 12);
    EXPECT_EQ(videoBuffer().cursorStart, 6);
    EXPECT_EQ(videoBuffer().cursorEnd, 7);
  }
}

// A 100-character name would run past column 80 into row 25 unless it is cut at the end of its
// row. The blank first cell and the intact security text show that row 25 is untouched.
TEST_F(SysopKeys, LongTextsStayOnTheirRow) {
  callerInfo().userName = std::string(100, 'n');
  drawStatusLine();
  EXPECT_EQ(cellsAt(25, 2, 18), "Security Level: 20");
  EXPECT_EQ(cellsAt(25, 1, 1), " ");
}

TEST_F(SysopKeys, HomeSwitchesToTheKeyListAndBack) {
  platform::pushLocalKey(platform::KEY_HOME);
  // A 0 result means the key was consumed by the sysop handler rather than passed on to the door.
  EXPECT_EQ(handleLocalKey(), 0);
  EXPECT_EQ(cellsAt(24, 2, 19), "[F6] Take 5 Minutes");
  EXPECT_EQ(cellsAt(24, 30, 21), "[ALT]+[D] Drop To DOS");
  EXPECT_EQ(cellsAt(24, 65, 14), "[F9] Quit Door");
  EXPECT_EQ(cellsAt(25, 2, 19), "[F7] Give 5 Minutes");
  EXPECT_EQ(cellsAt(25, 30, 15), "[F10] Chat Mode");
  // The key list replaces the caller's details on row 24 rather than being drawn over them.
  EXPECT_EQ(rowText(24).find("Jo Caller"), std::string::npos);

  platform::pushLocalKey(platform::KEY_HOME);
  EXPECT_EQ(handleLocalKey(), 0);
  EXPECT_EQ(cellsAt(24, 2, 9), "Jo Caller");
}

TEST_F(SysopKeys, KeyTable) {
  struct Case {
    int key, result, timeLimitAfter;
  };
  // F6 takes 5 minutes and F7 gives 5. Any other key, including the extended code 256 + 72, comes
  // back unchanged and leaves the limit at 60.
  for (const Case& c : {Case{platform::KEY_F6, 0, 55}, Case{platform::KEY_F7, 0, 65},
                        Case{'a', 'a', 60}, Case{13, 13, 60}, Case{256 + 72, 256 + 72, 60}}) {
    callerInfo().timeLimit = 60;
    platform::pushLocalKey(c.key);
    EXPECT_EQ(handleLocalKey(), c.result) << c.key;
    EXPECT_EQ(callerInfo().timeLimit, c.timeLimitAfter) << c.key;
  }
  // The last three cases reset the limit to 60 without a redraw, so row 25 still shows the 65
  // written when F7 was handled.
  EXPECT_EQ(cellsAt(25, 66, 14), "Time Left:  65");  // redrawn after the change

  // F9 ends the process, so it runs in a child. Exit code 0 and no "still here" show that
  // `handleLocalKey` never returned.
  auto quit = testing_support::runInChild([] {
    platform::pushLocalKey(platform::KEY_F9);
    handleLocalKey();
    std::printf("still here\n");
  });
  EXPECT_EQ(quit.exitCode, 0);
  EXPECT_EQ(quit.output, "");
}

TEST_F(SysopKeys, ThirteenF6PressesEndTheNextWait) {
  for (int i = 0; i < 13; ++i) {
    platform::pushLocalKey(platform::KEY_F6);
    handleLocalKey();
  }
  // The limit is allowed to go below zero: 60 − 13 × 5 = −5.
  EXPECT_EQ(callerInfo().timeLimit, -5);
  auto ended = testing_support::runInChild([] {
    // With the limit spent, this wait ends the child with code 0 before it can print.
    doorGetKey();
    std::printf("returned\n");
  });
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_EQ(ended.output, "");
  EXPECT_EQ(clock.sleeps(), 0);  // the child's pause is its own
}

TEST_F(SysopKeys, ChatWrapsTheUnfinishedWordAtColumnEighty) {
  struct Case {
    std::string line;  // typed from column 1 of row 5, up to column 79
    std::string row5;  // columns 1 to 80 afterwards
    std::string row6;  // columns 1 to 6 afterwards
  };
  // The last word, `wxyz`, begins at column 76, so the key typed at column 80 carries it to row 6
  // and blanks columns 75 to 80 of row 5.
  const std::string words = std::string(74, 'x') + " wxyz";
  const std::string solid = std::string(79, 'x');
  const std::string leadingSpace = " " + std::string(78, 'x');
  const Case cases[] = {
      {words, std::string(74, 'x') + std::string(6, ' '), "wxyzQ "},
      {solid, solid + "Q", "      "},
      {leadingSpace, leadingSpace + "Q", "      "},
  };
  for (const Case& c : cases) {
    // Only rows 1 to 23 are cleared, leaving the status rows as they are.
    screenFill(1, 1, 23, 80, ' ', 7);
    cursorSet(5, 1);
    doorPutString(c.line.c_str());
    // The wrap is decided only when the key lands on column 80, so this precondition has to hold.
    ASSERT_EQ(cursorColumn(), 80);
    chatPutChar('Q');
    EXPECT_EQ(rowText(5), c.row5);
    EXPECT_EQ(cellsAt(6, 1, 6), c.row6);
  }
}

TEST_F(SysopKeys, ChatShowsEachSideInItsColourAndRestoresTheScreen) {
  CallerPty caller;
  ASSERT_TRUE(caller.ready());
  // Colour 10 on 0 is what the chat must restore: foreground 10 locally and
  // `ansiColorSequence(0x0A)` to the caller.
  doorSetColor(10, 0);
  doorPutString("Before the chat");
  const ScreenCopy before = wholeScreen();
  // Discards everything sent so far, so the later `received()` holds only the chat's output and
  // the rebuild.
  caller.received();

  caller.send("a\x1b");  // the caller's Esc does not end the chat
  platform::pushLocalKey(platform::KEY_F10);
  platform::pushLocalKey('s');
  platform::pushLocalKey(platform::KEY_F10);  // no second chat
  platform::pushLocalKey(13);
  platform::pushLocalKey('t');
  std::string during;
  std::uint8_t sysopColour = 0, callerColour = 0;
  // All queued keys are handled before the chat's first pause, so rows 2 to 6 are captured then,
  // and the sysop's Esc ends the chat.
  clock.onSleep = [&](int sleeps) {
    if (sleeps != 1) return;
    during = rowText(2) + rowText(3) + rowText(4) + rowText(5) + rowText(6);
    // Row 4, after the banner and its blank line: the sysop's key, then the
    // caller's byte.
    if (cellsAt(4, 1, 2) == "sa") {
      sysopColour = videoBuffer().at(4, 1).attribute;
      callerColour = videoBuffer().at(4, 2).attribute;
    }
    platform::pushLocalKey(27);
  };
  EXPECT_FALSE(chatRunning());
  EXPECT_EQ(handleLocalKey(), 0);
  EXPECT_FALSE(chatRunning());

  EXPECT_NE(during.find("Chat mode entered.........."), std::string::npos) << during;
  // Searching from offset 30 onward confirms that the second F10 printed no second banner.
  EXPECT_EQ(during.find("Chat mode entered", 30), std::string::npos);
  EXPECT_EQ(sysopColour, 0x0F);
  EXPECT_EQ(callerColour, 0x0B);
  EXPECT_NE(during.find('t'), std::string::npos);

  // Both screens back as they were: text, colour and cursor.
  const ScreenCopy after = wholeScreen();
  for (int i = 0; i < 22 * 80; ++i)
    EXPECT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(cursorRow(), 1);
  EXPECT_EQ(cursorColumn(), 16);
  EXPECT_EQ(currentForeground(), 10);
  const std::string sent = caller.received();
  EXPECT_NE(sent.find("Chat mode ended"), std::string::npos);
  EXPECT_NE(sent.find(ansiColorSequence(0x0A) + "Before the chat"), std::string::npos);
  // `Before the chat` is 15 characters long, so the caller's cursor returns to row 1, column 16.
  EXPECT_TRUE(sent.ends_with(" \b\x1b[1;16H"));
}

TEST_F(SysopKeys, ChatOverTelnetShowsTheCallersKeysAndNothingOfTheProtocol) {
  using namespace std::string_literals;
  // The board's telnet connection: a socket named by DOOR32.SYS type 2.
  int link[2];
  // `link[1]` becomes the door's port through the `fd:` setting, while `link[0]` plays the
  // caller's terminal.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
  setenv("VARNOK_PORT1", ("fd:" + std::to_string(link[1])).c_str(), 1);
  unsetenv("VARNOK_TELNET");
  callerInfo().baudRate = 38400;
  callerInfo().commPort = 1;
  callerInfo().telnetLink = true;
  commOpen(1);
  ASSERT_TRUE(commSpeaksTelnet());
  // A window report of width 78 ("N"), a no-operation, a request for the
  // terminal type, a doubled IAC (the character 0xFF) and CR NUL (one Enter).
  const std::string typed =
      "a\xff\xfa\x1f\x00\x4e\x00\x19\xff\xf0"
      "b\xff\xf1\xff\xfd\x18"
      "\xff\xff\r\0c"s;
  // Every byte is written before the chat begins, so the door reads them all as keys from the
  // caller.
  ASSERT_EQ(write(link[0], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // The caller's terminal reads all the while: a socket takes only so many
  // small writes.
  std::string sent;
  std::thread reader([&] {
    char buffer[4096];
    // The loop ends only when `read` returns 0, which happens once `link[1]` is closed below, so
    // `join` must come after that close.
    for (ssize_t got; (got = read(link[0], buffer, sizeof buffer)) > 0;) {
      sent.append(buffer, static_cast<std::size_t>(got));
    }
  });

  platform::pushLocalKey(platform::KEY_F10);
  std::string rows;
  clock.onSleep = [&](int sleeps) {
    // The door also pauses while the socket takes its echo; the sysop ends
    // the chat once the last key is shown (or after many pauses).
    if (!rows.empty() || (cellsAt(6, 1, 1) != "c" && sleeps < 100000)) return;
    rows = rowText(4) + "|" + rowText(5) + "|" + rowText(6);
    platform::pushLocalKey(27);
  };
  EXPECT_EQ(handleLocalKey(), 0);
  commClose();
  unsetenv("VARNOK_PORT1");
  // Closing the door's end is what lets the reader thread see the end of input and finish.
  close(link[1]);
  reader.join();
  close(link[0]);

  const std::string blank(80, ' ');
  // The window report, the no-operation and the terminal-type request leave no cell behind. The
  // doubled IAC shows as one 0xFF byte, and CR NUL moves the text down two rows, with `c` landing
  // on row 6.
  EXPECT_EQ(rows, "ab\xff" + blank.substr(3) + "|" + blank + "|c" + blank.substr(1));
  // The terminal type was refused; the caller saw its 0xFF echoed, doubled.
  EXPECT_NE(sent.find("\xff\xfc\x18"), std::string::npos);
  EXPECT_NE(sent.find("\xff\xff"), std::string::npos);
}

TEST_F(SysopKeys, ShellRebuildsTheCallersScreen) {
  CallerPty caller;
  ASSERT_TRUE(caller.ready());
  // Colour 14 on background 1 gives attribute 1 × 16 + 14 = `0x1E`. After `Hello\nthere`, the
  // cursor is left at row 2, column 6.
  doorSetColor(14, 1);
  doorPutString("Hello\nthere");
  const ScreenCopy before = wholeScreen();
  caller.received();

  const auto home = std::filesystem::current_path();
  bool screenWasCleared = false;
  // The hook records whether both the first and last rows were blank when it began. It then
  // changes the working directory and paints the screen, so the test can see that both are undone.
  doorSettings().shellHook = [&] {
    screenWasCleared = rowText(1) == std::string(80, ' ') && rowText(25) == std::string(80, ' ');
    std::filesystem::current_path("/");
    screenFill(1, 1, 25, 80, '#', 0x4F);  // whatever the shell leaves behind
  };
  platform::pushLocalKey(platform::KEY_ALT_D);
  EXPECT_EQ(handleLocalKey(), 0);

  EXPECT_TRUE(screenWasCleared);
  EXPECT_EQ(std::filesystem::current_path(), home);
  const ScreenCopy after = wholeScreen();
  for (int i = 0; i < 22 * 80; ++i)
    EXPECT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(cellsAt(24, 2, 9), "Jo Caller");
  EXPECT_EQ(cursorRow(), 2);
  EXPECT_EQ(cursorColumn(), 6);
  EXPECT_EQ(currentAttribute(), 0x1E);

  const std::string sent = caller.received();
  // Row 1 is resent as 5 cells in `0x1E` and then 75 blanks in `0x07`, filling its 80 columns; row
  // 2 begins the same way with `there`.
  const std::string rebuilt = ansiColorSequence(0x1E) + "Hello" + ansiColorSequence(0x07) +
                              std::string(75, ' ') + ansiColorSequence(0x1E) + "there" +
                              ansiColorSequence(0x07) + "   ";
  EXPECT_NE(sent.find("Your sysop has dropped to DOS.....\n\r"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[2J\x1b[H" + rebuilt), std::string::npos) << sent.substr(0, 200);
  // The caller's cursor ends where the text left it: row 2, column 6.
  EXPECT_TRUE(sent.ends_with(ansiColorSequence(0x1E).substr(0, 0) + " \b\x1b[2;6H"));
}

}  // namespace
