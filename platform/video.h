// The local screen and keyboard: an 80 x 25 text screen of (character,
// attribute) cells that every screen operation acts on, drawn on the local
// terminal when there is one, and the sysop's keys read from it as PC key
// codes. Without a terminal (a board running the door in the background, CI)
// everything works headless: the buffer still exists, and keys come only from
// pushLocalKey.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

inline constexpr int SCREEN_ROWS = 25;
inline constexpr int SCREEN_COLUMNS = 80;

// PC key codes: a character code, or 256 + the key's scan code.
inline constexpr int KEY_F6 = 320;
inline constexpr int KEY_F7 = 321;
inline constexpr int KEY_F9 = 323;
inline constexpr int KEY_F10 = 324;
inline constexpr int KEY_HOME = 327;
inline constexpr int KEY_ALT_D = 288;

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
  bool operator==(const Cell&) const = default;
};

struct VideoBuffer {
  std::array<Cell, SCREEN_ROWS * SCREEN_COLUMNS> cells{};
  int cursorRow = 1;  // rows and columns count from 1
  int cursorColumn = 1;
  // Cursor shape as scan lines; a start line with bit 5 set hides it.
  int cursorStart = 6;
  int cursorEnd = 7;
  bool changed = true;  // something to draw

  Cell& at(int row, int column) { return cells[(row - 1) * SCREEN_COLUMNS + (column - 1)]; }
  const Cell& at(int row, int column) const {
    return cells[(row - 1) * SCREEN_COLUMNS + (column - 1)];
  }
};

VideoBuffer& videoBuffer();

// The Unicode character a PC (code page 437) byte shows as. The control
// range (0 to 31) and 127 show the PC's glyphs, as the video adapter drew
// them.
char32_t pcGlyph(std::uint8_t character);

// Draws on the controlling terminal from now on, when there is one (and the
// environment does not say VARNOK_HEADLESS=1). Nothing is written to the
// terminal until the first render, key poll or bell, so a program that ends
// before it draws leaves the terminal untouched. Safe to call more than once.
void openLocalTerminal();
// Gives the terminal back as it was (leaves the full-screen mode and the
// alternate screen). Runs at exit too; a later openLocalTerminal starts over.
void closeLocalTerminal();
// Gives the terminal back for a while, for a shell or a message printed on
// the console; the next render or key poll takes it again and redraws the
// whole screen.
void suspendLocalTerminal();
// Closes the local terminal and keeps it closed for the rest of the run:
// the controlling terminal turned out to be the caller's link, and nothing
// of the sysop's screen or keyboard may touch it.
void refuseLocalTerminal();
// True when there is a terminal the screen is or will be drawn on: false for
// a headless run and after refuseLocalTerminal.
bool localTerminalWanted();
// Draws what changed since the last call (cheap when nothing did).
void renderLocalScreen();

// A key waiting from the terminal or the test queue, without consuming it.
bool localKeyPending();
// The next key, or -1 when none waits. Never waits.
int takeLocalKey();
// Queues a key as if the sysop had pressed it (tests, and headless runs).
void pushLocalKey(int code);

// The PC speaker's beep: the terminal's bell, or nothing when headless.
void localBell();

}  // namespace platform
