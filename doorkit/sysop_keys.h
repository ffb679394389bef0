// The sysop's keys while a caller is in the door: time adjustments, quitting
// the door, a chat with the caller and a trip to a command shell, with the
// caller's screen rebuilt afterwards.
#pragma once

#include <array>

#include "platform/video.h"

namespace doorkit {

// A whole local screen, row after row.
using ScreenCopy = std::array<platform::Cell, platform::SCREEN_ROWS * platform::SCREEN_COLUMNS>;

// Waits for one local key. A sysop key (Alt-D, F6, F7, F9, F10, Home) is
// carried out and gives 0; any other key is returned as its code.
int handleLocalKey();
// Alt-D: runs doorSettings().shellHook with the local screen cleared, then
// puts both screens back as they were.
void sysopShell();
// F10: a two-way chat until the sysop presses Esc.
void sysopChat();
bool chatRunning();
// Chat output: a word that would run past column 80 is moved whole to the
// next line.
void chatPutChar(int c);
// Sends rows 1 to 23 of `saved` to the caller (and so to the local window),
// with colours when ANSI is on.
void repaintCallerScreen(const ScreenCopy& saved);

}  // namespace doorkit
