#include "builder/progress_screen.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "doorkit/local_screen.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/standard_streams.h"

namespace builder {
namespace {

using platform::SCREEN_COLUMNS;
using platform::SCREEN_ROWS;

constexpr std::size_t WORK_AREA = 1024;

bool drawn = false;
bool cleanupRegistered = false;
std::uint32_t lastRenderTick = 0;

// The most recently opened window; each one links to the window below it.
// A plain pointer, so windows closing during static destruction never meet
// a destroyed container.
TextWindow* topWindow = nullptr;

// Saves the screen as the builder found it, for the whole run.
TextWindow wholeScreen;

platform::VideoBuffer& screen() {
  return platform::videoBuffer();
}

bool onScreen(int row, int column) {
  return row >= 1 && row <= SCREEN_ROWS && column >= 1 && column <= SCREEN_COLUMNS;
}

bool headlessRequested() {
  const char* headless = std::getenv("VARNOK_HEADLESS");
  return headless != nullptr && std::strcmp(headless, "1") == 0;
}

// Draws at once when forced, otherwise at most once per clock tick.
void render(bool force) {
  if (!drawn) return;
  std::uint32_t tick = platform::clock().ticks();
  if (!force && tick == lastRenderTick) return;
  lastRenderTick = tick;
  platform::renderLocalScreen();
}

// Formats into a work area on the stack; the text is cut at 1023 characters.
// Returns the characters formatted (at most 1023), -1 for a bad format.
int formatInto(std::array<char, WORK_AREA>& area, const char* format, std::va_list arguments) {
  int length = std::vsnprintf(area.data(), area.size(), format, arguments);
  if (length < 0) return -1;
  return std::min(length, static_cast<int>(area.size()) - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

void initDisplay() {
  if (drawn) return;
  drawn = platform::standardOutputIsTerminal() && !headlessRequested();
  if (drawn) doorkit::screenInit();
}

bool screenOnTerminal() {
  return drawn;
}

void initScreen() {
  initDisplay();
  wholeScreen.open(1, 1, SCREEN_ROWS, SCREEN_COLUMNS, 0, FRAME_SINGLE | WINDOW_SHADOW);
  fillRect(1, 1, SCREEN_ROWS, SCREEN_COLUMNS, ' ', 0x07);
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

// ---------------------------------------------------------------------------
// Cells and rectangles
// ---------------------------------------------------------------------------

void fillRect(int top, int left, int bottom, int right, std::uint8_t character,
              std::uint8_t attribute) {
  doorkit::screenFill(top, left, bottom, right, character, attribute);
}

void putCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  doorkit::screenPutCell(row, column, character, attribute);
}

void setAttrRect(int top, int left, int bottom, int right, std::uint8_t attribute) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      if (onScreen(row, column)) screen().at(row, column).attribute = attribute;
    }
  }
  screen().changed = true;
}

void fillCharsRect(int top, int left, int bottom, int right, std::uint8_t character) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      if (onScreen(row, column)) screen().at(row, column).character = character;
    }
  }
  screen().changed = true;
}

void saveRect(int top, int left, int bottom, int right, Cell* buffer) {
  doorkit::screenSave(top, left, bottom, right, buffer);
}

void restoreRect(int top, int left, int bottom, int right, const Cell* buffer) {
  doorkit::screenRestore(top, left, bottom, right, buffer);
}

void moveRect(int top, int left, int bottom, int right, int row, int column) {
  doorkit::screenMove(top, left, bottom, right, row, column);
}

void putString(int row, int column, std::string_view text) {
  doorkit::screenWriteText(row, column, text);
}

void putCharAt(int row, int column, std::uint8_t character) {
  if (!onScreen(row, column)) return;
  screen().at(row, column).character = character;
  screen().changed = true;
}

void centerText(int row, int column, std::string_view text) {
  putString(row, column - static_cast<int>(text.size()) / 2, text);
}

void drawFrame(int top, int left, int bottom, int right, int type, std::uint8_t attribute) {
  // Top-left, horizontal, top-right, vertical, bottom-left, bottom-right.
  static constexpr std::uint8_t DOUBLE[6] = {201, 205, 187, 186, 200, 188};
  static constexpr std::uint8_t SINGLE[6] = {218, 196, 191, 179, 192, 217};
  const std::uint8_t* lines = type == FRAME_DOUBLE ? DOUBLE : SINGLE;
  fillRect(top, left + 1, top, right - 1, lines[1], attribute);
  fillRect(bottom, left + 1, bottom, right - 1, lines[1], attribute);
  fillRect(top + 1, left, bottom - 1, left, lines[3], attribute);
  fillRect(top + 1, right, bottom - 1, right, lines[3], attribute);
  putCell(top, left, lines[0], attribute);
  putCell(top, right, lines[2], attribute);
  putCell(bottom, left, lines[4], attribute);
  putCell(bottom, right, lines[5], attribute);
}

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------

int readCursorRow() {
  return doorkit::cursorRow();
}

int readCursorColumn() {
  return doorkit::cursorColumn();
}

bool isCursorShown() {
  return screen().cursorStart < 0x20;
}

void setCursorPos(int row, int column) {
  doorkit::cursorSet(row, column);
}

void hideCursor() {
  doorkit::cursorHide();
}

void showCursor() {
  doorkit::cursorShow();
}

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

void consolePutChar(int c) {
  int row = readCursorRow();
  int column = readCursorColumn();
  switch (c) {
    case '\b':
      if (column > 1) {
        --column;
      } else if (row > 1) {
        --row;
        column = SCREEN_COLUMNS;
      }
      break;
    case '\n':
      if (row < SCREEN_ROWS) {
        ++row;
      } else {
        // The whole screen scrolls; the last row keeps its colours.
        moveRect(2, 1, SCREEN_ROWS, SCREEN_COLUMNS, 1, 1);
        fillCharsRect(SCREEN_ROWS, 1, SCREEN_ROWS, SCREEN_COLUMNS, ' ');
      }
      break;
    case '\r':
      column = 1;
      break;
    default:
      putCharAt(row, column, static_cast<std::uint8_t>(c));
      if (++column > SCREEN_COLUMNS) {
        setCursorPos(row, SCREEN_COLUMNS);
        consolePutChar('\r');
        consolePutChar('\n');
        return;
      }
      break;
  }
  setCursorPos(row, column);
  if (c == '\n') render(true);
}

int consolePrint(const char* format, ...) {
  std::array<char, WORK_AREA> area;
  std::va_list arguments;
  va_start(arguments, format);
  int length = formatInto(area, format, arguments);
  va_end(arguments);
  for (int i = 0; i < length; ++i) {
    if (area[static_cast<std::size_t>(i)] == '\n') consolePutChar('\r');
    consolePutChar(static_cast<unsigned char>(area[static_cast<std::size_t>(i)]));
  }
  render(false);
  return length;
}

// ---------------------------------------------------------------------------
// TextWindow
// ---------------------------------------------------------------------------

TextWindow::~TextWindow() {
  close();
}

int TextWindow::inset() const {
  return (style_ & 3) == FRAME_NONE ? 0 : 1;
}
int TextWindow::interiorHeight() const {
  return bottom_ - top_ + 1 - 2 * inset();
}
int TextWindow::interiorWidth() const {
  return right_ - left_ + 1 - 2 * inset();
}
int TextWindow::screenRow() const {
  return top_ + inset() + row_ - 1;
}
int TextWindow::screenColumn() const {
  return left_ + inset() + column_ - 1;
}

void TextWindow::placeCursor() {
  setCursorPos(screenRow(), screenColumn());
}

void TextWindow::open(int top, int left, int bottom, int right, std::uint8_t attribute, int style) {
  if (open_) return;
  top_ = top;
  left_ = left;
  bottom_ = bottom;
  right_ = right;
  attribute_ = attribute;
  style_ = style;
  int shadow = (style & WINDOW_SHADOW) != 0 ? 1 : 0;
  std::size_t cells = static_cast<std::size_t>(bottom - top + 1 + shadow) *
                      static_cast<std::size_t>(right - left + 1 + 2 * shadow);
  saved_.reset(new (std::nothrow) Cell[cells]);
  if (!saved_) platform::fatalError("Not enough memory to open window\n");
  saveRect(top, left, bottom + shadow, right + 2 * shadow, saved_.get());
  if (attribute != 0) draw();
  savedCursorRow_ = readCursorRow();
  savedCursorColumn_ = readCursorColumn();
  cursorWasShown_ = isCursorShown();
  if (cursorWasShown_) hideCursor();
  row_ = 1;
  column_ = 1;
  placeCursor();
  open_ = true;
  below_ = topWindow;
  topWindow = this;
  render(true);
}

void TextWindow::draw() {
  fillRect(top_, left_, bottom_, right_, ' ', attribute_);
  if ((style_ & 3) != FRAME_NONE) drawFrame(top_, left_, bottom_, right_, style_ & 3, attribute_);
  if ((style_ & WINDOW_SHADOW) != 0) {
    setAttrRect(top_ + 1, right_ + 1, bottom_, right_ + 2, 0x07);
    setAttrRect(bottom_ + 1, left_ + 2, bottom_ + 1, right_ + 2, 0x07);
  }
}

void TextWindow::close() {
  if (!open_) return;
  flushMirrorLine();
  int shadow = (style_ & WINDOW_SHADOW) != 0 ? 1 : 0;
  restoreRect(top_, left_, bottom_ + shadow, right_ + 2 * shadow, saved_.get());
  setCursorPos(savedCursorRow_, savedCursorColumn_);
  if (cursorWasShown_) showCursor();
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
  int f = inset();
  fillRect(top_ + f, left_ + f, bottom_ - f, right_ - f, ' ', attribute_);
  row_ = 1;
  column_ = 1;
  placeCursor();
  render(true);
}

void TextWindow::advance(int c) {
  switch (c) {
    case '\b':
      if (column_ > 1) {
        --column_;
      } else if (row_ > 1) {
        --row_;
        column_ = interiorWidth();
      }
      break;
    case '\n':
      if (row_ < interiorHeight()) {
        ++row_;
      } else {
        int f = inset();
        moveRect(top_ + f + 1, left_ + f, bottom_ - f, right_ - f, top_ + f, left_ + f);
        fillRect(bottom_ - f, left_ + f, bottom_ - f, right_ - f, ' ', attribute_);
      }
      break;
    case '\r':
      column_ = 1;
      break;
    default:
      putCharAt(screenRow(), screenColumn(), static_cast<std::uint8_t>(c));
      if (++column_ > interiorWidth()) {
        advance('\r');
        advance('\n');
      }
      break;
  }
}

void TextWindow::putChar(int c) {
  if (!open_) return;
  if (mirror_ != nullptr) mirror(c);
  advance(c);
  placeCursor();
  render(c == '\n');
}

int TextWindow::print(const char* format, ...) {
  std::array<char, WORK_AREA> area;
  std::va_list arguments;
  va_start(arguments, format);
  int length = formatInto(area, format, arguments);
  va_end(arguments);
  for (int i = 0; i < length; ++i) {
    char c = area[static_cast<std::size_t>(i)];
    if (c == '\n') putChar('\r');
    putChar(static_cast<unsigned char>(c));
  }
  render(false);
  return length;
}

// ---------------------------------------------------------------------------
// The headless line mirror
// ---------------------------------------------------------------------------

void TextWindow::mirrorLinesTo(std::FILE* stream) {
  mirror_ = stream;
  mirrorLine_.clear();
  mirrorLine_.reserve(WORK_AREA);
  mirrorColumn_ = 0;
}

void TextWindow::mirror(int c) {
  switch (c) {
    case '\b':
      if (mirrorColumn_ > 0) --mirrorColumn_;
      return;
    case '\r':
      mirrorColumn_ = 0;
      return;
    case '\n': {
      std::size_t end = mirrorLine_.find_last_not_of(' ');
      mirrorLine_.erase(end == std::string::npos ? 0 : end + 1);
      mirrorLine_ += '\n';
      std::fwrite(mirrorLine_.data(), 1, mirrorLine_.size(), mirror_);
      std::fflush(mirror_);
      mirrorLine_.clear();
      mirrorColumn_ = 0;
      return;
    }
    default:
      break;
  }
  if (c < 32 || c == 127) return;  // no control characters in a log
  if (mirrorColumn_ < mirrorLine_.size()) {
    mirrorLine_[mirrorColumn_] = static_cast<char>(c);
  } else {
    mirrorLine_.resize(mirrorColumn_, ' ');
    mirrorLine_ += static_cast<char>(c);
  }
  ++mirrorColumn_;
}

void TextWindow::flushMirrorLine() {
  if (mirror_ == nullptr) return;
  if (mirrorLine_.find_first_not_of(' ') != std::string::npos) {
    mirror('\n');
  } else {
    mirrorLine_.clear();
    mirrorColumn_ = 0;
  }
}

}  // namespace builder
