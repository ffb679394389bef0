// Two rows at the bottom of the local screen: who is on, for how long and how
// much time is left, or (after Home) the sysop's function keys. Drawn only into
// the local screen; nothing of it reaches the caller.
#include "doorkit/status_line.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/timed_input.h"
#include "platform/video.h"

namespace doorkit {

namespace {

constexpr int FIRST_ROW = 24;
constexpr int SECOND_ROW = 25;
constexpr std::uint8_t STATUS_ATTRIBUTE = 0x70;  // black on light grey

bool helpShown = false;

// Text is cut at the row's end: a long name or title spilling into the next
// row would land under the other row's texts or run off the screen.
void put(int row, int column, std::string_view text) {
  if (column < 1) column = 1;
  if (column > platform::SCREEN_COLUMNS) return;
  const auto room = static_cast<std::size_t>(platform::SCREEN_COLUMNS - column + 1);
  screenWriteText(row, column, text.substr(0, room));
}

std::string format(const char* pattern, long value) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

void drawCallerSummary() {
  const CallerInfo& caller = callerInfo();
  const std::string& title = doorSettings().doorTitle;
  put(FIRST_ROW, 2, caller.userName);
  put(FIRST_ROW, 40 - static_cast<int>(title.size()) / 2, title);
  put(FIRST_ROW, 66, format("Time On  : %3ld", minutesOn()));
  put(SECOND_ROW, 2, format("Security Level: %ld", caller.securityLevel));
  put(SECOND_ROW, 33, "[HOME] For Help");
  const std::string speed =
      caller.baudRate == 0 ? std::string("(LOCAL)") : format("(%ld)", caller.baudRate);
  put(SECOND_ROW, 55 - static_cast<int>(speed.size()) / 2, speed);
  put(SECOND_ROW, 66, format("Time Left: %3ld", caller.timeLimit - minutesOn()));
}

void drawKeyList() {
  put(FIRST_ROW, 2, "[F6] Take 5 Minutes");
  put(FIRST_ROW, 30, "[ALT]+[D] Drop To DOS");
  put(FIRST_ROW, 65, "[F9] Quit Door");
  put(SECOND_ROW, 2, "[F7] Give 5 Minutes");
  put(SECOND_ROW, 30, "[F10] Chat Mode");
}

}  // namespace

void drawStatusLine() {
  cursorHide();
  const int row = cursorRow();
  const int column = cursorColumn();
  screenFill(FIRST_ROW, 1, SECOND_ROW, platform::SCREEN_COLUMNS, ' ', STATUS_ATTRIBUTE);
  if (helpShown) {
    drawKeyList();
  } else {
    drawCallerSummary();
  }
  cursorSet(row, column);
  cursorShow();
}

void drawStatusText(std::string_view first, std::string_view second) {
  const int row = cursorRow();
  const int column = cursorColumn();
  screenFill(FIRST_ROW, 1, SECOND_ROW, platform::SCREEN_COLUMNS, ' ', STATUS_ATTRIBUTE);
  put(FIRST_ROW, 2, first);
  put(SECOND_ROW, 2, second);
  cursorSet(row, column);
}

void toggleStatusHelp() {
  helpShown = !helpShown;
}

bool statusHelpShown() {
  return helpShown;
}

}  // namespace doorkit
