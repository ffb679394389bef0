/*
 * Reads the machine's real-time clock as milliseconds since local midnight, and derives whole
 * seconds and timer ticks from that one reading, so both restart at midnight. clock() hands out
 * whichever Clock is installed; setClock swaps it and falls back to the system instance on
 * nullptr.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <string>

namespace platform {
namespace {

class SystemClock final : public Clock {
 public:
  long secondsOfDay() override { return static_cast<long>(millisecondsOfDay() / 1000); }

  std::uint32_t ticks() override {
    // Ticks come from milliseconds rather than whole seconds, so they advance within a second: at
    // 01:00:00.000, 3600000 ms gives 3600 × 18.2065 ≈ 65543.3, truncated to 65543.
    return static_cast<std::uint32_t>(static_cast<double>(millisecondsOfDay()) / 1000.0 *
                                      TICKS_PER_SECOND);
  }

  void sleepMs(std::uint32_t milliseconds) override {
    timespec request{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    // Resume after signals until the whole delay has passed.
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
  }

 private:
  static long long millisecondsOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    long long seconds = local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    return seconds * 1000 + now.tv_nsec / 1000000;
  }
};

SystemClock systemClockInstance;
Clock* installedClock = &systemClockInstance;

}  // namespace

Clock& systemClock() {
  return systemClockInstance;
}

Clock& clock() {
  return *installedClock;
}

std::string dateTimeStamp() {
  // Reads the system time directly, so a clock installed by setClock does not change the stamp.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

Clock* setClock(Clock* replacement) {
  Clock* previous = installedClock;
  installedClock = replacement != nullptr ? replacement : &systemClockInstance;
  return previous;
}

}  // namespace platform
