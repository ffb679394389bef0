// The door's one input call. While it waits it watches the carrier, the idle
// limit and the caller's time limit; every way out other than a key ends the
// program, and the exit handler installed at start-up tidies the port and the
// screen and reports a lost carrier.
#include "doorkit/timed_input.h"

#include <cstdlib>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "doorkit/sysop_keys.h"
#include "platform/clock.h"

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
  for (;;) {
    long reference = secondsOfDay();
    drawStatusLine();
    int strikes = 0;
    const bool remote = remoteCall();
    while (localKeyWaiting() == 0 && (!remote || commByteReady() == 0)) {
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
    return commGetByte();
  }
}

}  // namespace doorkit
