// The whole exchange at the console: the sysop logs on locally, the packet
// lands in the local exchange folder, a reader there answers it, and the
// next call hands the reply packet waiting in the folder to the door.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bin/bin_support.h"
#include "support/exchange_hub.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(LocalExchange, ThePacketAndTheReplyPassThroughTheExchangeFolder) {
  const std::string reason = bin_testing::missing({"zip", "unzip"}, "zip and unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  // The sysop's reader keeps its packets outside the hub.
  const std::string folder = hub.file("reader/packets");
  const ProgramRun built = hub.ostrel();
  ASSERT_EQ(built.exitCode, 0) << built.output << built.errors;
  const std::string stored = hub.read(hub.storedPacketName(NINA_NAME));
  ASSERT_FALSE(stored.empty());

  // The first call collects the packet; nothing is waiting to be imported.
  BoardState before = hub.state();
  ASSERT_EQ(hub.localCall(NINA_NAME, folder), 0) << hub.doorConsole();
  const std::string collected = folder + "/" + DEMO_PACKET_ID + ".QWK";
  EXPECT_TRUE(readWhole(collected) == stored) << "the packet did not arrive whole";
  EXPECT_FALSE(fs::exists(hub.file(hub.storedPacketName(NINA_NAME))));
  const BoardState untouched = hub.state();
  EXPECT_EQ(untouched.highMessage, before.highMessage);
  EXPECT_EQ(untouched.postedCount, before.postedCount);
  EXPECT_EQ(untouched.callersLog, "");

  // The reader answers, leaving its reply packet in the folder (named in
  // small letters, as some readers do), and the builder runs meanwhile.
  const QwkPacket packet = unpackPacket(collected, hub.file("reader/unpacked"));
  ASSERT_TRUE(packet.unpacked);
  const CallerReplies replies = answer(packet);
  ASSERT_EQ(replies.packetId, DEMO_PACKET_ID);
  ASSERT_FALSE(replies.archive.empty()) << "no letter to the caller in General";
  hub.dir.write("reader/packets/demohub.rep", replies.archive);
  ASSERT_EQ(hub.ostrel().exitCode, 0);

  // The second call takes the reply along with the new packet.
  before = hub.state();
  ASSERT_EQ(hub.localCall(NINA_NAME, folder), 0) << hub.doorConsole();
  EXPECT_FALSE(fs::exists(folder + "/demohub.rep"));
  const std::string console = hub.doorConsole();
  EXPECT_NE(console.find("Importing message into General:"), std::string::npos) << console;
  EXPECT_NE(console.find("Your security level isn't high enough to import this message into News:"),
            std::string::npos)
      << console;
  const std::int32_t number = expectOnlyPosted(hub, before, replies.accepted);
  ASSERT_NE(number, 0);
  expectNotSentBack(hub, DEMO_GENERAL, {number});
}

// Without a folder named by the sysop, each account exchanges through its own
// folder below the hub's LOCAL: one account's packet or reply never meets
// another's, and a packet nobody collected is never replaced (the new one
// waits in the hub).
TEST(LocalExchange, EachAccountHasItsOwnFolderAndAnUncollectedPacketStays) {
  const std::string reason = bin_testing::missing({"zip", "unzip"}, "zip and unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const std::string ninas = "LOCAL/" + packetBaseNameOf(NINA_NAME) + "/";
  const std::string remotes = "LOCAL/" + packetBaseNameOf(REMOTE_HUB_NAME) + "/";
  const std::string ninasFirst = hub.read(hub.storedPacketName(NINA_NAME));
  const std::string remotesFirst = hub.read(hub.storedPacketName(REMOTE_HUB_NAME));
  ASSERT_FALSE(ninasFirst.empty());
  ASSERT_FALSE(remotesFirst.empty());

  // Nina collects her packet; her reader answers it, leaving the packet in
  // the folder.
  ASSERT_EQ(hub.localCall(NINA_NAME), 0) << hub.doorConsole();
  ASSERT_TRUE(hub.read(ninas + DEMO_PACKET_ID + ".QWK") == ninasFirst);
  EXPECT_FALSE(fs::exists(hub.file(hub.storedPacketName(NINA_NAME))));
  const QwkPacket packet =
      unpackPacket(hub.file(ninas + DEMO_PACKET_ID + ".QWK"), hub.file("reader/unpacked"));
  ASSERT_TRUE(packet.unpacked);
  const CallerReplies replies = answer(packet);
  ASSERT_FALSE(replies.archive.empty());
  hub.dir.write(ninas + "demohub.rep", replies.archive);

  // The next account at the console gets its own packet in its own folder
  // and never Nina's reply.
  BoardState before = hub.state();
  ASSERT_EQ(hub.localCall(REMOTE_HUB_NAME), 0) << hub.doorConsole();
  EXPECT_TRUE(hub.read(remotes + DEMO_PACKET_ID + ".QWK") == remotesFirst);
  EXPECT_TRUE(hub.read(ninas + DEMO_PACKET_ID + ".QWK") == ninasFirst);
  EXPECT_TRUE(fs::exists(hub.file(ninas + "demohub.rep")));
  EXPECT_EQ(hub.state().highMessage, before.highMessage);
  EXPECT_EQ(hub.doorConsole().find("Importing"), std::string::npos) << hub.doorConsole();

  // Nina calls again before her reader took the packet away: the new one
  // stays in the hub, the old one in her folder, and her reply is posted.
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const std::string ninasSecond = hub.read(hub.storedPacketName(NINA_NAME));
  ASSERT_FALSE(ninasSecond.empty());
  before = hub.state();
  ASSERT_EQ(hub.localCall(NINA_NAME), 0) << hub.doorConsole();
  const std::string console = hub.doorConsole();
  EXPECT_NE(console.find("\nThe last DEMOHUB.QWK has not been collected: the new one waits in the "
                         "hub.\n"),
            std::string::npos)
      << console;
  EXPECT_TRUE(hub.read(ninas + DEMO_PACKET_ID + ".QWK") == ninasFirst);
  EXPECT_TRUE(hub.read(hub.storedPacketName(NINA_NAME)) == ninasSecond);
  EXPECT_FALSE(fs::exists(hub.file(ninas + "demohub.rep")));
  expectOnlyPosted(hub, before, replies.accepted);

  // Once collected, the waiting packet goes out on the next call.
  fs::remove(hub.file(ninas + DEMO_PACKET_ID + ".QWK"));
  ASSERT_EQ(hub.localCall(NINA_NAME), 0) << hub.doorConsole();
  EXPECT_TRUE(hub.read(ninas + DEMO_PACKET_ID + ".QWK") == ninasSecond);
  EXPECT_FALSE(fs::exists(hub.file(hub.storedPacketName(NINA_NAME))));
  // Nothing but the accounts' folders, and in them nothing of the transfer
  // program's own.
  EXPECT_EQ(
      bin_testing::entries(hub.file("LOCAL")),
      (std::vector<std::string>{packetBaseNameOf(REMOTE_HUB_NAME), packetBaseNameOf(NINA_NAME)}));
  EXPECT_EQ(bin_testing::entries(hub.file(ninas)),
            std::vector<std::string>{DEMO_PACKET_ID + ".QWK"});
}

}  // namespace
