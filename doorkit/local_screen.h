// Screen operations on the local 80 x 25 text screen: fill, save, restore and
// move rectangles, write cells and text, the cursor, and the local keyboard.
// Rows and columns count from 1; rectangles are top, left, bottom, right,
// inclusive. Callers keep rectangles on the screen; operations clip anything
// outside it rather than write past the buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/video.h"

namespace doorkit {

using platform::Cell;

void screenInit();
void screenFill(int top, int left, int bottom, int right, std::uint8_t character,
                std::uint8_t attribute);
void screenPutCell(int row, int column, std::uint8_t character, std::uint8_t attribute);
// Only the characters, or only the attributes, of cells change.
void screenPutCharacter(int row, int column, std::uint8_t character);
void screenFillCharacters(int top, int left, int bottom, int right, std::uint8_t character);
void screenSetAttributes(int top, int left, int bottom, int right, std::uint8_t attribute);
// The buffer holds (right - left + 1) * (bottom - top + 1) cells, row after row.
void screenSave(int top, int left, int bottom, int right, Cell* buffer);
void screenRestore(int top, int left, int bottom, int right, const Cell* buffer);
// Copies the rectangle so that its top-left cell lands at (row, column);
// overlapping source and destination are handled.
void screenMove(int top, int left, int bottom, int right, int row, int column);
// Writes characters from (row, column) on, keeping the attributes; text past
// column 80 continues on the next row.
void screenWriteText(int row, int column, std::string_view text);

// A rectangle that text is written into the way a terminal writes it: the
// door's text window above the status line, a window of the builder, the
// whole screen. A scroll blanks the last row in `scrollAttribute`, or keeps
// that row's attributes when it is KEEP_ATTRIBUTES.
inline constexpr int KEEP_ATTRIBUTES = -1;
struct TextArea {
  int top = 1;
  int left = 1;
  int bottom = platform::SCREEN_ROWS;
  int right = platform::SCREEN_COLUMNS;
  int scrollAttribute = KEEP_ATTRIBUTES;
};

// Writes `c` at (row, column), screen coordinates inside `area`, and moves
// them on: backspace goes left without erasing (from the first column to
// the end of the row above, from the top-left nowhere); line feed goes
// down, scrolling the area on its last row; carriage return goes to the
// first column; any other byte is written (in `attribute`, or keeping the
// cell's when KEEP_ATTRIBUTES) and a write into the last column goes on at
// the start of the next row. Returns true when it wrapped so.
bool areaPutChar(const TextArea& area, int& row, int& column, std::uint8_t c, int attribute);

void cursorSet(int row, int column);
int cursorRow();
int cursorColumn();
void cursorHide();
void cursorShow();
bool cursorShown();

// 1 when a local key waits, else 0; the key is not consumed.
int localKeyWaiting();
// Waits for a local key and returns its code: the character, or 256 + scan
// code (F6 320, F7 321, F9 323, F10 324, Home 327, Alt-D 288).
int localReadKey();

}  // namespace doorkit
