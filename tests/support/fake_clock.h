// A clock for tests: time stands still until a test (or a sleep) moves it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace testing_support {

class FakeClock : public platform::Clock {
 public:
  FakeClock() : previous_(platform::setClock(this)) {}
  ~FakeClock() override { platform::setClock(previous_); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  long secondsOfDay() override { return static_cast<long>(milliseconds_ / 1000 % 86400); }
  std::uint32_t ticks() override {
    return static_cast<std::uint32_t>(static_cast<double>(milliseconds_ % 86400000) / 1000.0 *
                                      platform::TICKS_PER_SECOND);
  }
  void sleepMs(std::uint32_t milliseconds) override {
    ++sleeps_;
    slept_ += milliseconds;
    milliseconds_ += milliseconds;
    if (onSleep) onSleep(sleeps_);
  }

  void advanceMs(std::uint64_t milliseconds) { milliseconds_ += milliseconds; }
  void setSecondsOfDay(long seconds) { milliseconds_ = static_cast<std::uint64_t>(seconds) * 1000; }
  int sleeps() const { return sleeps_; }
  std::uint64_t sleptMs() const { return slept_; }

  // Called after every sleep with the number of sleeps so far.
  std::function<void(int)> onSleep;

 private:
  platform::Clock* previous_;
  std::uint64_t slept_ = 0;
  std::uint64_t milliseconds_ = 0;
  int sleeps_ = 0;
};

}  // namespace testing_support
