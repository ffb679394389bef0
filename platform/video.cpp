#include "platform/video.h"

// The local renderer draws the video buffer on the controlling terminal with
// ncurses, which owns all terminal knowledge (terminfo, key sequences,
// resizing). It talks to /dev/tty rather than standard input and output,
// which may be the caller's link.
#define NCURSES_WIDECHAR 1
#include <fcntl.h>
#include <iconv.h>
#include <ncursesw/curses.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>

namespace platform {
namespace {

VideoBuffer buffer;
std::deque<int> keys;

struct Terminal {
  bool active = false;
  std::FILE* tty = nullptr;
  SCREEN* screen = nullptr;
  bool colours = false;
  wchar_t glyphs[256] = {};
};
Terminal terminal;

// ---------------------------------------------------------------------------
// Code page 437 glyphs
// ---------------------------------------------------------------------------

// The control range shows the PC's glyphs rather than acting as controls.
const wchar_t LOW_GLYPHS[32] = {
    L' ',      L'\u263A', L'\u263B', L'\u2665', L'\u2666', L'\u2663', L'\u2660', L'\u2022',
    L'\u25D8', L'\u25CB', L'\u25D9', L'\u2642', L'\u2640', L'\u266A', L'\u266B', L'\u263C',
    L'\u25BA', L'\u25C4', L'\u2195', L'\u203C', L'\u00B6', L'\u00A7', L'\u25AC', L'\u21A8',
    L'\u2191', L'\u2193', L'\u2192', L'\u2190', L'\u221F', L'\u2194', L'\u25B2', L'\u25BC'};

void buildGlyphs() {
  for (int c = 0; c < 32; ++c) terminal.glyphs[c] = LOW_GLYPHS[c];
  for (int c = 32; c < 127; ++c) terminal.glyphs[c] = static_cast<wchar_t>(c);
  terminal.glyphs[127] = L'\u2302';
  iconv_t convert = iconv_open("WCHAR_T", "CP437");
  for (int c = 128; c < 256; ++c) {
    wchar_t wide = L'?';
    if (convert != reinterpret_cast<iconv_t>(-1)) {
      char in = static_cast<char>(c);
      char* inPointer = &in;
      std::size_t inLeft = 1;
      char* outPointer = reinterpret_cast<char*>(&wide);
      std::size_t outLeft = sizeof wide;
      if (iconv(convert, &inPointer, &inLeft, &outPointer, &outLeft) ==
          static_cast<std::size_t>(-1)) {
        wide = L'?';
      }
    }
    terminal.glyphs[c] = wide;
  }
  if (convert != reinterpret_cast<iconv_t>(-1)) iconv_close(convert);
}

// ---------------------------------------------------------------------------
// Colours: PC colour numbers to curses colours, one pair per combination
// ---------------------------------------------------------------------------

const short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short pairFor(int foreground, int background) {
  return static_cast<short>(1 + foreground * 8 + background);
}

void setUpColours() {
  if (!has_colors() || start_color() != OK || COLOR_PAIRS < 65) return;
  for (int fg = 0; fg < 8; ++fg) {
    for (int bg = 0; bg < 8; ++bg) init_pair(pairFor(fg, bg), CURSES_COLOUR[fg], CURSES_COLOUR[bg]);
  }
  terminal.colours = true;
}

attr_t attributesOf(std::uint8_t attribute) {
  attr_t result = A_NORMAL;
  if (attribute & 0x08) result |= A_BOLD;
  if (attribute & 0x80) result |= A_BLINK;
  return result;
}

// ---------------------------------------------------------------------------
// Whether a terminal may be drawn on at all
// ---------------------------------------------------------------------------

bool sameDevice(int fd, const struct stat& tty) {
  struct stat other {};
  return fstat(fd, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == tty.st_rdev;
}

// When the board hands the door the caller's own terminal as its link, the
// controlling terminal is the caller's: the sysop's screen must not go there.
bool controllingTerminalIsTheLink(std::FILE* tty) {
  struct stat ttyInfo {};
  if (fstat(fileno(tty), &ttyInfo) != 0) return true;
  for (int port = 1; port <= 4; ++port) {
    const char* link = std::getenv(("VARNOK_PORT" + std::to_string(port)).c_str());
    if (link == nullptr) continue;
    std::string value(link);
    if (value == "stdio" && (sameDevice(0, ttyInfo) || sameDevice(1, ttyInfo))) return true;
    if (value.rfind("fd:", 0) == 0 && sameDevice(std::atoi(value.c_str() + 3), ttyInfo))
      return true;
    struct stat device {};
    if (stat(value.c_str(), &device) == 0 && S_ISCHR(device.st_mode) &&
        device.st_rdev == ttyInfo.st_rdev) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

// Scan codes of the letter keys, for Alt combinations.
int altScanCode(int letter) {
  static const char ROWS[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  for (int i = 0; i < static_cast<int>(sizeof ROWS); ++i) {
    if (ROWS[i] != '\0' && ROWS[i] == letter) return 0x10 + i;
  }
  return -1;
}

int translateKey(wint_t key, bool isFunctionKey) {
  if (!isFunctionKey) {
    if (key == 10) return 13;
    if (key == 127) return 8;
    return key < 256 ? static_cast<int>(key) : -1;
  }
  if (key >= static_cast<wint_t>(KEY_F(1)) && key <= static_cast<wint_t>(KEY_F(10))) {
    return 256 + 59 + static_cast<int>(key - KEY_F(1));
  }
  switch (key) {
    case KEY_HOME:
      return 256 + 0x47;
    case KEY_UP:
      return 256 + 0x48;
    case KEY_PPAGE:
      return 256 + 0x49;
    case KEY_LEFT:
      return 256 + 0x4B;
    case KEY_RIGHT:
      return 256 + 0x4D;
    case KEY_END:
      return 256 + 0x4F;
    case KEY_DOWN:
      return 256 + 0x50;
    case KEY_NPAGE:
      return 256 + 0x51;
    case KEY_IC:
      return 256 + 0x52;
    case KEY_DC:
      return 256 + 0x53;
    case KEY_BACKSPACE:
      return 8;
    case KEY_ENTER:
      return 13;
    case KEY_RESIZE:
      buffer.changed = true;
      clearok(curscr, TRUE);
      return -1;
    default:
      return -1;
  }
}

// Moves the keys the terminal has into the queue.
void pollTerminalKeys() {
  if (!terminal.active) return;
  for (;;) {
    wint_t key = 0;
    int kind = get_wch(&key);
    if (kind == ERR) return;
    int code = translateKey(key, kind == KEY_CODE_YES);
    if (kind == OK && key == 27) {
      // ESC and a letter at once is the terminal's way of sending Alt.
      wint_t next = 0;
      if (get_wch(&next) == OK) {
        int scan = next < 128 ? altScanCode(std::tolower(static_cast<int>(next))) : -1;
        code = scan >= 0 ? 256 + scan : static_cast<int>(next);
        if (scan < 0) keys.push_back(27);
      }
    }
    if (code >= 0) keys.push_back(code);
  }
}

}  // namespace

VideoBuffer& videoBuffer() {
  return buffer;
}

void openLocalTerminal() {
  if (terminal.active) return;
  const char* headless = std::getenv("VARNOK_HEADLESS");
  if (headless != nullptr && std::strcmp(headless, "1") == 0) return;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  terminal.tty = fdopen(fd, "r+");
  if (terminal.tty == nullptr) {
    close(fd);
    return;
  }
  if (controllingTerminalIsTheLink(terminal.tty)) {
    std::fclose(terminal.tty);
    terminal.tty = nullptr;
    return;
  }
  std::setlocale(LC_CTYPE, "");
  terminal.screen = newterm(nullptr, terminal.tty, terminal.tty);
  if (terminal.screen == nullptr) {
    std::fclose(terminal.tty);
    terminal.tty = nullptr;
    return;
  }
  set_term(terminal.screen);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  setUpColours();
  buildGlyphs();
  terminal.active = true;
  buffer.changed = true;
  std::atexit(closeLocalTerminal);
}

void closeLocalTerminal() {
  if (!terminal.active) return;
  terminal.active = false;
  endwin();
  delscreen(terminal.screen);
  terminal.screen = nullptr;
  std::fclose(terminal.tty);
  terminal.tty = nullptr;
}

void renderLocalScreen() {
  if (!terminal.active || !buffer.changed) return;
  buffer.changed = false;
  int rows = std::min(LINES, SCREEN_ROWS);
  int columns = std::min(COLS, SCREEN_COLUMNS);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = buffer.at(row, column);
      wchar_t text[2] = {terminal.glyphs[cell.character], L'\0'};
      cchar_t drawn;
      short pair = terminal.colours ? pairFor(cell.attribute & 7, (cell.attribute >> 4) & 7) : 0;
      setcchar(&drawn, text, attributesOf(cell.attribute), pair, nullptr);
      mvadd_wch(row - 1, column - 1, &drawn);
    }
  }
  bool hidden = (buffer.cursorStart & 0x20) != 0;
  curs_set(hidden ? 0 : 1);
  if (buffer.cursorRow <= rows && buffer.cursorColumn <= columns) {
    move(buffer.cursorRow - 1, buffer.cursorColumn - 1);
  }
  refresh();
}

bool localKeyPending() {
  pollTerminalKeys();
  return !keys.empty();
}

int takeLocalKey() {
  pollTerminalKeys();
  if (keys.empty()) return -1;
  int key = keys.front();
  keys.pop_front();
  return key;
}

void pushLocalKey(int code) {
  keys.push_back(code);
}

void localBell() {
  if (terminal.active) beep();
}

}  // namespace platform
