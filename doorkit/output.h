// The door's one output path. Every character is interpreted by a small ANSI
// terminal drawing in the local text window (rows 1 to 23; rows 24 and 25
// belong to the status line) and, in a remote call, sent to the caller too,
// so the sysop sees what the caller sees. What goes to the caller is sent in
// runs (see commPutByte); a pause sends what is kept first.
#pragma once

#include <cstdint>
#include <string>

namespace doorkit {

// Draws c (low byte only) locally; in a remote call (baudRate != 0) also sends
// it to the caller, a line feed going out as LF CR.
void doorPutChar(int c);
// doorPutChar for each character up to the NUL.
void doorPutString(const char* text);
// printf-style output through doorPutChar. Returns the number of characters
// formatted (negative, with nothing output, when the format fails).
int doorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Foreground 0 to 15, background 0 to 15 (8 to 15 blink). With ANSI off
// nothing happens; otherwise the colour sequence is drawn locally (which sets
// the current colour) and sent to the caller unchanged.
void doorSetColor(int foreground, int background);
// doorSetColor(foreground, 0), then doorPutString(text): a message in one
// colour on black.
void doorPutColored(int foreground, const char* text);
// Clears the local text window and homes the cursor; the caller gets ESC [2J
// and ESC [H, or a form feed with ANSI off. Then redraws the status line.
void doorClearScreen();
// Moves the cursor locally and on the caller's screen; nothing with ANSI off.
void doorGotoXY(int column, int row);
// Pauses, with everything sent so far shown on the local screen first: the
// local terminal is otherwise drawn only while the door waits for keys, and
// a message before a pause (or before the door ends) must not be missed.
void doorPause(std::uint32_t milliseconds);

// ESC [0 (;5 blink) (;1 bright) ;3f ;4b m for a PC text attribute: at most
// 14 characters, and every sequence fully determines the colour.
std::string ansiColorSequence(std::uint8_t attribute);
// Applies one select-graphic-rendition number to a PC text attribute.
std::uint8_t sgrToAttribute(std::uint8_t attribute, int number);

// The local ANSI terminal. Escape sequences may arrive split over calls.
void localTerminalPutChar(int c);
// Puts one character into the local text window: BS, LF, CR move the cursor,
// anything else is written in the current colour and advances, wrapping at
// column 80 and scrolling at row 23.
void localPutChar(int c);

// When on, every line of the local text window is also written to the
// console as a plain line (no colours, no cursor moves) as it ends: a call
// without a local screen, run as a test or into a job log, still shows what
// the caller saw. A line still open at exit is written then.
void setPlainMirror(bool on);
// Gives the local screen back for good and goes on as plain lines on the
// console: first the text window's rows above the cursor (what the caller
// was last shown), then every line as it ends, the line at the cursor
// included. For the part of a run after the call (the reply import): the
// sysop reads it as it happens and after the program ends. Nothing when no
// screen is drawn or the lines are mirrored already, nor when the console is
// the hub's log, which is for messages, not screens.
void continueOnConsole();

// While held, the plain copy keeps the lines that end and writes them all
// at once when let go (at exit too): a door shows each imported reply's
// lines with one write.
void holdPlainMirror(bool held);

// The current colour, as the local terminal last set it.
int currentForeground();
int currentBackground();
// background * 16 + foreground: the attribute local text is written in.
std::uint8_t currentAttribute();

// Forgets any half-read escape sequence and puts the colour back to 7 on 0
// and the saved cursor to row 1, column 1, as at start-up. For tests.
void resetLocalTerminal();

}  // namespace doorkit
