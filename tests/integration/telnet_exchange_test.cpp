// The whole exchange with a caller the board hands to the door as its telnet
// connection (DOOR32.SYS, connection type 2): a TCP connection whose far end
// is a terminal program that speaks telnet (tests/support/telnet_caller.h).
// The packet and the reply are stored zips full of 0xFF bytes, which the
// telnet protocol must carry doubled; the caller resizes its window all
// through the transfer. The caller gets its packet byte for byte and its
// reply is posted, whether it agreed binary mode or refused it, and a board
// that hands a raw socket with the same drop file (VARNOK_TELNET=off) gets
// the bytes unchanged, as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bin/bin_support.h"
#include "bin/zip_writer.h"
#include "support/exchange_hub.h"
#include "support/telnet_caller.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::string_literals;

// Random bytes with long runs of 0xFF and the pairs a telnet layer or ZMODEM
// could trip over.
std::string noise(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes;
  while (bytes.size() < length) {
    switch (generator() % 8) {
      case 0:
        bytes += std::string(generator() % 600, '\xff');
        break;
      case 1:
        bytes += "\r\n\r\0\xff\r\xff\xff\x18\x11\x13\r"s;
        break;
      default:
        for (int i = 0; i < 500; ++i) bytes += static_cast<char>(generator());
    }
  }
  return bytes;
}

// The door's node 1 as a DOOR32.SYS board configures it: the caller's
// connection is descriptor `handle`, of connection type 2.
void configureDoor32(ExchangeHub& hub, int handle) {
  std::vector<std::string> lines = textLines(hub.read("VRNK1.CFG"));
  lines[0] = "DOOR32";
  std::string config;
  for (const std::string& line : lines) config += line + "\r\n";
  hub.dir.write("VRNK1.CFG", config);
  hub.dir.write("node1/DOOR32.SYS", "2\r\n" + std::to_string(handle) +
                                        "\r\n38400\r\nDemo Board\r\n3\r\n" + NINA_NAME +
                                        "\r\nNina\r\n20\r\n60\r\n1\r\n1\r\n");
}

// A zip of the stored packet's files, stored rather than compressed, and a
// member of noise.
std::string noisyPacket(const ExchangeHub& hub, const std::string& stored) {
  const QwkPacket packet = unpackPacket(stored, hub.file("unpacked"));
  std::vector<bin_testing::ZipMember> members;
  for (const auto& [name, bytes] : packet.files) members.push_back({name, bytes});
  members.push_back({"NOISE.DAT", noise(150000, 7)});
  return bin_testing::zipArchive(members);
}

struct Case {
  const char* what;
  TelnetCaller::Options caller;
  const char* setting;  // VARNOK_TELNET
};

void exchange(const Case& c) {
  SCOPED_TRACE(c.what);
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  const ProgramRun built = hub.ostrel();
  ASSERT_EQ(built.exitCode, 0) << built.output << built.errors;
  const std::string storedName = hub.file(hub.storedPacketName(NINA_NAME));
  const std::string stored = noisyPacket(hub, storedName);
  hub.dir.write(hub.storedPacketName(NINA_NAME), stored);
  const BoardState before = hub.state();

  TelnetCaller line(c.caller);
  ASSERT_TRUE(line.ready());
  configureDoor32(hub, line.doorDescriptor());
  const pid_t door =
      hub.startDoor({"VRNK1.CFG"}, {{"VARNOK_REPLY_WAIT", "60"}, {"VARNOK_TELNET", c.setting}});
  line.doorStarted();
  line.setResizing(true);

  TempDir caller;
  const bin_testing::Result received = line.transfer({"rz", "-b"}, caller.path());
  ASSERT_EQ(received.exitCode, 0) << received.errors;
  CallerReplies replies = answerReceived(caller, stored);
  ASSERT_EQ(replies.packetId, DEMO_PACKET_ID);
  // The reply packet again, with a member of noise beside the messages.
  caller.write("plain.rep", replies.archive);
  const QwkPacket plain = unpackPacket(caller.file("plain.rep"), caller.file("reply"));
  const std::string messages = DEMO_PACKET_ID + ".MSG";
  ASSERT_EQ(plain.files.count(messages), 1u);
  replies.archive = bin_testing::zipArchive(
      {{messages, plain.files.at(messages)}, {"NOISE.DAT", noise(60000, 8)}});
  caller.write(replies.packetId + ".REP", replies.archive);
  const bin_testing::Result sent =
      line.transfer({"sz", "-b", replies.packetId + ".REP"}, caller.path());
  EXPECT_EQ(sent.exitCode, 0) << sent.errors;

  EXPECT_EQ(bin_testing::finish(door, PROGRAM_SECONDS), 0) << hub.doorConsole();
  EXPECT_TRUE(hub.read("WORK1/" + replies.packetId + ".REP") == replies.archive)
      << "the reply did not arrive whole";
  EXPECT_NE(expectOnlyPosted(hub, before, replies.accepted), 0) << hub.doorConsole();
  EXPECT_FALSE(fs::exists(storedName));

  // What the caller's screen showed, and how it came, up to the transfer's
  // first header.
  const std::string raw = line.raw().substr(0, line.raw().find("**\x18"));
  const std::string screen = line.screen().substr(0, line.screen().find("**\x18"));
  EXPECT_NE(screen.find("Please begin bidirectional transfer of\n\r"), std::string::npos)
      << screen.substr(0, 400);
  const std::string offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00";
  if (!c.caller.speakTelnet) {
    EXPECT_TRUE(raw == screen) << "the door spoke telnet on a raw socket";
    EXPECT_EQ(raw.find(offers), std::string::npos);
    return;
  }
  EXPECT_EQ(raw.substr(0, offers.size()), offers) << "the offers come first";
  EXPECT_GE(line.windowReports(), 4) << "no resize during the transfer";
  bool bareCr = false;
  bool crNul = false;
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    if (raw[i] != '\r') continue;
    crNul = crNul || raw[i + 1] == '\0';
    bareCr = bareCr || (raw[i + 1] != '\0' && raw[i + 1] != '\n');
  }
  if (c.caller.refuseBinary) {
    // An NVT client: a CR alone comes as CR NUL, on the screens and in the
    // transfer alike.
    EXPECT_FALSE(bareCr);
    EXPECT_NE(raw.find("Please begin bidirectional transfer of\n\r\0"s), std::string::npos);
  } else {
    EXPECT_FALSE(crNul) << "a NUL after CR in binary mode";
  }
}

TEST(TelnetExchange, ACallerOnTheBoardsTelnetConnectionExchangesPacketsFullOfIac) {
  const std::string reason =
      bin_testing::missing({"sz", "rz", "zip", "unzip"}, "lrzsz, zip, unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  const Case cases[] = {
      {"a client in binary mode", {.refuseBinary = false, .speakTelnet = true}, "auto"},
      {"a client that refuses binary", {.refuseBinary = true, .speakTelnet = true}, ""},
      {"a raw socket with VARNOK_TELNET=off", {.refuseBinary = false, .speakTelnet = false}, "off"},
  };
  for (const Case& c : cases) exchange(c);
}

}  // namespace

TEST(TelnetExchange, ACallerWhoHangsUpDuringTheTransferEndsTheCall) {
  const std::string reason =
      bin_testing::missing({"sz", "rz", "zip", "unzip"}, "lrzsz, zip, unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const std::string storedName = hub.storedPacketName(NINA_NAME);
  const std::string stored = noisyPacket(hub, hub.file(storedName));
  hub.dir.write(storedName, stored);

  pid_t door = -1;
  {
    TelnetCaller line({});
    line.setResizing(true);
    ASSERT_TRUE(line.ready());
    configureDoor32(hub, line.doorDescriptor());
    door = hub.startDoor({"VRNK1.CFG"}, {{"VARNOK_REPLY_WAIT", "60"}});
    line.doorStarted();
    // The caller's receiver is killed once part of the packet has come, and
    // the connection closes with the caller's terminal program.
    TempDir caller;
    const pid_t receiver = line.start({"rz", "-b"}, caller.path());
    for (int i = 0; i < 3000 && line.raw().size() < 50000; ++i) usleep(10000);
    EXPECT_GE(line.raw().size(), 50000u);
    kill(receiver, SIGKILL);
    bin_testing::finish(receiver);
  }
  EXPECT_EQ(bin_testing::finish(door, PROGRAM_SECONDS), 0) << hub.doorConsole();
  EXPECT_NE(hub.doorConsole().find("Carrier Lost"), std::string::npos) << hub.doorConsole();
  // Not delivered: the packet stays for the next call.
  EXPECT_TRUE(hub.read(storedName) == stored);
}
