// The door's one input call. While it waits it watches the carrier, the idle
// limit and the caller's time limit; every way out other than a key ends the
// program, and the exit handler installed at start-up tidies the port and the
// screen and reports a lost carrier.
#include "doorkit/timed_input.h"

#include <cstdlib>
#include <string>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "doorkit/sysop_keys.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace doorkit {

namespace {

constexpr long SECONDS_PER_DAY = 86400;
constexpr long IDLE_PERIOD_SECONDS = 60;
constexpr int IDLE_STRIKES = 3;
// Between looks at the keyboard and the link; short enough that typing feels
// immediate, long enough not to spin a core while the caller thinks.
constexpr std::uint32_t POLL_PAUSE_MS = 20;

long startSeconds = 0;

long secondsOfDay() {
  return platform::clock().secondsOfDay();
}

bool remoteCall() {
  return callerInfo().baudRate != 0;
}

[[noreturn]] void expire(const char* message) {
  doorSetColor(14, 0);
  doorPrintf("%s", message);
  doorPause(1000);
  std::exit(0);
}

// One line of standard input answers one question: its first character, or
// Enter for an empty line. The end of the input answers no, so that a
// script that has said all it had to say ends the call instead of leaving
// the door to wait out the keyboard limit, or to ask again for ever.
int answerFromInput() {
  std::string line;
  if (!platform::consoleReadLine(line)) return 'N';
  return line.empty() ? '\r' : static_cast<unsigned char>(line[0]);
}

}  // namespace

long secondsSince(long reference) {
  long now = secondsOfDay();
  if (now < reference) now += SECONDS_PER_DAY;
  return now - reference;
}

bool carrierLost() {
  // A remote call whose port number names no link (outside 1 to 4) has
  // nothing to watch; treating it as hung up would end every such call at
  // the first wait, so only an open link can report a lost carrier.
  return commIsOpen() && commCarrier() == 0;
}

void recordStartTime() {
  startSeconds = secondsOfDay();
}

int minutesOn() {
  return static_cast<int>(secondsSince(startSeconds) / 60);
}

int minutesLeft() {
  return callerInfo().timeLimit - minutesOn();
}

int doorGetKey() {
  // Keys that have arrived already (type-ahead, a paste) are taken at once:
  // the status line and the clock are for a door that waits, and redrawing
  // them for every key of a long paste cost far more than the key.
  if (remoteCall() && localKeyWaiting() == 0 && commByteReady() != 0) return commGetByte();
  for (;;) {
    long reference = secondsOfDay();
    drawStatusLine();
    int strikes = 0;
    const bool remote = remoteCall();
    const bool scripted = !remote && doorSettings().answersFromInput;
    while (localKeyWaiting() == 0 && (!remote || commByteReady() == 0) &&
           (!scripted || !platform::consoleInputWaiting())) {
      if (remote && carrierLost()) std::exit(0);
      if (secondsSince(reference) > IDLE_PERIOD_SECONDS) {
        drawStatusLine();
        reference = secondsOfDay();
        if (++strikes >= IDLE_STRIKES) expire("\nKeyboard input time has expired!\n");
      }
      if (minutesLeft() < 1) expire("\nSorry, your time has expired!\n");
      platform::clock().sleepMs(POLL_PAUSE_MS);
    }
    if (localKeyWaiting() != 0) {
      const int key = handleLocalKey();
      if (key != 0) return key;
      continue;  // a sysop key: the wait starts afresh
    }
    if (scripted) return answerFromInput();
    return commGetByte();
  }
}

}  // namespace doorkit
