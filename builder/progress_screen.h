// The builder's progress screen: the door kit's 80 x 25 local screen (the
// platform's VideoBuffer and doorkit/local_screen.h's operations) with the
// builder's windows on it. A TextWindow saves what lies under it, prints text
// into its interior with wrapping and scrolling, and puts the screen back when
// it closes.
//
// The screen is drawn on the terminal only when standard output is one (and
// VARNOK_HEADLESS=1 is not set). Otherwise it is kept in memory only, and a
// window can mirror each finished line of its text to a stream as a plain
// line, so a scheduled job's log shows what the builder did.
//
// Rows and columns count from 1; rectangles are top, left, bottom, right,
// bounds included. Cells off the screen are never touched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "doorkit/local_screen.h"
#include "doorkit/plain_mirror.h"

namespace builder {

using platform::Cell;

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

// Decides whether the screen is drawn on the terminal and, when it is, takes
// the terminal over. Safe to call more than once; once drawn, the screen
// stays on the terminal.
void initDisplay();
// True when initDisplay decided to draw on the terminal.
bool screenOnTerminal();
// initDisplay, then opens the whole-screen window (which saves the screen as
// found), blanks the screen in attribute 0x07 and registers closeScreen to
// run at exit.
void initScreen();
// Closes every window still open, the most recently opened first (the
// whole-screen window last, which puts back the screen found at start), and
// draws the result. Runs at exit; may be called earlier, e.g. before a fatal
// message, and then does nothing more at exit.
void closeScreen();
// Draws what changed. Output is drawn at every line end and otherwise at
// most once per clock tick, so a spinner turning a million times costs
// nothing; call this before a pause that follows output without a line end.
void refreshScreen();

// putString-style text centred on `column`: it starts at column - length / 2.
void centerText(int row, int column, std::string_view text);

inline constexpr int FRAME_DOUBLE = 0;
inline constexpr int FRAME_SINGLE = 1;
inline constexpr int FRAME_NONE = 2;
// Style bit of TextWindow::open: a shadow to the right and below.
inline constexpr int WINDOW_SHADOW = 0x80;
// A frame on the rectangle's edge: double lines for FRAME_DOUBLE, single
// lines for any other type.
void drawFrame(int top, int left, int bottom, int right, int type, std::uint8_t attribute);

// There is no mouse pointer on a terminal screen to keep out of the way.
inline void hideMousePointer() {}
inline void showMousePointer() {}

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------

// Windows nest: each saves exactly what lies under it, so a window is closed
// before any window opened earlier that it overlaps. A window closes itself
// when destroyed, and every window still open is closed by closeScreen.
class TextWindow {
 public:
  TextWindow() = default;
  ~TextWindow();
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  // Saves the rectangle (and its shadow), draws the window unless the
  // attribute is 0 (blank interior in the attribute, the frame of style bits
  // 0-1 unless FRAME_NONE, the shadow with WINDOW_SHADOW), hides the cursor
  // and puts the output position and the cursor at interior (1, 1). Does
  // nothing when the window is open already.
  void open(int top, int left, int bottom, int right, std::uint8_t attribute, int style);
  // Puts back what lay under the window and its shadow, and the cursor as it
  // was at open. Does nothing when the window is closed.
  void close();
  // Blanks the interior in the window's attribute; output goes to (1, 1).
  void clear();
  // Writes one character at the output position as doorkit::areaPutChar
  // does in the interior (the character keeps the cell's attribute, a
  // scroll blanks in the window's) and moves the cursor there. Output to a
  // closed window is dropped.
  void putChar(int c);
  // printf-style; each "\n" is output as CR LF. Returns the number of
  // characters output, -1 for a bad format.
  int print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool isOpen() const { return open_; }
  // The output position within the interior.
  int row() const { return row_; }
  int column() const { return column_; }

  // Headless runs: from now on every line this window finishes (at its line
  // feed) is also written to `stream` as a plain line (see
  // doorkit::PlainMirror). Wrapping at the window's edge does not end a
  // mirrored line. nullptr stops mirroring.
  void mirrorLinesTo(std::FILE* stream);
  // The same, with each finished line handed to `sink` (nullptr stops).
  void mirrorLinesTo(doorkit::PlainMirror::Sink sink);
  // Writes the unfinished line now, if it holds anything (clear and close do
  // this too, so text without a line end is not lost).
  void flushMirrorLine();

 private:
  void draw();
  void placeCursor();
  int inset() const;
  doorkit::TextArea interior() const;

  int top_ = 0, left_ = 0, bottom_ = 0, right_ = 0;
  std::uint8_t attribute_ = 0;
  int style_ = 0;
  bool open_ = false;
  std::unique_ptr<Cell[]> saved_;
  int savedCursorRow_ = 1, savedCursorColumn_ = 1;
  bool cursorWasShown_ = false;
  int row_ = 1, column_ = 1;
  TextWindow* below_ = nullptr;  // the window opened before this one

  doorkit::PlainMirror mirror_;
};

}  // namespace builder
