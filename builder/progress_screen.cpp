/*
 * Manages a full-screen text display and a stack of windows over it. initDisplay decides once
 * whether anything is drawn, and render sends the local screen to the terminal at most once per
 * clock tick unless forced. Opening a TextWindow saves the cells it and its shadow cover, draws it
 * and pushes it onto the topWindow chain. Closing restores those cells and the cursor and unlinks
 * it. Characters a window prints also pass to its mirror, whose lines go to whatever sink
 * mirrorLinesTo set.
 */
#include "builder/progress_screen.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <new>
#include <utility>

#include "doorkit/local_screen.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/standard_streams.h"

namespace builder {
namespace {

using platform::SCREEN_COLUMNS;
using platform::SCREEN_ROWS;

// False means no terminal output: render returns at once, though windows still save and restore
// cells.
bool drawn = false;
bool cleanupRegistered = false;
// The clock tick of the last render, so unforced calls in the same tick are skipped.
std::uint32_t lastRenderTick = 0;

// The most recently opened window; each one links to the window below it.
// A plain pointer, so windows closing during static destruction never meet
// a destroyed container.
TextWindow* topWindow = nullptr;

// Saves the screen as the builder found it, for the whole run.
TextWindow wholeScreen;

bool headlessRequested() {
  // Only the exact value "1" counts; "yes" or "true" leave drawing on.
  const char* headless = std::getenv("VARNOK_HEADLESS");
  return headless != nullptr && std::strcmp(headless, "1") == 0;
}

// Draws at once when forced, otherwise at most once per clock tick.
void render(bool force) {
  if (!drawn) return;
  std::uint32_t tick = platform::clock().ticks();
  // Example: two unforced calls at tick 40 render once; a forced call renders again and records
  // tick 40.
  if (!force && tick == lastRenderTick) return;
  lastRenderTick = tick;
  platform::renderLocalScreen();
}

}  // namespace

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

void initDisplay() {
  // Decided only once: later calls keep the first result even if the environment changes.
  if (drawn) return;
  drawn = platform::standardOutputIsTerminal() && !headlessRequested();
  if (drawn) doorkit::screenInit();
}

bool screenOnTerminal() {
  return drawn;
}

void initScreen() {
  initDisplay();
  // Attribute 0 skips draw(), so this only saves the whole screen; the fill below blanks it with
  // attribute 0x07.
  wholeScreen.open(1, 1, SCREEN_ROWS, SCREEN_COLUMNS, 0, FRAME_SINGLE | WINDOW_SHADOW);
  doorkit::screenFill(1, 1, SCREEN_ROWS, SCREEN_COLUMNS, ' ', 0x07);
  // Guarded so repeated initScreen calls register closeScreen with atexit only once.
  if (!cleanupRegistered) {
    cleanupRegistered = true;
    std::atexit(closeScreen);
  }
  render(true);
}

void closeScreen() {
  while (topWindow != nullptr) topWindow->close();
  hideMousePointer();
  render(true);
}

void refreshScreen() {
  render(true);
}

void centerText(int row, int column, std::string_view text) {
  // column is the midpoint: 10 characters centred on column 40 start at column 35.
  doorkit::screenWriteText(row, column - static_cast<int>(text.size()) / 2, text);
}

void drawFrame(int top, int left, int bottom, int right, int type, std::uint8_t attribute) {
  // Top-left, horizontal, top-right, vertical, bottom-left, bottom-right.
  static constexpr std::uint8_t DOUBLE[6] = {201, 205, 187, 186, 200, 188};
  static constexpr std::uint8_t SINGLE[6] = {218, 196, 191, 179, 192, 217};
  // Any type other than FRAME_DOUBLE draws single lines.
  const std::uint8_t* lines = type == FRAME_DOUBLE ? DOUBLE : SINGLE;
  // Edges are filled without their end cells, then the four corners are put over them.
  doorkit::screenFill(top, left + 1, top, right - 1, lines[1], attribute);
  doorkit::screenFill(bottom, left + 1, bottom, right - 1, lines[1], attribute);
  doorkit::screenFill(top + 1, left, bottom - 1, left, lines[3], attribute);
  doorkit::screenFill(top + 1, right, bottom - 1, right, lines[3], attribute);
  doorkit::screenPutCell(top, left, lines[0], attribute);
  doorkit::screenPutCell(top, right, lines[2], attribute);
  doorkit::screenPutCell(bottom, left, lines[4], attribute);
  doorkit::screenPutCell(bottom, right, lines[5], attribute);
}

// ---------------------------------------------------------------------------
// TextWindow
// ---------------------------------------------------------------------------

TextWindow::~TextWindow() {
  close();
}

int TextWindow::inset() const {
  // The low two bits of style_ hold the frame type; any frame takes one cell from each side.
  return (style_ & 3) == FRAME_NONE ? 0 : 1;
}

doorkit::TextArea TextWindow::interior() const {
  const int f = inset();
  return {top_ + f, left_ + f, bottom_ - f, right_ - f, attribute_};
}

void TextWindow::placeCursor() {
  const doorkit::TextArea area = interior();
  // row_ and column_ count from 1 inside the interior.
  doorkit::cursorSet(area.top + row_ - 1, area.left + column_ - 1);
}

void TextWindow::open(int top, int left, int bottom, int right, std::uint8_t attribute, int style) {
  // Opening an open window does nothing; it must be closed first.
  if (open_) return;
  top_ = top;
  left_ = left;
  bottom_ = bottom;
  right_ = right;
  attribute_ = attribute;
  style_ = style;
  int shadow = (style & WINDOW_SHADOW) != 0 ? 1 : 0;
  // The shadow adds one row below and two columns right: a 10 by 20 window with a shadow saves 11
  // times 22, 242 cells.
  std::size_t cells = static_cast<std::size_t>(bottom - top + 1 + shadow) *
                      static_cast<std::size_t>(right - left + 1 + 2 * shadow);
  saved_.reset(new (std::nothrow) Cell[cells]);
  if (!saved_) platform::fatalError("Not enough memory to open window\n");
  doorkit::screenSave(top, left, bottom + shadow, right + 2 * shadow, saved_.get());
  // Attribute 0 leaves the area as it is; the window then only saves it.
  if (attribute != 0) draw();
  savedCursorRow_ = doorkit::cursorRow();
  savedCursorColumn_ = doorkit::cursorColumn();
  cursorWasShown_ = doorkit::cursorShown();
  if (cursorWasShown_) doorkit::cursorHide();
  row_ = 1;
  column_ = 1;
  placeCursor();
  open_ = true;
  // Pushed on top; close() later restores the cursor saved here.
  below_ = topWindow;
  topWindow = this;
  render(true);
}

void TextWindow::draw() {
  doorkit::screenFill(top_, left_, bottom_, right_, ' ', attribute_);
  if ((style_ & 3) != FRAME_NONE) drawFrame(top_, left_, bottom_, right_, style_ & 3, attribute_);
  if ((style_ & WINDOW_SHADOW) != 0) {
    // The shadow changes only attributes, so the characters under it stay visible.
    doorkit::screenSetAttributes(top_ + 1, right_ + 1, bottom_, right_ + 2, 0x07);
    doorkit::screenSetAttributes(bottom_ + 1, left_ + 2, bottom_ + 1, right_ + 2, 0x07);
  }
}

void TextWindow::close() {
  if (!open_) return;
  // A partial mirror line is written out before the window goes.
  flushMirrorLine();
  int shadow = (style_ & WINDOW_SHADOW) != 0 ? 1 : 0;
  // Restores exactly the extent open() saved, shadow included.
  doorkit::screenRestore(top_, left_, bottom_ + shadow, right_ + 2 * shadow, saved_.get());
  doorkit::cursorSet(savedCursorRow_, savedCursorColumn_);
  if (cursorWasShown_) doorkit::cursorShow();
  saved_.reset();
  open_ = false;
  // Unlink wherever the window sits, so a window closed out of order never
  // leaves a dangling link behind.
  for (TextWindow** link = &topWindow; *link != nullptr; link = &(*link)->below_) {
    if (*link == this) {
      *link = below_;
      break;
    }
  }
  below_ = nullptr;
  render(true);
}

void TextWindow::clear() {
  if (!open_) return;
  flushMirrorLine();
  const doorkit::TextArea area = interior();
  doorkit::screenFill(area.top, area.left, area.bottom, area.right, ' ', attribute_);
  row_ = 1;
  column_ = 1;
  placeCursor();
  render(true);
}

void TextWindow::putChar(int c) {
  if (!open_) return;
  const auto byte = static_cast<std::uint8_t>(c);
  mirror_.put(byte);
  const doorkit::TextArea area = interior();
  int row = area.top + row_ - 1;
  int column = area.left + column_ - 1;
  doorkit::areaPutChar(area, row, column, byte, doorkit::KEEP_ATTRIBUTES);
  // areaPutChar may move the position it is given, so row_ and column_ are taken back from it.
  row_ = row - area.top + 1;
  column_ = column - area.left + 1;
  placeCursor();
  // A newline forces a render; other characters are throttled to one per tick.
  render(byte == '\n');
}

int TextWindow::print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::optional<std::string> text = platform::formatText(format, arguments);
  va_end(arguments);
  // When formatting fails, nothing is written and -1 is returned.
  if (!text) return -1;
  for (char c : *text) {
    // Each line feed is preceded by a carriage return so the cursor returns to column 1.
    if (c == '\n') putChar('\r');
    putChar(static_cast<unsigned char>(c));
  }
  render(false);
  return static_cast<int>(text->size());
}

void TextWindow::mirrorLinesTo(std::FILE* stream) {
  // A null stream detaches the mirror's sink.
  if (stream == nullptr) {
    mirror_.setSink(nullptr);
    return;
  }
  // Written as the console writes: a job log in a UTF-8 locale shows the PC
  // characters of names and headings as the screen would.
  mirror_.setSink([stream](const std::string& line) { platform::consoleWriteOn(stream, line); });
}

void TextWindow::mirrorLinesTo(doorkit::PlainMirror::Sink sink) {
  mirror_.setSink(std::move(sink));
}

void TextWindow::flushMirrorLine() {
  mirror_.flush();
}

}  // namespace builder
