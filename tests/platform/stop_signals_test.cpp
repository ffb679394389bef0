/*
 * Tests that held stop signals only set a flag and record the first signal's name. Released,
 * SIGTERM ends the program again, while an earlier note stays. Hang-up signals are ignored. Each
 * case runs in its own child process and is judged by its printed output and exit code.
 */
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/subprocess.h"

namespace {

// Signal dispositions belong to the whole process: each case runs in a
// child of its own.
TEST(StopSignals, HeldStopsAreNotedAndHangUpsIgnored) {
  struct Case {
    const char* what;
    void (*body)();
    std::string output;
    int exitCode;
  } cases[] = {
      {"SIGTERM held is noted, and the program goes on",
       [] {
         platform::holdStopSignals();
         std::printf("%d ", platform::stopRequested());
         raise(SIGTERM);
         std::printf("%d %s", platform::stopRequested(), platform::stopSignalName());
       },
       "0 1 SIGTERM", 0},
      {"SIGINT held is noted; the first stop's name stays",
       [] {
         platform::holdStopSignals();
         raise(SIGINT);
         // A second stop while one is already noted leaves the recorded name as SIGINT.
         raise(SIGTERM);
         std::printf("%d %s", platform::stopRequested(), platform::stopSignalName());
       },
       "1 SIGINT", 0},
      {"released, SIGTERM ends the program; a stop noted before stays",
       [] {
         platform::holdStopSignals();
         raise(SIGINT);
         platform::releaseStopSignals();
         std::printf("%d ", platform::stopRequested());
         // Flushed now because the default SIGTERM action ends the child without flushing stdout,
         // which would lose the "1 ".
         std::fflush(stdout);
         raise(SIGTERM);
         std::printf("still here");
       },
       "1 ", -1},
      {"SIGHUP and SIGPIPE ignored after the hang-up; a write to a closed pipe fails",
       [] {
         platform::ignoreHangUpSignals();
         raise(SIGHUP);
         int ends[2];
         if (pipe(ends) != 0) return;
         close(ends[0]);
         // With SIGPIPE ignored, a write to a pipe with no reader returns an error instead of
         // killing the process. It also sets no stop request.
         const bool failed = write(ends[1], "x", 1) < 0;
         std::printf("%d %d", failed, platform::stopRequested());
       },
       "1 0", 0},
  };
  for (const Case& c : cases) {
    testing_support::ChildExit run = testing_support::runInChild(c.body);
    EXPECT_EQ(run.output, c.output) << c.what;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
  }
}

}  // namespace
