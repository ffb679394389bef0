#include "door/door_turns.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "hostdata/system_tables.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/other_process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::OtherProcess;
using testing_support::TempDir;

constexpr std::uint64_t TURN_OF_CONFERENCE_3 = (std::uint64_t{1} << 61) + 3;

class DoorTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("MWORK"));
    dir.write("MWORK/MCONF.DAT", std::string(5 * 256, '\0'));
    hostdata::setMainDirectory(dir.path());
  }
  TempDir dir;
};

TEST_F(DoorTurns, ADoorWaitsForAnotherDoorsTurnAndGoesOnWhenItEnds) {
  OtherProcess otherDoor(dir.file("MWORK/MCONF.DAT"), "r+b", platform::SHARE_DENY_NONE,
                         TURN_OF_CONFERENCE_3, 1);
  ASSERT_TRUE(otherDoor.ready());
  int report[2];
  int waiting[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(waiting), 0);
  pid_t door = fork();
  if (door == 0) {
    testing_support::FakeClock clock;
    door::openDoorTurns();
    {
      // Another conference's turn and the system data's are free.
      door::DoorTurn other(2);
      door::DoorTurn system(door::SYSTEM_DATA_TURN);
    }
    // The turn is let go only once this door is about to ask for it, however
    // late a busy machine runs it.
    if (write(waiting[1], "w", 1) != 1) _exit(1);
    const auto start = std::chrono::steady_clock::now();
    { door::DoorTurn turn(3); }
    double result[2] = {
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
        static_cast<double>(clock.sleeps())};
    if (write(report[1], result, sizeof result) != sizeof result) _exit(1);
    _exit(0);
  }
  close(report[1]);
  close(waiting[1]);
  char asking = 0;
  ASSERT_EQ(read(waiting[0], &asking, 1), 1);
  close(waiting[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  otherDoor.release();
  double result[2] = {-1, -1};
  ASSERT_EQ(read(report[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
  close(report[0]);
  waitpid(door, nullptr, 0);
  // It waited for the turn, woken by its end rather than by pauses of its own.
  EXPECT_GE(result[0], 0.2);
  EXPECT_LT(result[0], 30.0);
  EXPECT_EQ(result[1], 0);
}

TEST_F(DoorTurns, WithoutTheirFileTurnsAreNotTaken) {
  OtherProcess otherDoor(dir.file("MWORK/MCONF.DAT"), "r+b", platform::SHARE_DENY_NONE,
                         TURN_OF_CONFERENCE_3, 1);
  ASSERT_TRUE(otherDoor.ready());
  // Before openDoorTurns, and with the file gone, nothing waits.
  { door::DoorTurn turn(3); }
  std::filesystem::remove(dir.file("MWORK/MCONF.DAT"));
  door::openDoorTurns();
  { door::DoorTurn turn(3); }
  door::closeDoorTurns();
}

}  // namespace
