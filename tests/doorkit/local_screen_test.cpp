#include "doorkit/local_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using doorkit::Cell;
using platform::videoBuffer;

// Row r holds the letter 'A' + r - 1 everywhere, in attribute r.
void paintRows() {
  for (int row = 1; row <= 25; ++row) {
    doorkit::screenFill(row, 1, row, 80, static_cast<std::uint8_t>('A' + row - 1),
                        static_cast<std::uint8_t>(row));
  }
}

char letterAt(int row, int column) {
  return static_cast<char>(videoBuffer().at(row, column).character);
}

TEST(LocalScreen, MovingRowsUpScrollsTheTextWindow) {
  paintRows();
  doorkit::screenMove(2, 1, 23, 80, 1, 1);
  EXPECT_EQ(letterAt(1, 1), 'B');
  EXPECT_EQ(letterAt(22, 80), 'W');
  EXPECT_EQ(letterAt(23, 40), 'W');  // unchanged until it is filled
  EXPECT_EQ(letterAt(24, 1), 'X');
  EXPECT_EQ(videoBuffer().at(1, 1).attribute, 2);
}

TEST(LocalScreen, OverlappingMovesCopyEveryCellBeforeItIsOverwritten) {
  paintRows();
  doorkit::screenMove(1, 1, 22, 80, 2, 1);  // down one row
  for (int row = 2; row <= 23; ++row) EXPECT_EQ(letterAt(row, 7), 'A' + row - 2) << row;
  EXPECT_EQ(letterAt(1, 7), 'A');

  paintRows();
  doorkit::screenMove(5, 1, 5, 70, 5, 11);  // right ten columns within one row
  EXPECT_EQ(letterAt(5, 80), 'E');
  doorkit::screenPutCell(5, 1, 'x', 7);
  doorkit::screenMove(5, 1, 5, 70, 5, 11);
  EXPECT_EQ(letterAt(5, 11), 'x');
  EXPECT_EQ(letterAt(5, 21), 'E');  // a forward copy would have smeared the x
}

TEST(LocalScreen, SaveAndRestoreARectangle) {
  paintRows();
  std::vector<Cell> saved(3 * 5);
  doorkit::screenSave(10, 20, 12, 24, saved.data());
  EXPECT_EQ(saved[0], (Cell{'J', 10}));
  EXPECT_EQ(saved[14], (Cell{'L', 12}));
  doorkit::screenFill(1, 1, 25, 80, ' ', 0x70);
  doorkit::screenRestore(10, 20, 12, 24, saved.data());
  EXPECT_EQ(videoBuffer().at(11, 22), (Cell{'K', 11}));
  EXPECT_EQ(videoBuffer().at(11, 25), (Cell{' ', 0x70}));
}

TEST(LocalScreen, WriteTextKeepsAttributesAndContinuesOnTheNextRow) {
  doorkit::screenFill(1, 1, 25, 80, '.', 0x1E);
  doorkit::screenWriteText(3, 78, "Hello");
  EXPECT_EQ(letterAt(3, 78), 'H');
  EXPECT_EQ(letterAt(3, 80), 'l');
  EXPECT_EQ(letterAt(4, 1), 'l');
  EXPECT_EQ(letterAt(4, 2), 'o');
  EXPECT_EQ(videoBuffer().at(4, 2).attribute, 0x1E);
  doorkit::screenWriteText(25, 79, "past the end");  // clipped, no overrun
  EXPECT_EQ(letterAt(25, 80), 'a');
}

TEST(LocalScreen, CursorShapeIsCapturedOnceAndRestored) {
  videoBuffer().cursorStart = 6;
  videoBuffer().cursorEnd = 7;
  doorkit::cursorShow();  // before any hide: nothing changes
  EXPECT_EQ(videoBuffer().cursorStart, 6);
  doorkit::cursorHide();
  EXPECT_EQ(videoBuffer().cursorStart, 0x20);
  doorkit::cursorShow();
  EXPECT_EQ(videoBuffer().cursorStart, 6);
  EXPECT_EQ(videoBuffer().cursorEnd, 7);
  doorkit::cursorSet(30, 0);
  EXPECT_EQ(doorkit::cursorRow(), 25);
  EXPECT_EQ(doorkit::cursorColumn(), 1);
}

TEST(LocalScreen, KeysArriveAsPcKeyCodes) {
  EXPECT_EQ(doorkit::localKeyWaiting(), 0);
  platform::pushLocalKey(platform::KEY_F9);
  platform::pushLocalKey('a');
  EXPECT_EQ(doorkit::localKeyWaiting(), 1);
  EXPECT_EQ(doorkit::localKeyWaiting(), 1);  // looking does not consume
  EXPECT_EQ(doorkit::localReadKey(), 323);
  EXPECT_EQ(doorkit::localReadKey(), 97);
  EXPECT_EQ(doorkit::localKeyWaiting(), 0);
}

// Text written over the whole screen: the wrap on row 25 scrolls every row up
// and keeps the colours of the row it blanks; backspace goes back up a row
// but never past the top-left.
TEST(LocalScreen, TextAreaOutputScrollsTheWholeScreenKeepingRow25Colours) {
  paintRows();
  doorkit::screenFill(25, 1, 25, 80, '.', 0x4E);
  const doorkit::TextArea screen;
  int row = 25;
  int column = 79;
  for (char c : std::string("xyz")) {
    doorkit::areaPutChar(screen, row, column, static_cast<std::uint8_t>(c),
                         doorkit::KEEP_ATTRIBUTES);
  }
  EXPECT_EQ(letterAt(1, 1), 'B');
  EXPECT_EQ(letterAt(24, 78), '.');
  EXPECT_EQ(letterAt(24, 79), 'x');
  EXPECT_EQ(letterAt(24, 80), 'y');
  EXPECT_EQ(letterAt(25, 1), 'z');
  EXPECT_EQ(videoBuffer().at(25, 2), (Cell{' ', 0x4E}));
  EXPECT_EQ(row, 25);
  EXPECT_EQ(column, 2);

  doorkit::areaPutChar(screen, row, column, '\b', doorkit::KEEP_ATTRIBUTES);
  doorkit::areaPutChar(screen, row, column, '\b', doorkit::KEEP_ATTRIBUTES);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(column, 80);
  row = 1;
  column = 1;
  doorkit::areaPutChar(screen, row, column, '\b', doorkit::KEEP_ATTRIBUTES);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 1);
}

}  // namespace
