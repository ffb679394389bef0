// The builder's main line in a child process, on a fake clock: what waits
// for the sysop (ten seconds after an account the board does not know) costs
// no time here.
#include "builder/builder_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "builder/packet_build.h"
#include "hub/hub_files.h"
#include "hub/hub_roster.h"
#include "platform/directories.h"
#include "support/fake_clock.h"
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
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("Locating user in user file.\nUnable to find user in USERS.DAT!!!!!\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("exit 0, slept 10000 ms\n"), std::string::npos) << run.output;
  // Nothing of the unknown account was made; the work directory was cleared.
  const std::string base = hub::packetBaseName("Nobody Here");
  EXPECT_FALSE(fs::exists(dir.file(base + ".QWK")));
  EXPECT_FALSE(fs::exists(dir.file(base + ".CRC")));
  EXPECT_TRUE(fs::is_directory(dir.file("TEMP")));
  EXPECT_FALSE(fs::exists(dir.file("OSTREL.TMP")));
}

}  // namespace
