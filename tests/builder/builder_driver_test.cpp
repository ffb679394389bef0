// The builder's main line in a child process, on a fake clock: what waits
// for the sysop (ten seconds after an account the board does not know) costs
// no time here.
#include "builder/builder_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "builder/packet_build.h"
#include "hub/hub_files.h"
#include "hub/hub_roster.h"
#include "platform/directories.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(BuilderDriver, AnAccountTheBoardDoesNotKnowIsSkippedAfterAPause) {
  TempDir dir;
  hostfixture::HostBoard board;
  long open = board.addConference({"Open", "", 10});
  board.addUser({"Ann Reader", "", 20});
  board.addMessage({open, "Ann Reader", "All", "Hello", "12-01-26 20:15", false, false, 0, {"Hi"}});
  ASSERT_TRUE(board.write(dir.file("board")));
  hub::HubRoster roster;
  roster.setMainDirectory(dir.file("board"));
  roster.setPacketId("TESTHUB");
  roster.setAccountName(0, "Nobody Here");
  ASSERT_TRUE(hostfixture::writeWholeFile(dir.file("VARNOK.DAT"), roster.bytes.data(),
                                          roster.bytes.size()));

  testing_support::ChildExit run = testing_support::runInChild([&] {
    testing_support::FakeClock clock;
    if (!platform::changeDirectory(dir.path())) return;
    int code = builder::runBuilder();
    std::printf("exit %d, slept %llu ms\n", code, static_cast<unsigned long long>(clock.sleptMs()));
    std::fflush(stdout);
    std::exit(code);
  });
  // The run finished without the account's packet: the job sees it in the
  // exit code, and the log names the account at its end.
  EXPECT_EQ(run.exitCode, builder::EXIT_NOT_ALL_STORED);
  EXPECT_NE(run.output.find("Locating user in user file.\nUnable to find user in USERS.DAT!!!!!\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("No packet was stored for:\n  Nobody Here\nexit 3, slept 10000 ms\n"),
            std::string::npos)
      << run.output;
  // Nothing of the unknown account was made; the work directory was cleared.
  const std::string base = hub::packetBaseName("Nobody Here");
  EXPECT_FALSE(fs::exists(dir.file(base + ".QWK")));
  EXPECT_FALSE(fs::exists(dir.file(base + ".CRC")));
  EXPECT_TRUE(fs::is_directory(dir.file("TEMP")));
  EXPECT_FALSE(fs::exists(dir.file("OSTREL.TMP")));
}

// A hub of two accounts with something new for each, and `pkzip` (bin/) on
// PATH.
void writeTwoAccountHub(const TempDir& dir) {
  hostfixture::HostBoard board;
  long open = board.addConference({"Open", "", 10});
  board.addUser({"Ann Reader", "", 20});
  board.addUser({"Bob Member", "", 20});
  board.addMessage({open, "Dan Other", "All", "Hello", "12-01-26 20:15", false, false, 0, {"Hi"}});
  ASSERT_TRUE(board.write(dir.file("board")));
  hub::HubRoster roster;
  roster.setMainDirectory(dir.file("board"));
  roster.setPacketId("TESTHUB");
  roster.setAccountName(0, "Ann Reader");
  roster.setAccountName(1, "Bob Member");
  ASSERT_TRUE(hostfixture::writeWholeFile(dir.file("VARNOK.DAT"), roster.bytes.data(),
                                          roster.bytes.size()));
}

// A scheduled job learns from the exit code whether every account's packet
// was stored, and from the log which were not: a disk too full to store a
// packet is no success.
TEST(BuilderDriver, TheExitCodeTellsWhetherEveryPacketWasStored) {
  struct Case {
    const char* what;
    const char* fullFor;  // whose stored packet cannot be written ("" none)
    int exitCode;
    const char* logEnd;
  } cases[] = {
      {"every packet stored", "", builder::EXIT_BUILT, "exit 0\n"},
      {"Ann's packet on a full disk", "Ann Reader", builder::EXIT_NOT_ALL_STORED,
       "No packet was stored for:\n  Ann Reader\nexit 3\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeTwoAccountHub(dir);
    testing_support::ChildExit run = testing_support::runInChild([&] {
      const char* path = std::getenv("PATH");
      setenv("PATH", (std::string(BIN_DIR) + ":" + (path != nullptr ? path : "/usr/bin")).c_str(),
             1);
      testing_support::FaultyFileSystem disk;
      if (*c.fullFor != '\0') {
        disk.fail(testing_support::FaultyFileSystem::Operation::WRITE,
                  "." + hub::packetBaseName(c.fullFor) + ".QWK.");
      }
      if (!platform::changeDirectory(dir.path())) return;
      int code = builder::runBuilder();
      std::printf("exit %d\n", code);
      std::fflush(stdout);
      std::exit(code);
    });
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
    EXPECT_TRUE(run.output.ends_with(c.logEnd)) << c.what << ": " << run.output;
    EXPECT_EQ(fs::exists(dir.file(hub::packetBaseName("Ann Reader") + ".QWK")), *c.fullFor == '\0')
        << c.what;
    EXPECT_TRUE(fs::exists(dir.file(hub::packetBaseName("Bob Member") + ".QWK"))) << c.what;
  }
}

// The pause over an unknown name is for the sysop to see it: the accounts
// before it are finished first, even while archivers could still run.
TEST(BuilderDriver, TheAccountsBeforeAnUnknownOneAreDoneBeforeItsPause) {
  TempDir dir;
  writeTwoAccountHub(dir);
  hub::HubRoster roster;
  roster.setMainDirectory(dir.file("board"));
  roster.setPacketId("TESTHUB");
  roster.setAccountName(0, "Ann Reader");
  roster.setAccountName(1, "Nobody Here");
  roster.setAccountName(2, "Bob Member");
  ASSERT_TRUE(hostfixture::writeWholeFile(dir.file("VARNOK.DAT"), roster.bytes.data(),
                                          roster.bytes.size()));
  const std::string annsPacket = dir.file(hub::packetBaseName("Ann Reader") + ".QWK");
  testing_support::ChildExit run = testing_support::runInChild([&] {
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(BIN_DIR) + ":" + (path != nullptr ? path : "/usr/bin")).c_str(), 1);
    setenv("OSTREL_JOBS", "3", 1);
    testing_support::FakeClock clock;
    bool storedFirst = false;
    clock.onSleep = [&](int) { storedFirst = fs::exists(annsPacket); };
    if (!platform::changeDirectory(dir.path())) return;
    int code = builder::runBuilder();
    std::printf("exit %d, Ann's packet stored before the pause: %d\n", code, storedFirst ? 1 : 0);
    std::fflush(stdout);
    std::exit(code);
  });
  EXPECT_EQ(run.exitCode, builder::EXIT_NOT_ALL_STORED);
  EXPECT_TRUE(run.output.ends_with("exit 3, Ann's packet stored before the pause: 1\n"))
      << run.output;
  const std::size_t stored = run.output.find("Storing " + hub::packetBaseName("Ann Reader"));
  const std::size_t unknown = run.output.find("Unable to find user in USERS.DAT!!!!!");
  const std::size_t bob = run.output.find("Generating QWK Packet for Bob Member");
  EXPECT_LT(stored, unknown) << run.output;
  EXPECT_LT(unknown, bob) << run.output;
  EXPECT_TRUE(fs::exists(dir.file(hub::packetBaseName("Bob Member") + ".QWK")));
}

}  // namespace
