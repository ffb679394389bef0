// Time of day, timer ticks and delays.
//
// Everything that waits or looks at the clock goes through the installed
// Clock, so tests can replace it with one that advances instantly: lock
// retries, time limits and idle limits are then tested without real waiting.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// PC timer ticks per second (1193180 / 65536).
inline constexpr double TICKS_PER_SECOND = 1193180.0 / 65536.0;

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since local midnight, 0 to 86399.
  virtual long secondsOfDay() = 0;
  // Timer ticks since local midnight (about 18.2 a second); like the PC
  // timer, the count starts again from 0 at midnight.
  virtual std::uint32_t ticks() = 0;
  // Waits `milliseconds` (a request of 0 returns at once).
  virtual void sleepMs(std::uint32_t milliseconds) = 0;
};

// The real clock of the machine.
Clock& systemClock();

// The clock everything uses: the system clock unless a test installed another.
Clock& clock();

// The date and time of the machine's clock, local time, as "YYYYMMDD-HHMMSS":
// for names of files the sysop sorts by age.
std::string dateTimeStamp();

// Installs `replacement` (nullptr restores the system clock) and returns the
// clock that was installed before. The caller keeps ownership.
Clock* setClock(Clock* replacement);

}  // namespace platform
