// doorGetKey against a fake clock: the time limit, the idle limit and the
// carrier end the call (observed from a child process, since they exit), and
// keys from both sides come back in the right order.
#include "doorkit/timed_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "platform/video.h"
#include "support/caller_pty.h"
#include "support/fake_clock.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using namespace doorkit;
using testing_support::CallerPty;
using testing_support::FakeClock;
using testing_support::runInChild;

std::string screenText(int firstRow, int lastRow) {
  std::string text;
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = 1; column <= platform::SCREEN_COLUMNS; ++column) {
      text += static_cast<char>(platform::videoBuffer().at(row, column).character);
    }
    text += '\n';
  }
  return text;
}

// The fake clock of the running test, for the report a child prints as it
// exits.
FakeClock* runningClock = nullptr;

// Printed by a child at exit: what the caller saw in the text window, the
// colour it was written in, and when the program ended.
void reportAtExit() {
  std::printf("ended at %ld s, colour %d\n%s", runningClock->secondsOfDay(), currentForeground(),
              screenText(1, 25).c_str());
  std::fflush(stdout);
}

class TimedInput : public ::testing::Test {
 protected:
  void SetUp() override {
    runningClock = &clock;
    while (platform::takeLocalKey() != -1) {
    }
    callerInfo() = CallerInfo{};
    resetLocalTerminal();
    screenFill(1, 1, 25, 80, ' ', 7);
    cursorSet(1, 1);
    recordStartTime();
  }
  void TearDown() override {
    callerInfo() = CallerInfo{};
    doorSettings().answersFromInput = false;
    runningClock = nullptr;
  }

  // Runs doorGetKey `keys` times in a child; the child reports how it ended.
  testing_support::ChildExit waitInChild(int keys = 1) {
    return runInChild([keys] {
      std::atexit(reportAtExit);
      for (int i = 0; i < keys; ++i) std::printf("key %d\n", doorGetKey());
      std::printf("returned\n");
      std::exit(0);  // the report runs as it would after any other exit
    });
  }

  FakeClock clock;
};

TEST_F(TimedInput, MinutesOnCountFromTheStartAcrossMidnight) {
  struct Case {
    long start, now;
    int minutesOn;
  };
  for (const Case& c : {Case{100, 159, 0}, Case{100, 160, 1}, Case{0, 3600, 60},
                        Case{23 * 3600 + 59 * 60 + 30, 40, 1}}) {
    clock.setSecondsOfDay(c.start);
    recordStartTime();
    clock.setSecondsOfDay(c.now);
    EXPECT_EQ(minutesOn(), c.minutesOn) << c.start << " to " << c.now;
    EXPECT_EQ(minutesLeft(), 60 - c.minutesOn);
  }
  callerInfo().timeLimit = 1;
  EXPECT_EQ(minutesLeft(), 0);
}

TEST_F(TimedInput, TimeLimitZeroEndsTheFirstWaitUnlessAKeyWaits) {
  callerInfo().timeLimit = 0;
  auto ended = waitInChild();
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_EQ(ended.output.find("returned"), std::string::npos);
  // The message in yellow, then a one-second pause before the exit.
  EXPECT_NE(ended.output.find("ended at 1 s, colour 14\n"), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find("Sorry, your time has expired!"), std::string::npos);

  platform::pushLocalKey('x');
  EXPECT_EQ(doorGetKey(), 'x');
  EXPECT_EQ(clock.sleeps(), 0);
}

TEST_F(TimedInput, ThreeIdleMinutesDropTheCaller) {
  auto ended = waitInChild();
  EXPECT_EQ(ended.exitCode, 0);
  // Three periods of more than 60 s (61 + 61 + 61), then the pause.
  EXPECT_NE(ended.output.find("ended at 184 s, colour 14\n"), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find("Keyboard input time has expired!"), std::string::npos);
}

TEST_F(TimedInput, AKeyEveryFiftySecondsIsNeverDropped) {
  long nextKeyAt = 50;
  clock.onSleep = [&](int) {
    if (clock.secondsOfDay() >= nextKeyAt) {
      platform::pushLocalKey('k');
      nextKeyAt += 50;
    }
  };
  auto ended = waitInChild(12);
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_NE(ended.output.find("returned"), std::string::npos) << ended.output;
  // The status line was redrawn as the twelfth wait began, at 550 s.
  EXPECT_NE(ended.output.find("Time On  :   9"), std::string::npos) << ended.output;
}

TEST_F(TimedInput, StatusLineIsRedrawnAtEveryWait) {
  clock.setSecondsOfDay(125);
  platform::pushLocalKey('k');
  EXPECT_EQ(doorGetKey(), 'k');
  EXPECT_EQ(screenText(24, 24).substr(65, 14), "Time On  :   2");
  EXPECT_EQ(screenText(25, 25).substr(65, 14), "Time Left:  58");
}

TEST_F(TimedInput, F7DuringAWaitRaisesTheLimitAndRestartsTheIdleCount) {
  // Without the restart the third strike would fall at 183 s.
  bool pressedF7 = false;
  bool typed = false;
  clock.onSleep = [&](int) {
    if (!pressedF7 && clock.secondsOfDay() >= 100) {
      platform::pushLocalKey(platform::KEY_F7);
      pressedF7 = true;
    }
    if (!typed && clock.secondsOfDay() >= 240) {
      platform::pushLocalKey('k');
      typed = true;
    }
  };
  auto ended = waitInChild();
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_NE(ended.output.find("key 107\nreturned\nended at 240 s"), std::string::npos)
      << ended.output;
  EXPECT_EQ(ended.output.find("expired"), std::string::npos);
}

TEST_F(TimedInput, F7RaisesTheTimeLimitByFive) {
  platform::pushLocalKey(platform::KEY_F7);
  platform::pushLocalKey('k');
  EXPECT_EQ(doorGetKey(), 'k');
  EXPECT_EQ(callerInfo().timeLimit, 65);
  EXPECT_EQ(screenText(25, 25).substr(65, 14), "Time Left:  65");
}

TEST_F(TimedInput, ALocalKeyIsServedBeforeAReceivedByte) {
  CallerPty caller;
  ASSERT_TRUE(caller.ready());
  caller.send("r");
  platform::pushLocalKey('l');
  EXPECT_EQ(doorGetKey(), 'l');
  EXPECT_EQ(doorGetKey(), 'r');
}

TEST_F(TimedInput, ALocalCallNeverReadsThePort) {
  CallerPty caller;
  ASSERT_TRUE(caller.ready());
  caller.send("r");
  callerInfo().baudRate = 0;
  clock.onSleep = [](int sleeps) {
    if (sleeps == 10) platform::pushLocalKey('l');
  };
  EXPECT_EQ(doorGetKey(), 'l');
  EXPECT_EQ(commGetByte(), 'r');
}

TEST_F(TimedInput, CarrierLossEndsTheCallWithExitCodeZero) {
  auto ended = runInChild([this] {
    std::atexit(reportAtExit);
    CallerPty caller;
    if (!caller.ready()) std::_Exit(3);
    clock.onSleep = [&](int sleeps) {
      if (sleeps == 5) caller.hangUp();
    };
    std::printf("key %d\n", doorGetKey());
  });
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_EQ(ended.output.find("key"), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find("ended at 0 s"), std::string::npos) << ended.output;
}

// A local call without a screen answers from its standard input: a line per
// question, its first character (Enter for an empty line), and a no once the
// input has ended, so a script never waits out the idle limit. A pipe that
// stays open and silent leaves the idle limit in force.
TEST_F(TimedInput, ALocalCallWithoutAScreenTakesEachAnswerFromALineOfInput) {
  struct Case {
    const char* what;
    const char* input;  // nullptr: a pipe nobody writes to or closes
    int keys;
    std::string ending;
  } cases[] = {
      {"answers, then the rest of the script", "yes\nrest\n", 2, "key 121\nkey 114\nreturned"},
      {"an empty line, then the end", "\n", 3, "key 13\nkey 78\nkey 78\nreturned"},
      {"no input at all", "", 1, "key 78\nreturned\nended at 0 s"},
      {"a silent pipe", nullptr, 1, "Keyboard input time has expired!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    if (c.input != nullptr) dir.write("typed", c.input);
    doorSettings().answersFromInput = true;
    auto ended = runInChild([&] {
      std::atexit(reportAtExit);
      int fds[2];
      int input = c.input != nullptr ? open(dir.file("typed").c_str(), O_RDONLY)
                                     : (pipe(fds) == 0 ? fds[0] : -1);
      if (input < 0) std::_Exit(3);
      dup2(input, STDIN_FILENO);
      for (int i = 0; i < c.keys; ++i) std::printf("key %d\n", doorGetKey());
      std::printf("returned\n");
      std::exit(0);
    });
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_NE(ended.output.find(c.ending), std::string::npos) << ended.output;
  }

  // The sysop's key, when there is one, is served first.
  platform::pushLocalKey('l');
  EXPECT_EQ(doorGetKey(), 'l');
}

TEST_F(TimedInput, ARemoteCallWithoutALinkWaitsForTheSysop) {
  callerInfo().baudRate = 2400;
  callerInfo().commPort = 7;  // names no link
  clock.onSleep = [](int sleeps) {
    if (sleeps == 100) platform::pushLocalKey('l');
  };
  auto ended = waitInChild();
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_NE(ended.output.find("key 108\nreturned"), std::string::npos) << ended.output;
}

}  // namespace
