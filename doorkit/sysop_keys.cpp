#include "doorkit/sysop_keys.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "doorkit/timed_input.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/video.h"

namespace doorkit {

namespace {

constexpr int ESC = 27;
constexpr int LAST_TEXT_ROW = 23;
constexpr int LAST_COLUMN = platform::SCREEN_COLUMNS;
constexpr std::uint32_t POLL_PAUSE_MS = 20;

bool inChat = false;
ScreenCopy shellCopy{};
ScreenCopy chatCopy{};

// What a shell or chat must put back when it ends.
struct Surroundings {
  int foreground = currentForeground();
  int background = currentBackground();
  int row = cursorRow();
  int column = cursorColumn();
};

void saveScreen(ScreenCopy& copy) {
  screenSave(1, 1, platform::SCREEN_ROWS, LAST_COLUMN, copy.data());
}

// Both screens back to the saved copy, the colour and cursor as they were.
// The " \b" makes the caller's terminal take the colour at once, before the
// cursor moves.
void rebuildScreens(const ScreenCopy& copy, const Surroundings& before) {
  doorClearScreen();
  repaintCallerScreen(copy);
  doorSetColor(before.foreground, before.background);
  doorPrintf(" \b");
  doorGotoXY(before.column, before.row);
}

// Enter, space and backspace mean the same from both sides of a chat.
void chatType(int c) {
  switch (c) {
    case '\r':
      doorPrintf("\n\n");
      break;
    case ' ':
      doorPutChar(' ');
      break;
    case '\b':
      if (cursorColumn() != 1) doorPrintf("\b \b");
      break;
    default:
      chatPutChar(c);
      break;
  }
}

}  // namespace

int handleLocalKey() {
  const int key = localReadKey();
  switch (key) {
    case platform::KEY_ALT_D:
      sysopShell();
      return 0;
    case platform::KEY_F6:
      callerInfo().timeLimit = static_cast<std::int16_t>(callerInfo().timeLimit - 5);
      drawStatusLine();
      return 0;
    case platform::KEY_F7:
      callerInfo().timeLimit = static_cast<std::int16_t>(callerInfo().timeLimit + 5);
      drawStatusLine();
      return 0;
    case platform::KEY_F9:
      std::exit(0);
    case platform::KEY_F10:
      if (!inChat) sysopChat();
      return 0;
    case platform::KEY_HOME:
      toggleStatusHelp();
      drawStatusLine();
      return 0;
    default:
      return key;
  }
}

void sysopShell() {
  const Surroundings before;
  saveScreen(shellCopy);
  doorSetColor(14, 0);
  doorPrintf("\nYour sysop has dropped to DOS.....\n");

  // The shell may change directory; the door's relative names need the old
  // one back. The whole path is kept: a Linux path cut at 80 characters
  // would name another directory.
  std::error_code ignored;
  const std::filesystem::path directory = std::filesystem::current_path(ignored);

  screenFill(1, 1, platform::SCREEN_ROWS, LAST_COLUMN, ' ', 7);
  cursorSet(1, 1);
  // The shell needs the terminal as a shell expects it: the local screen
  // steps aside before the note is printed, so the note stays readable above
  // the shell's prompt.
  platform::suspendLocalTerminal();
  platform::consoleWrite("Type EXIT to return to the door.....\n");
  if (doorSettings().shellHook) doorSettings().shellHook();

  if (!directory.empty()) std::filesystem::current_path(directory, ignored);
  screenRestore(1, 1, platform::SCREEN_ROWS, LAST_COLUMN, shellCopy.data());
  cursorSet(before.row, before.column);
  rebuildScreens(shellCopy, before);
  // Takes the terminal back and draws the rebuilt screen whole.
  platform::renderLocalScreen();
}

void sysopChat() {
  inChat = true;
  long reference = platform::clock().secondsOfDay();
  const Surroundings before;
  saveScreen(chatCopy);
  doorSetColor(13, 0);
  doorPrintf("\nChat mode entered..........\n\n");

  const bool remote = callerInfo().baudRate != 0;
  for (;;) {
    if (remote && carrierLost()) std::exit(0);
    // Keeps the minute figures current; a chat has neither an idle limit nor
    // a time limit, since the sysop is talking to the caller.
    if (secondsSince(reference) > 60) {
      drawStatusLine();
      reference = platform::clock().secondsOfDay();
    }
    bool typed = false;
    if (localKeyWaiting() != 0) {
      typed = true;
      doorSetColor(15, 0);
      const int key = handleLocalKey();
      if (key == ESC) break;
      // Sysop keys were carried out already; other extended keys (arrows and
      // the like) have no character to show.
      if (key != 0 && key < 256) chatType(key);
    }
    if (remote && commByteReady() != 0) {
      typed = true;
      doorSetColor(11, 0);
      // The caller's Esc is just another character: only the sysop ends a
      // chat.
      chatType(commGetByte());
    }
    if (!typed) platform::clock().sleepMs(POLL_PAUSE_MS);
  }

  inChat = false;
  doorSetColor(13, 0);
  doorPrintf("\nChat mode ended..........\n");
  doorPause(1000);
  rebuildScreens(chatCopy, before);
}

bool chatRunning() {
  return inChat;
}

void chatPutChar(int c) {
  if (cursorColumn() == LAST_COLUMN) {
    const int row = cursorRow();
    std::array<std::uint8_t, LAST_COLUMN> line{};
    for (int column = 1; column < LAST_COLUMN; ++column) {
      line[static_cast<std::size_t>(column)] = platform::videoBuffer().at(row, column).character;
    }
    int space = 0;
    for (int column = LAST_COLUMN - 1; column >= 2 && space == 0; --column) {
      if (line[static_cast<std::size_t>(column)] == ' ') space = column;
    }
    // Without a space the line is one long word: it breaks where it stands.
    if (space != 0) {
      for (int i = 0; i < LAST_COLUMN - 1 - space; ++i) doorPrintf("\b \b");
      doorPrintf(" \n");
      for (int column = space + 1; column < LAST_COLUMN; ++column) {
        doorPutChar(line[static_cast<std::size_t>(column)]);
      }
    }
  }
  doorPutChar(c);
}

void repaintCallerScreen(const ScreenCopy& saved) {
  const bool ansi = callerInfo().ansiEnabled;
  std::uint8_t lastAttribute = 0;
  for (int row = 1; row <= LAST_TEXT_ROW; ++row) {
    // Row 23 stops short of its end: writing column 80 there would scroll
    // both screens.
    const int lastColumn = row == LAST_TEXT_ROW ? LAST_COLUMN - 2 : LAST_COLUMN;
    for (int column = 1; column <= lastColumn; ++column) {
      const platform::Cell& cell =
          saved[static_cast<std::size_t>((row - 1) * LAST_COLUMN + (column - 1))];
      if (ansi && cell.attribute != lastAttribute) {
        doorPrintf("%s", ansiColorSequence(cell.attribute).c_str());
        lastAttribute = cell.attribute;
      }
      doorPutChar(cell.character);
    }
  }
}

}  // namespace doorkit
