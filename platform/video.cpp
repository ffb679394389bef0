#include "platform/video.h"

// The local renderer draws the video buffer on the controlling terminal with
// ncurses, which owns all terminal knowledge (terminfo, key sequences,
// resizing). It talks to /dev/tty rather than standard input and output,
// which may be the caller's link.
//
// The terminal is taken only when something is first drawn or a key is first
// looked for. Until then a program may still end with a message on the
// console (which stays readable) or find that its caller's link is the
// controlling terminal itself, and the terminal has seen nothing.
#define NCURSES_WIDECHAR 1
#include <fcntl.h>
#include <ncursesw/curses.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>

namespace platform {
namespace {

VideoBuffer buffer;
std::deque<int> keys;

struct Terminal {
  bool wanted = false;     // openLocalTerminal found a terminal to draw on
  bool refused = false;    // the terminal is the caller's: never again
  bool active = false;     // curses runs on it
  bool suspended = false;  // handed back for a while
  bool exitHandler = false;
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
const char32_t LOW_GLYPHS[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// 128 to 255: accented letters, Greek, mathematics and the line-drawing set.
// clang-format off
const char32_t HIGH_GLYPHS[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
// clang-format on

void buildGlyphs() {
  for (int c = 0; c < 256; ++c) {
    terminal.glyphs[c] = static_cast<wchar_t>(pcGlyph(static_cast<std::uint8_t>(c)));
  }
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
// Taking the terminal and giving it back
// ---------------------------------------------------------------------------

void forgetTerminal() {
  if (terminal.tty != nullptr) std::fclose(terminal.tty);
  terminal.tty = nullptr;
  terminal.wanted = false;
}

// Starts curses on the terminal openLocalTerminal found, or takes it back
// after a suspension. False when there is nothing to draw on.
bool takeTerminal() {
  if (terminal.active) {
    if (terminal.suspended) {
      terminal.suspended = false;
      // Keys are read in the door's modes again at once; the next refresh
      // re-enters the full screen. Its contents are unknown after a shell,
      // so it is painted whole.
      reset_prog_mode();
      clearok(curscr, TRUE);
      buffer.changed = true;
    }
    return true;
  }
  if (!terminal.wanted || terminal.refused) return false;
  std::setlocale(LC_CTYPE, "");
  terminal.screen = newterm(nullptr, terminal.tty, terminal.tty);
  if (terminal.screen == nullptr) {
    forgetTerminal();
    return false;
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
  terminal.suspended = false;
  buffer.changed = true;
  return true;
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
  if (!takeTerminal()) return;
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

char32_t pcGlyph(std::uint8_t character) {
  if (character < 32) return LOW_GLYPHS[character];
  if (character == 127) return U'\u2302';
  if (character > 127) return HIGH_GLYPHS[character - 128];
  return character;
}

void openLocalTerminal() {
  if (terminal.wanted || terminal.active || terminal.refused) return;
  const char* headless = std::getenv("VARNOK_HEADLESS");
  if (headless != nullptr && std::strcmp(headless, "1") == 0) return;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  terminal.tty = fdopen(fd, "r+");
  if (terminal.tty == nullptr) {
    close(fd);
    return;
  }
  terminal.wanted = true;
  if (!terminal.exitHandler) {
    terminal.exitHandler = true;
    std::atexit(closeLocalTerminal);
  }
}

void closeLocalTerminal() {
  if (terminal.active) {
    terminal.active = false;
    if (!terminal.suspended) endwin();
    terminal.suspended = false;
    delscreen(terminal.screen);
    terminal.screen = nullptr;
  }
  forgetTerminal();
}

void suspendLocalTerminal() {
  if (!terminal.active || terminal.suspended) return;
  endwin();
  terminal.suspended = true;
}

void refuseLocalTerminal() {
  closeLocalTerminal();
  terminal.refused = true;
}

bool localTerminalWanted() {
  return (terminal.wanted || terminal.active) && !terminal.refused;
}

void renderLocalScreen() {
  if (!buffer.changed && !terminal.suspended) return;
  if (!takeTerminal() || !buffer.changed) return;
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
  if (takeTerminal()) beep();
}

}  // namespace platform
