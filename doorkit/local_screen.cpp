#include "doorkit/local_screen.h"

#include <algorithm>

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
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      if (onScreen(row, column)) screen().at(row, column) = {character, attribute};
    }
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
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) screenPutCharacter(row, column, character);
  }
}

void screenSetAttributes(int top, int left, int bottom, int right, std::uint8_t attribute) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      if (onScreen(row, column)) screen().at(row, column).attribute = attribute;
    }
  }
  screen().changed = true;
}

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
  int rowShift = row - top;
  int columnShift = column - left;
  // Copy backwards when the destination starts later in the buffer, so an
  // overlapping move never reads a cell it has already overwritten.
  bool backwards = (row - 1) * SCREEN_COLUMNS + column > (top - 1) * SCREEN_COLUMNS + left;
  auto copy = [&](int r, int c) {
    if (onScreen(r, c) && onScreen(r + rowShift, c + columnShift)) {
      screen().at(r + rowShift, c + columnShift) = screen().at(r, c);
    }
  };
  if (backwards) {
    for (int r = bottom; r >= top; --r) {
      for (int c = right; c >= left; --c) copy(r, c);
    }
  } else {
    for (int r = top; r <= bottom; ++r) {
      for (int c = left; c <= right; ++c) copy(r, c);
    }
  }
  screen().changed = true;
}

void screenWriteText(int row, int column, std::string_view text) {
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
      areaPutChar(area, row, column, '\r', attribute);
      areaPutChar(area, row, column, '\n', attribute);
      return true;
  }
}

void cursorSet(int row, int column) {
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
  return platform::localKeyPending() ? 1 : 0;
}

int localReadKey() {
  for (;;) {
    platform::renderLocalScreen();
    int key = platform::takeLocalKey();
    if (key >= 0) return key;
    platform::clock().sleepMs(10);
  }
}

}  // namespace doorkit
