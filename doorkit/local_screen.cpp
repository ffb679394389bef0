/*
 * Drawing and cursor operations on the platform's shared video buffer, plus the local keyboard.
 * Each writing operation clips to the screen and sets the buffer's changed flag. Nothing is drawn
 * here: the platform renders the buffer when localKeyWaiting or localReadKey is called.
 * areaPutChar builds terminal-style writing (wrap, scroll, backspace) on top of screenMove,
 * screenFill and the single-cell writers. The cursor's shape is read from the buffer on the first
 * hide or show and kept for the run.
 */
#include "doorkit/local_screen.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace doorkit {
namespace {

using platform::SCREEN_COLUMNS;
using platform::SCREEN_ROWS;

platform::VideoBuffer& screen() {
  return platform::videoBuffer();
}

bool onScreen(int row, int column) {
  return row >= 1 && row <= SCREEN_ROWS && column >= 1 && column <= SCREEN_COLUMNS;
}

// Shape captured from the first hide or show, kept for the run.
int capturedStart = -1;
int capturedEnd = -1;

// -1 means not yet captured. Capturing on the first show as well as the first hide means a show
// before any hide restores the shape that was already there, not -1.
void captureCursorShape() {
  if (capturedStart != -1) return;
  capturedStart = screen().cursorStart;
  capturedEnd = screen().cursorEnd;
}

}  // namespace

void screenInit() {
  platform::openLocalTerminal();
  screen().changed = true;
}

void screenFill(int top, int left, int bottom, int right, std::uint8_t character,
                std::uint8_t attribute) {
  const int firstColumn = std::max(left, 1);
  const int lastColumn = std::min(right, SCREEN_COLUMNS);
  for (int row = std::max(top, 1); row <= std::min(bottom, SCREEN_ROWS); ++row) {
    // Columns are clipped once for all rows. Take left 85: firstColumn 85 > lastColumn 80, so no
    // row is written, though the changed flag is still set.
    if (firstColumn > lastColumn) break;
    // A row's cells from firstColumn on are contiguous, so one std::fill covers the clipped run.
    Cell* cells = &screen().at(row, firstColumn);
    std::fill(cells, cells + (lastColumn - firstColumn + 1), Cell{character, attribute});
  }
  screen().changed = true;
}

void screenPutCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  if (!onScreen(row, column)) return;
  screen().at(row, column) = {character, attribute};
  screen().changed = true;
}

void screenPutCharacter(int row, int column, std::uint8_t character) {
  if (!onScreen(row, column)) return;
  screen().at(row, column).character = character;
  screen().changed = true;
}

void screenFillCharacters(int top, int left, int bottom, int right, std::uint8_t character) {
  for (int row = std::max(top, 1); row <= std::min(bottom, SCREEN_ROWS); ++row) {
    for (int column = std::max(left, 1); column <= std::min(right, SCREEN_COLUMNS); ++column) {
      screen().at(row, column).character = character;
    }
  }
  screen().changed = true;
}

void screenSetAttributes(int top, int left, int bottom, int right, std::uint8_t attribute) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      // Each cell is tested on its own, so any part of the rectangle off the screen is skipped.
      if (onScreen(row, column)) screen().at(row, column).attribute = attribute;
    }
  }
  screen().changed = true;
}

// Reads only, so the changed flag stays as it is. Off-screen cells are saved as a default Cell,
// which keeps the buffer's row-after-row layout, and screenRestore skips those same positions.
void screenSave(int top, int left, int bottom, int right, Cell* buffer) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      *buffer++ = onScreen(row, column) ? screen().at(row, column) : Cell{};
    }
  }
}

void screenRestore(int top, int left, int bottom, int right, const Cell* buffer) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      Cell cell = *buffer++;
      if (onScreen(row, column)) screen().at(row, column) = cell;
    }
  }
  screen().changed = true;
}

void screenMove(int top, int left, int bottom, int right, int row, int column) {
  const int rowShift = row - top;
  const int columnShift = column - left;
  // Only the part that is on the screen at both ends moves.
  const int firstColumn = std::max({left, 1, 1 - columnShift});
  const int lastColumn = std::min({right, SCREEN_COLUMNS, SCREEN_COLUMNS - columnShift});
  const int firstRow = std::max({top, 1, 1 - rowShift});
  const int lastRow = std::min({bottom, SCREEN_ROWS, SCREEN_ROWS - rowShift});
  // The flag is set even when the clipped rectangle is empty.
  screen().changed = true;
  if (firstColumn > lastColumn || firstRow > lastRow) return;
  const auto width = static_cast<std::size_t>(lastColumn - firstColumn + 1);
  // A row at a time, each moved whole (overlap within a row is the
  // memmove's). Rows go from the far end when the rectangle moves down, so
  // an overlapping move never reads a row it has already overwritten.
  auto move = [&](int r) {
    std::memmove(&screen().at(r + rowShift, firstColumn + columnShift),
                 &screen().at(r, firstColumn), width * sizeof(Cell));
  };
  // With a row shift of 0 the rows do not overlap one another, and memmove handles the column
  // overlap within each row.
  if (rowShift > 0) {
    for (int r = lastRow; r >= firstRow; --r) move(r);
  } else {
    for (int r = firstRow; r <= lastRow; ++r) move(r);
  }
}

void screenWriteText(int row, int column, std::string_view text) {
  // A linear index lets text run onto the next row. Row 1, column 79 with "abc" puts 'c' at row 2,
  // column 1. Writing stops at the buffer's end, or at once when the start is before it.
  int index = (row - 1) * SCREEN_COLUMNS + (column - 1);
  for (char c : text) {
    if (index < 0 || index >= SCREEN_ROWS * SCREEN_COLUMNS) break;
    screen().cells[static_cast<std::size_t>(index++)].character = static_cast<std::uint8_t>(c);
  }
  screen().changed = true;
}

bool areaPutChar(const TextArea& area, int& row, int& column, std::uint8_t c, int attribute) {
  switch (c) {
    case '\b':
      // At the area's top-left neither branch applies, so the position stays where it is.
      if (column > area.left) {
        --column;
      } else if (row > area.top) {
        --row;
        column = area.right;
      }
      return false;
    case '\n':
      if (row < area.bottom) {
        ++row;
      } else {
        // Moves rows top+1 to bottom up by one and blanks the last row. The row stays at bottom.
        screenMove(area.top + 1, area.left, area.bottom, area.right, area.top, area.left);
        if (area.scrollAttribute == KEEP_ATTRIBUTES) {
          screenFillCharacters(area.bottom, area.left, area.bottom, area.right, ' ');
        } else {
          screenFill(area.bottom, area.left, area.bottom, area.right, ' ',
                     static_cast<std::uint8_t>(area.scrollAttribute));
        }
      }
      return false;
    case '\r':
      column = area.left;
      return false;
    default:
      if (attribute == KEEP_ATTRIBUTES) {
        screenPutCharacter(row, column, c);
      } else {
        screenPutCell(row, column, c, static_cast<std::uint8_t>(attribute));
      }
      if (column < area.right) {
        ++column;
        return false;
      }
      // After a write into the last column, the recursive CR and LF take the position to the left
      // edge of the next row, scrolling if it is on the last row.
      areaPutChar(area, row, column, '\r', attribute);
      areaPutChar(area, row, column, '\n', attribute);
      return true;
  }
}

void cursorSet(int row, int column) {
  // Clamped to the whole screen, status rows included; callers keep the text window's limits
  // themselves.
  screen().cursorRow = std::clamp(row, 1, SCREEN_ROWS);
  screen().cursorColumn = std::clamp(column, 1, SCREEN_COLUMNS);
  screen().changed = true;
}

int cursorRow() {
  return screen().cursorRow;
}
int cursorColumn() {
  return screen().cursorColumn;
}

void cursorHide() {
  captureCursorShape();
  // cursorShown reads a start of 0x20 or more as hidden.
  screen().cursorStart = 0x20;
  screen().cursorEnd = 0;
  screen().changed = true;
}

void cursorShow() {
  captureCursorShape();
  screen().cursorStart = capturedStart;
  screen().cursorEnd = capturedEnd;
  screen().changed = true;
}

bool cursorShown() {
  return screen().cursorStart < 0x20;
}

int localKeyWaiting() {
  platform::renderLocalScreen();
  // Rendering first means the screen is up to date while the caller polls.
  return platform::localKeyPending() ? 1 : 0;
}

int localReadKey() {
  // Renders and polls every 10 ms. It returns only when a key arrives.
  for (;;) {
    platform::renderLocalScreen();
    int key = platform::takeLocalKey();
    if (key >= 0) return key;
    platform::clock().sleepMs(10);
  }
}

}  // namespace doorkit
