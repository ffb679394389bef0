// The whole exchange with a caller the board hands to the door as its telnet
// connection (DOOR32.SYS, connection type 2): a TCP connection whose far end
// is a terminal program that speaks telnet (tests/support/telnet_caller.h).
// The packet and the reply are stored zips full of 0xFF bytes, which the
// telnet protocol must carry doubled; the caller resizes its window all
// through the transfer. The caller gets its packet byte for byte and its
// reply is posted, whether it agreed binary mode or refused it, and a board
// that hands a raw socket with the same drop file (VARNOK_TELNET=off) gets
// the bytes unchanged, as before.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bin/bin_support.h"
#include "bin/zip_writer.h"
#include "support/exchange_hub.h"
#include "support/process_table.h"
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
  // Imported whole: the reply packet is neither in the work directory nor
  // kept in the hub for another import.
  EXPECT_FALSE(fs::exists(hub.file("WORK1/" + replies.packetId + ".REP")));
  EXPECT_FALSE(fs::exists(hub.file(packetBaseNameOf(NINA_NAME) + ".REP")));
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

// Over a telnet connection as over a line: a caller's receiver that skips
// the packet (it keeps an older one of the same name) has not got it, so the
// packet stays in the hub and the caller is told.
TEST(TelnetExchange, APacketTheCallersProgramSkipsStaysInTheHub) {
  const std::string reason =
      bin_testing::missing({"sz", "rz", "zip", "unzip"}, "lrzsz, zip, unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const std::string storedName = hub.storedPacketName(NINA_NAME);
  const std::string stored = hub.read(storedName);

  TelnetCaller line({});
  ASSERT_TRUE(line.ready());
  configureDoor32(hub, line.doorDescriptor());
  const pid_t door = hub.startDoor({"VRNK1.CFG"}, {{"VARNOK_REPLY_WAIT", "3"}});
  line.doorStarted();
  TempDir caller;
  caller.write(DEMO_PACKET_ID + ".QWK", "the packet of the last call");
  const bin_testing::Result received = line.transfer({"rz", "-b", "-p"}, caller.path());
  EXPECT_EQ(received.exitCode, 0) << received.errors;
  EXPECT_EQ(bin_testing::finish(door, PROGRAM_SECONDS), 0) << hub.doorConsole();
  EXPECT_EQ(caller.read(DEMO_PACKET_ID + ".QWK"), "the packet of the last call");
  EXPECT_TRUE(hub.read(storedName) == stored) << "a packet the caller never took was deleted";
  EXPECT_NE(hub.doorConsole().find("Call ended: " + DEMO_PACKET_ID +
                                   ".QWK not sent, kept (the caller's program skipped or "
                                   "refused it); no reply packet."),
            std::string::npos)
      << hub.doorConsole();
  EXPECT_NE(line.screen().find("did not take " + DEMO_PACKET_ID + ".QWK"), std::string::npos);
}

namespace {

// A TCP connection whose far end the test holds itself: a caller that sends
// what it likes and reads nothing.
struct RawConnection {
  RawConnection() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listener >= 0) close(listener);
      return;
    }
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (caller >= 0) connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd wait{listener, POLLIN, 0};
    if (poll(&wait, 1, 5000) == 1) door = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~RawConnection() {
    for (int fd : {caller, door}) {
      if (fd >= 0) close(fd);
    }
  }
  // Bytes the door has sent and nobody has read, looked at without reading.
  std::size_t waiting() const {
    char buffer[4096];
    ssize_t got = recv(caller, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  int caller = -1;
  int door = -1;  // inherited by the door
};

}  // namespace

// A caller that floods the door with option negotiations for ten seconds and
// reads nothing: the door cuts it off as a lost carrier, with a line in
// VARNOK.LOG, and its resident memory stays small all the while (the
// unanswered answers once piled up at 30 MB a second).
TEST(TelnetExchange, ACallerFloodingNegotiationIsCutOffAndTheDoorStaysSmall) {
  const std::string reason =
      bin_testing::missing({"sz", "rz", "zip", "unzip"}, "lrzsz, zip, unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const std::string storedName = hub.storedPacketName(NINA_NAME);
  const std::string stored = hub.read(storedName);

  RawConnection connection;
  ASSERT_GE(connection.door, 0);
  configureDoor32(hub, connection.door);
  std::vector<std::pair<std::string, std::string>> environment = {{"VARNOK_REPLY_WAIT", "60"}};
#if defined(__SANITIZE_ADDRESS__)
  // The leak check a sanitized program runs as it ends takes some 10 MB of
  // its own, which has nothing to do with the call.
  environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
#endif
  const pid_t door = hub.startDoor({"VRNK1.CFG"}, environment);
  close(connection.door);
  connection.door = -1;
  // The door is up once its opening offers have come.
  for (int i = 0; i < PROGRAM_SECONDS * 100 && connection.waiting() == 0; ++i) usleep(10000);
  ASSERT_GT(connection.waiting(), 0u) << hub.doorConsole();
  const long atStart = statusKilobytes(door, "VmRSS");

  std::mt19937 generator(9);
  std::string flood;
  for (int i = 0; i < 4096; ++i) {
    flood += '\xff';
    flood += static_cast<char>(251 + generator() % 4);  // WILL, WONT, DO, DONT
    flood += static_cast<char>(generator() % 40);       // BINARY to ENVIRON
  }
  long peak = atStart;
  bool cutOff = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end && !cutOff) {
    for (int i = 0; i < 16; ++i) {
      ssize_t put =
          send(connection.caller, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && errno != EAGAIN && errno != EINTR) cutOff = true;
      if (put <= 0) break;
    }
    peak = std::max({peak, statusKilobytes(door, "VmRSS"), statusKilobytes(door, "VmHWM")});
    usleep(5000);
  }
  EXPECT_TRUE(cutOff) << "the door went on taking the flood for ten seconds";
  EXPECT_EQ(bin_testing::finish(door, PROGRAM_SECONDS), 0) << hub.doorConsole();

  // Figures for the record: the door's size before the flood and at most.
  std::printf("door resident: %ld kB before the flood, at most %ld kB\n", atStart, peak);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer makes any program larger; what counts is that the flood
  // adds nothing worth speaking of (a call without one grows by 2 MB or so
  // after the door's first bytes).
  EXPECT_LT(peak - atStart, 8 * 1024);
#else
  EXPECT_LT(peak, 32 * 1024);
#endif
  EXPECT_NE(hub.doorConsole().find("Carrier Lost"), std::string::npos) << hub.doorConsole();
  const std::string log = hub.read("VARNOK.LOG");
  EXPECT_NE(log.find("Telnet caller cut off as a lost carrier: it sent more than 1000 option "
                     "negotiations (a flood)."),
            std::string::npos)
      << log;
  EXPECT_TRUE(hub.read(storedName) == stored) << "a packet the caller never took was deleted";
}
