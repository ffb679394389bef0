// The builder and the door killed at random moments, again and again, with
// every program they started (as a power cut or a board's watchdog ends
// them): what the killed runs leave never grows, since each run's start
// sweeps it, and the next whole run leaves the work directories as a clean
// run does. A sweep never takes what a live program on another node is
// using.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bin/bin_support.h"
#include "support/exchange_hub.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr int ROUNDS = 8;

// Starts a program in the hub directory as the leader of a process group of
// its own, so that one kill reaches everything it started.
pid_t startGroup(const ExchangeHub& hub, const std::vector<std::string>& argv,
                 const std::string& input = "/dev/null") {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  std::FILE* in = std::freopen(input.c_str(), "r", stdin);
  std::FILE* out = std::freopen("/dev/null", "w", stdout);
  std::FILE* err = std::freopen("/dev/null", "w", stderr);
  if (in == nullptr || out == nullptr || err == nullptr || chdir(hub.dir.path().c_str()) != 0) {
    _exit(126);
  }
  setenv("PATH", ExchangeHub::hubPath().c_str(), 1);
  setenv("VARNOK_HEADLESS", "1", 1);
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  execv(words[0], words.data());
  _exit(127);
}

// Lets the group run for `delay`, then kills all of it (unless it ended
// first).
void killAfter(pid_t group, std::chrono::milliseconds delay) {
  const auto end = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(group, nullptr, WNOHANG) == group) {
      kill(-group, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-group, SIGKILL);
  waitpid(group, nullptr, 0);
}

// The hidden entries of a directory: the programs' private names (none when
// there is no such directory).
std::vector<std::string> privateEntries(const std::string& directory) {
  std::vector<std::string> names;
  if (!fs::is_directory(directory)) return names;
  for (const std::string& name : bin_testing::entries(directory)) {
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// The id of a process that has ended.
long endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A process that lives until killed: a door on another node, busy.
pid_t otherNode() {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  return child;
}

// What one killed run can leave in a directory: its own private entry (and
// the wrapper's) at most. Anything beyond is what earlier runs failed to
// sweep.
constexpr std::size_t ONE_RUN = 2;

std::vector<std::string> builderDirectories(const ExchangeHub& hub) {
  return {hub.dir.path(), hub.file("TEMP")};
}

TEST(KilledRuns, TheBuilderKilledAgainAndAgainLeavesNothingThatGrows) {
  const std::string reason = bin_testing::missing({"zip", "unzip"}, "zip and unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ExchangeHub clean;
  ASSERT_TRUE(hub.made() && clean.made());
  ASSERT_EQ(clean.ostrel().exitCode, 0);

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The builder's run on the demo hub takes well under a second.
  std::uniform_int_distribution<int> moment(0, 700);
  for (int round = 0; round < ROUNDS; ++round) {
    killAfter(startGroup(hub, {OSTREL_PATH}), std::chrono::milliseconds(moment(random)));
    for (const std::string& directory : builderDirectories(hub)) {
      EXPECT_LE(privateEntries(directory).size(), ONE_RUN)
          << "round " << round << ": " << directory;
    }
  }

  // Another node's door is saving a duplicate table; a killed one's table
  // was left half-saved.
  const pid_t other = otherNode();
  const std::string live = ".2D4F6A8B.CRC." + std::to_string(other) + ".tmp";
  hub.dir.write(live, "another node's table, being saved");
  hub.dir.write(".2D4F6A8B.CRC." + std::to_string(endedProcess()) + ".tmp", "half a table");

  const ProgramRun last = hub.ostrel();
  EXPECT_EQ(last.exitCode, 0) << last.output << last.errors;
  EXPECT_EQ(privateEntries(hub.dir.path()), std::vector<std::string>{live});
  EXPECT_TRUE(privateEntries(hub.file("TEMP")).empty());
  // The same names as a run on a hub nobody killed left.
  fs::remove(hub.file(live));
  EXPECT_EQ(bin_testing::entries(hub.file("TEMP")), bin_testing::entries(clean.file("TEMP")));
  EXPECT_EQ(bin_testing::entries(hub.dir.path()), bin_testing::entries(clean.dir.path()));
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

TEST(KilledRuns, TheDoorKilledAgainAndAgainLeavesNothingThatGrows) {
  const std::string reason = bin_testing::missing({"zip", "unzip"}, "zip and unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  // Nina's reader answers her packet; every call of hers sends the answer.
  const std::string folder = hub.file("LOCAL/" + packetBaseNameOf(NINA_NAME));
  ASSERT_EQ(hub.localCall(NINA_NAME), 0) << hub.doorConsole();
  const QwkPacket packet =
      unpackPacket(folder + "/" + DEMO_PACKET_ID + ".QWK", hub.file("reader/unpacked"));
  ASSERT_TRUE(packet.unpacked);
  const std::string reply = answer(packet).archive;
  ASSERT_FALSE(reply.empty());
  hub.dir.write("typed", NINA_NAME + "\n");
  const std::vector<std::string> directories = {hub.file("WORK1"), folder, hub.dir.path()};

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // A local call with a reply takes a second or two.
  std::uniform_int_distribution<int> moment(0, 1500);
  for (int round = 0; round < ROUNDS; ++round) {
    // A new packet to copy now and then, the last one collected, a reply
    // waiting.
    if (round % 3 == 0) {
      ASSERT_EQ(hub.ostrel().exitCode, 0);
    }
    fs::remove(folder + "/" + DEMO_PACKET_ID + ".QWK");
    hub.dir.write("LOCAL/" + packetBaseNameOf(NINA_NAME) + "/" + DEMO_PACKET_ID + ".REP", reply);
    killAfter(startGroup(hub, {VARNOK_PATH, "VRNK1.CFG", "LOCAL"}, hub.file("typed")),
              std::chrono::milliseconds(moment(random)));
    for (const std::string& directory : directories) {
      EXPECT_LE(privateEntries(directory).size(), ONE_RUN)
          << "round " << round << ": " << directory;
    }
  }

  const pid_t other = otherNode();
  const std::string live = ".2D4F6A8B.CRC." + std::to_string(other) + ".tmp";
  hub.dir.write(live, "another node's table, being saved");
  hub.dir.write(".2D4F6A8B.CRC." + std::to_string(endedProcess()) + ".tmp", "half a table");

  fs::remove(folder + "/" + DEMO_PACKET_ID + ".QWK");
  hub.dir.write("LOCAL/" + packetBaseNameOf(NINA_NAME) + "/" + DEMO_PACKET_ID + ".REP", reply);
  EXPECT_EQ(hub.localCall(NINA_NAME), 0) << hub.doorConsole();
  EXPECT_TRUE(privateEntries(hub.file("WORK1")).empty());
  EXPECT_TRUE(privateEntries(folder).empty());
  EXPECT_EQ(privateEntries(hub.dir.path()), std::vector<std::string>{live});
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

}  // namespace
