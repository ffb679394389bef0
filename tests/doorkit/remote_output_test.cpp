// The output engine in a remote call: what the caller receives over a
// pseudo-terminal, and what the sysop sees on the local screen, side by side.
#include <gtest/gtest.h>

#include <string>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "platform/video.h"
#include "support/caller_pty.h"

namespace {

using platform::videoBuffer;
using testing_support::CallerPty;

// Each test gets its own CallerPty; SetUp turns ANSI on, resets the local terminal, blanks the
// screen in attribute 7 and homes the cursor, so received bytes and cells start from a known
// state.
class RemoteOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(caller.ready());
    doorkit::callerInfo().ansiEnabled = true;
    doorkit::resetLocalTerminal();
    doorkit::screenFill(1, 1, 25, 80, ' ', 7);
    doorkit::cursorSet(1, 1);
  }

  CallerPty caller;
};

TEST_F(RemoteOutput, CallerAndLocalScreenSeeTheSameColouredText) {
  doorkit::doorSetColor(14, 0);
  doorkit::doorPutString("Hi\n");
  doorkit::doorGotoXY(10, 5);
  doorkit::doorPutChar('!');
  // The line feed reaches the caller as "\n\r", and doorGotoXY takes column then row while the
  // sequence sends row;column: (10, 5) becomes "5;10H".
  EXPECT_EQ(caller.received(), "\x1b[0;1;33;40mHi\n\r\x1b[5;10H!");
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
  // Without ANSI the colour and goto send nothing and the clear is a lone form feed.
  EXPECT_EQ(caller.received(),
            "\x0c"
            "a\rb\a");
  EXPECT_EQ(doorkit::currentAttribute(), 7);
  // The "\r" returns to column 1, so 'b' overwrites 'a'.
  EXPECT_EQ(videoBuffer().at(1, 1).character, 'b');
}

}  // namespace
