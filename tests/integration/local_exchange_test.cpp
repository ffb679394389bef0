// The whole exchange at the console: the sysop logs on locally, the packet
// lands in the local exchange folder, a reader there answers it, and the
// next call hands the reply packet waiting in the folder to the door.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
