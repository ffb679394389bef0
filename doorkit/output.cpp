#include "doorkit/output.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/plain_mirror.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/video.h"

namespace doorkit {
namespace {

constexpr std::uint8_t ESC = 27;
constexpr std::uint8_t BEL = 7;
constexpr std::uint8_t BS = 8;
constexpr std::uint8_t TAB = 9;
constexpr std::uint8_t LF = 10;
constexpr std::uint8_t FF = 12;
constexpr std::uint8_t CR = 13;
constexpr std::uint8_t DEL = 127;

// The text window; the two rows below it are the status line's.
constexpr int LAST_TEXT_ROW = 23;
constexpr int LAST_COLUMN = platform::SCREEN_COLUMNS;
constexpr std::uint8_t PLAIN = 7;                // light grey on black
constexpr std::uint8_t STATUS_ATTRIBUTE = 0x70;  // black on light grey

// Entry i is the ANSI colour digit of PC colour i.
constexpr char COLOUR_DIGITS[] = "04261537";
// ANSI 30..37 as PC foreground colours, and 40..47 as attribute bits 4 to 6.
constexpr std::array<std::uint8_t, 8> FOREGROUND_OF_ANSI = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<std::uint8_t, 8> BACKGROUND_OF_ANSI = {0x00, 0x40, 0x20, 0x60,
                                                            0x10, 0x50, 0x30, 0x70};

// ESC, "[", parameters and the final character; a sequence whose parameters
// run past this is dropped.
constexpr int SEQUENCE_CAPACITY = 257;
constexpr int SEQUENCE_LIMIT = 256;
// Numbers beyond this clamp to the window anyway; stopping here keeps a long
// run of digits from overflowing.
constexpr int NUMBER_CEILING = 99999;

struct TerminalState {
  std::int16_t foreground = 7;
  std::int16_t background = 0;
  int sequenceLength = 0;  // 0: no sequence in progress
  std::array<std::uint8_t, SEQUENCE_CAPACITY> sequence{};
  int savedRow = 1;
  int savedColumn = 1;
};

TerminalState state;

// The local text window, where the caller's screen is drawn.
const TextArea TEXT_WINDOW{1, 1, LAST_TEXT_ROW, LAST_COLUMN, PLAIN};

// The plain copy of the text window's lines.
PlainMirror mirror;
bool mirrorExitHandler = false;

void flushOpenMirrorLine() {
  mirror.flush();
}

bool isDigit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

void clearWindow() {
  flushOpenMirrorLine();
  mirror.put(CR);
  screenFill(1, 1, LAST_TEXT_ROW, LAST_COLUMN, ' ', PLAIN);
  cursorSet(1, 1);
}

void scrollWindow() {
  screenMove(2, 1, LAST_TEXT_ROW, LAST_COLUMN, 1, 1);
  screenFill(LAST_TEXT_ROW, 1, LAST_TEXT_ROW, LAST_COLUMN, ' ', PLAIN);
}

void endSequence() {
  state.sequenceLength = 0;
}

void store(std::uint8_t c) {
  state.sequence[static_cast<std::size_t>(state.sequenceLength++)] = c;
}

// Reads a run of decimal digits from position; no digits reads as 0.
int readNumber(int& position) {
  int value = 0;
  while (position < state.sequenceLength &&
         isDigit(state.sequence[static_cast<std::size_t>(position)])) {
    value = std::min(value * 10 + (state.sequence[static_cast<std::size_t>(position)] - '0'),
                     NUMBER_CEILING);
    ++position;
  }
  return value;
}

// Handles the character right after ESC [ when no parameter has come yet.
void handleBareCommand(std::uint8_t c) {
  int row = cursorRow();
  int column = cursorColumn();
  switch (c) {
    case 'A':
      cursorSet(std::max(row - 1, 1), column);
      break;
    case 'B':
      cursorSet(std::min(row + 1, LAST_TEXT_ROW), column);
      break;
    case 'C':
      cursorSet(row, std::min(column + 1, LAST_COLUMN));
      break;
    case 'D':
      cursorSet(row, std::max(column - 1, 1));
      break;
    case 'F':
    case 'H':
      cursorSet(1, 1);
      break;
    case 'K':
      screenFill(row, column, row, LAST_COLUMN, ' ', PLAIN);
      break;
    case 's':
      state.savedRow = row;
      state.savedColumn = column;
      break;
    case 'u':
      cursorSet(state.savedRow, state.savedColumn);
      break;
    default:
      break;
  }
  endSequence();
}

// Runs a sequence whose parameters and final character are all stored.
void handleParameterCommand() {
  const int finalIndex = state.sequenceLength - 1;
  const std::uint8_t final = state.sequence[static_cast<std::size_t>(finalIndex)];
  auto at = [](int index) { return state.sequence[static_cast<std::size_t>(index)]; };
  int position = 2;
  const int first = readNumber(position);
  // A count, row or column of 0 means 1, as terminals read it.
  const int amount = std::max(first, 1);
  const int row = cursorRow();
  const int column = cursorColumn();

  switch (final) {
    case 'A':
      cursorSet(std::max(row - amount, 1), column);
      break;
    case 'B':
      cursorSet(std::min(row + amount, LAST_TEXT_ROW), column);
      break;
    case 'C':
      cursorSet(row, std::min(column + amount, LAST_COLUMN));
      break;
    case 'D':
      cursorSet(row, std::max(column - amount, 1));
      break;
    case 'F':
    case 'H': {
      const int newRow = std::min(amount, LAST_TEXT_ROW);
      if (position < finalIndex && at(position) == ';') {
        ++position;
        // "row;" with no column after it is not a position at all.
        if (!isDigit(at(position))) break;
        const int newColumn = std::clamp(readNumber(position), 1, LAST_COLUMN);
        cursorSet(newRow, newColumn);
      } else {
        cursorSet(newRow, 1);
      }
      break;
    }
    case 'J':
      if (first == 2) clearWindow();
      break;
    case 'm': {
      auto attribute = currentAttribute();
      position = 2;
      // Every ";" starts another number, an empty one reading as 0.
      for (;;) {
        attribute = sgrToAttribute(attribute, readNumber(position));
        if (position >= finalIndex) break;
        ++position;
      }
      state.foreground = static_cast<std::int16_t>(attribute & 0x0F);
      state.background = static_cast<std::int16_t>(attribute >> 4);
      break;
    }
    case 'n':
      if (first == 6) cursorSet(state.savedRow, state.savedColumn);
      break;
    default:
      break;
  }
  endSequence();
}

}  // namespace

void doorPutChar(int c) {
  const auto byte = static_cast<std::uint8_t>(c);
  localTerminalPutChar(byte);
  if (callerInfo().baudRate == 0) return;
  commPutByte(byte);
  if (byte == LF) commPutByte(CR);
}

void doorPutString(const char* text) {
  for (; *text != '\0'; ++text) doorPutChar(static_cast<unsigned char>(*text));
}

// Formats the whole result rather than into a fixed 1024 bytes, so long text
// is neither cut short nor written past the buffer.
int doorPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::optional<std::string> text = platform::formatText(format, arguments);
  va_end(arguments);
  if (!text) return -1;
  // Every formatted character goes out, an embedded NUL from %c included.
  for (char c : *text) doorPutChar(static_cast<unsigned char>(c));
  return static_cast<int>(text->size());
}

void doorSetColor(int foreground, int background) {
  if (!callerInfo().ansiEnabled) return;
  const std::string sequence =
      ansiColorSequence(static_cast<std::uint8_t>(foreground + 16 * background));
  for (char c : sequence) localTerminalPutChar(static_cast<unsigned char>(c));
  if (callerInfo().baudRate != 0) commSendRaw(sequence.c_str());
}

void doorPutColored(int foreground, const char* text) {
  doorSetColor(foreground, 0);
  doorPutString(text);
}

void doorClearScreen() {
  if (callerInfo().ansiEnabled) {
    // Erasing does not move the cursor on a real terminal (only ANSI.SYS
    // homed it), so the home goes out too: the next screen starts on row 1.
    doorPrintf("\x1b[2J\x1b[H");
  } else {
    doorPutChar(FF);
  }
  drawStatusLine();
}

void doorGotoXY(int column, int row) {
  if (!callerInfo().ansiEnabled) return;
  doorPrintf("\x1b[%d;%dH", row, column);
}

void doorPause(std::uint32_t milliseconds) {
  commFlush();
  platform::renderLocalScreen();
  platform::clock().sleepMs(milliseconds);
}

std::string ansiColorSequence(std::uint8_t attribute) {
  std::string sequence = "\x1b[0";
  if ((attribute & 0x80) != 0) sequence += ";5";
  if ((attribute & 0x08) != 0) sequence += ";1";
  sequence += ";3";
  sequence += COLOUR_DIGITS[attribute & 0x07];
  sequence += ";4";
  sequence += COLOUR_DIGITS[(attribute >> 4) & 0x07];
  sequence += 'm';
  return sequence;
}

std::uint8_t sgrToAttribute(std::uint8_t attribute, int number) {
  if (number == 0) return PLAIN;
  if (number == 1) return attribute | 0x08;
  if (number == 5) return attribute | 0x80;
  if (number >= 30 && number <= 37) {
    return static_cast<std::uint8_t>((attribute & 0xF8) |
                                     FOREGROUND_OF_ANSI[static_cast<std::size_t>(number - 30)]);
  }
  if (number >= 40 && number <= 47) {
    return static_cast<std::uint8_t>((attribute & 0x8F) |
                                     BACKGROUND_OF_ANSI[static_cast<std::size_t>(number - 40)]);
  }
  return attribute;
}

void localTerminalPutChar(int character) {
  const auto c = static_cast<std::uint8_t>(character);

  // The cursor was left on the status line (something outside the terminal
  // put it there): scroll the text up, give the status line back its rows and
  // carry on at the start of the last text row.
  if (cursorRow() > LAST_TEXT_ROW) {
    scrollWindow();
    screenFill(LAST_TEXT_ROW + 1, 1, platform::SCREEN_ROWS, LAST_COLUMN, ' ', STATUS_ATTRIBUTE);
    cursorSet(LAST_TEXT_ROW, 1);
    drawStatusLine();
  }

  if (state.sequenceLength == 0) {
    switch (c) {
      case ESC:
        store(c);
        break;
      // A PC speaker would play two falling tones here; a terminal has only
      // its bell, so one bell stands for both.
      case BEL:
        platform::localBell();
        break;
      case BS:
      case DEL:
        localPutChar(BS);
        break;
      case TAB:
        do {
          localPutChar(' ');
        } while ((cursorColumn() - 1) % 8 != 0);
        break;
      case LF:
        localPutChar(LF);
        localPutChar(CR);
        break;
      case FF:
        clearWindow();
        break;
      default:
        localPutChar(c);
        break;
    }
    return;
  }

  if (state.sequenceLength == 1) {
    if (c == '[') {
      store(c);
    } else if (c == ESC) {
      localPutChar(ESC);  // the new ESC starts the sequence again
    } else {
      localPutChar(ESC);
      localPutChar(c);
      endSequence();
    }
    return;
  }

  if (state.sequenceLength == 2) {
    if (isDigit(c)) {
      store(c);
    } else {
      handleBareCommand(c);
    }
    return;
  }

  store(c);
  if (isDigit(c) || c == ';') {
    if (state.sequenceLength > SEQUENCE_LIMIT) endSequence();
    return;
  }
  handleParameterCommand();
}

void setPlainMirror(bool on) {
  if (on == mirror.on()) return;
  if (on) {
    mirror.setSink([](const std::string& line) { platform::consoleWrite(line); });
    // As wide as the caller's screen, but broken between words.
    mirror.setWidth(static_cast<std::size_t>(LAST_COLUMN));
  } else {
    mirror.setSink(nullptr);
  }
  if (on && !mirrorExitHandler) {
    mirrorExitHandler = true;
    std::atexit(flushOpenMirrorLine);
  }
}

void continueOnConsole() {
  if (mirror.on() || !platform::localTerminalWanted()) return;
  if (!platform::consoleOnStandardOutput() && platform::carriesCallersLink(2)) return;
  platform::closeLocalTerminal();
  auto shown = [](int row, int column) {
    const std::uint8_t c = platform::videoBuffer().at(row, column).character;
    return static_cast<char>(c < ' ' ? ' ' : c);
  };
  const int cursor = std::min(cursorRow(), LAST_TEXT_ROW);
  std::string frame;
  for (int row = 1; row < cursor; ++row) {
    std::string line;
    for (int column = 1; column <= LAST_COLUMN; ++column) line += shown(row, column);
    line.erase(line.find_last_not_of(' ') + 1);
    frame += line + "\n";
  }
  if (frame.find_first_not_of('\n') != std::string::npos) platform::consoleWrite(frame);
  setPlainMirror(true);
  for (int column = 1; column < cursorColumn(); ++column) mirror.put(shown(cursor, column));
}

void holdPlainMirror(bool held) {
  mirror.hold(held);
}

void localPutChar(int character) {
  const auto c = static_cast<std::uint8_t>(character);
  mirror.put(c);
  int row = cursorRow();
  int column = cursorColumn();
  // A line that wraps at the window's edge stays one line in the mirror,
  // which breaks it between words when it ends (setPlainMirror).
  areaPutChar(TEXT_WINDOW, row, column, c, currentAttribute());
  cursorSet(row, column);
}

int currentForeground() {
  return state.foreground;
}
int currentBackground() {
  return state.background;
}
std::uint8_t currentAttribute() {
  return static_cast<std::uint8_t>(state.background * 16 + state.foreground);
}

void resetLocalTerminal() {
  state = TerminalState{};
}

}  // namespace doorkit
