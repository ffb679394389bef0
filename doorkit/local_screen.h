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
// The buffer holds (right - left + 1) * (bottom - top + 1) cells, row after row.
void screenSave(int top, int left, int bottom, int right, Cell* buffer);
void screenRestore(int top, int left, int bottom, int right, const Cell* buffer);
// Copies the rectangle so that its top-left cell lands at (row, column);
// overlapping source and destination are handled.
void screenMove(int top, int left, int bottom, int right, int row, int column);
// Writes characters from (row, column) on, keeping the attributes; text past
// column 80 continues on the next row.
void screenWriteText(int row, int column, std::string_view text);

void cursorSet(int row, int column);
int cursorRow();
int cursorColumn();
void cursorHide();
void cursorShow();

// 1 when a local key waits, else 0; the key is not consumed.
int localKeyWaiting();
// Waits for a local key and returns its code: the character, or 256 + scan
// code (F6 320, F7 321, F9 323, F10 324, Home 327, Alt-D 288).
int localReadKey();

}  // namespace doorkit
