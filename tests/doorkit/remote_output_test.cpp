// The output engine in a remote call: what the caller receives over a
// pseudo-terminal, and what the sysop sees on the local screen, side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "platform/video.h"

namespace {

using platform::videoBuffer;

class RemoteOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    caller = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(caller, 0);
    ASSERT_EQ(grantpt(caller), 0);
    ASSERT_EQ(unlockpt(caller), 0);
    // The caller's terminal must not echo or translate what it receives.
    std::string slave = ptsname(caller);
    setenv("VARNOK_PORT1", slave.c_str(), 1);
    doorkit::callerInfo().baudRate = 38400;
    doorkit::callerInfo().commPort = 1;
    doorkit::callerInfo().ansiEnabled = true;
    doorkit::commOpen(1);
    doorkit::commSetLine(38400, 8, 0, 1);
    ASSERT_TRUE(doorkit::commIsOpen());
    doorkit::resetLocalTerminal();
    doorkit::screenFill(1, 1, 25, 80, ' ', 7);
    doorkit::cursorSet(1, 1);
  }
  void TearDown() override {
    doorkit::commClose();
    doorkit::callerInfo().baudRate = 0;
    doorkit::callerInfo().commPort = 0;
    unsetenv("VARNOK_PORT1");
    if (caller >= 0) close(caller);
  }

  // Everything the caller has received so far.
  std::string received() {
    std::string bytes;
    pollfd wait{caller, POLLIN, 0};
    while (poll(&wait, 1, 200) > 0 && (wait.revents & POLLIN)) {
      char buffer[256];
      ssize_t got = read(caller, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  int caller = -1;
};

TEST_F(RemoteOutput, CallerAndLocalScreenSeeTheSameColouredText) {
  doorkit::doorSetColor(14, 0);
  doorkit::doorPutString("Hi\n");
  doorkit::doorGotoXY(10, 5);
  doorkit::doorPutChar('!');
  EXPECT_EQ(received(), "\x1b[0;1;33;40mHi\n\r\x1b[5;10H!");
  EXPECT_EQ(videoBuffer().at(1, 1), (platform::Cell{'H', 0x0E}));
  EXPECT_EQ(videoBuffer().at(1, 2), (platform::Cell{'i', 0x0E}));
  EXPECT_EQ(videoBuffer().at(5, 10), (platform::Cell{'!', 0x0E}));
}

TEST_F(RemoteOutput, WithoutAnsiTheCallerGetsAFormFeedAndNoSequences) {
  doorkit::callerInfo().ansiEnabled = false;
  doorkit::doorSetColor(12, 0);
  doorkit::doorGotoXY(10, 5);
  doorkit::doorClearScreen();
  doorkit::doorPutString("a\rb\a");
  EXPECT_EQ(received(),
            "\x0c"
            "a\rb\a");
  EXPECT_EQ(doorkit::currentAttribute(), 7);
  EXPECT_EQ(videoBuffer().at(1, 1).character, 'b');
}

}  // namespace
