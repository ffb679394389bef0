// The whole exchange with a remote caller: hubtool's demo hub, ostrel's
// packets, and varnok answering a call on a serial line (a pseudo-terminal
// whose slave side is the door's port 1). On the far side a scripted caller
// receives its packet with rz, answers from it and sends the reply packet
// with sz; the board then holds exactly the accepted reply. Calling back
// before the next packet is made, the caller still sends replies.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bin/bin_support.h"
#include "support/exchange_hub.h"
#include "support/process_table.h"
#include "support/sysop_terminal.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// MORVAN.SYS for a caller on COM`port` at `speed` on node 1.
std::string remoteMorvanSys(const std::string& name, int port, long speed) {
  std::vector<std::string> lines(19, "");
  lines[1] = name;
  lines[3] = "20";  // security level
  lines[5] = "Y";   // ANSI
  lines[6] = "60";  // minutes left
  lines[10] = "1";  // node
  lines[11] = std::to_string(port);
  lines[12] = std::to_string(speed);
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// The caller's end of the line. The door's port 1 is the slave side of a
// pseudo-terminal; the caller's transfer programs run on a socket whose
// bytes a relay carries to and from the master side, as a modem link
// carries a caller's. (Given the master itself, lrzsz's flush as it ends
// would reach through to the slave and drop its own last bytes there before
// the door's receiver read them, which leaves that receiver waiting for
// them for half a minute.)
class CallerLine {
 public:
  // `pauseMs`: the line carries at most a piece of 4 KB from the door to
  // the caller per pause, a slow modem's pace.
  explicit CallerLine(int pauseMs = 0) : pauseMs_(pauseMs) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, modem_) != 0) return;
    // The relay never blocks: a caller may go on sending after the door has
    // gone, into a line nobody reads any more, and the test must still end.
    for (int fd : {master_, modem_[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    slave_ = ptsname(master_);
    relay_ = std::thread([this] { relay(); });
  }
  ~CallerLine() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    for (int fd : {master_, modem_[0], modem_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  bool ready() const { return !slave_.empty(); }
  // Everything the door sent to the caller so far.
  std::string received() const {
    std::lock_guard<std::mutex> guard(receivedLock_);
    return received_;
  }
  const std::string& slave() const { return slave_; }

  // Starts one of lrzsz's programs in `directory` on the caller's side of
  // the line.
  pid_t start(const std::vector<std::string>& argv, const std::string& directory) const {
    bin_testing::Launch launch;
    launch.argv = argv;
    launch.directory = directory;
    launch.input = launch.output = modem_[1];
    return bin_testing::start(launch);
  }

  // Runs one of lrzsz's programs in `directory` on the caller's side of the
  // line, to its end.
  bin_testing::Result transfer(const std::vector<std::string>& argv,
                               const std::string& directory) const {
    std::FILE* errors = std::tmpfile();
    bin_testing::Launch launch;
    launch.argv = argv;
    launch.directory = directory;
    launch.input = launch.output = modem_[1];
    launch.error = errors != nullptr ? fileno(errors) : -1;
    bin_testing::Result result;
    result.exitCode = bin_testing::finish(bin_testing::start(launch), PROGRAM_SECONDS);
    if (errors != nullptr) result.errors = bin_testing::slurp(errors);
    return result;
  }

  // A reply packet holding `letter` alone, made in `directory` and sent with
  // sz.
  bin_testing::Result sendLetter(const ReplySpec& letter, const TempDir& directory) const {
    ReplyPacket packet(DEMO_PACKET_ID);
    packet.add(letter);
    directory.write(DEMO_PACKET_ID + ".REP",
                    replyArchive({{DEMO_PACKET_ID + ".MSG", packet.msg()}}));
    return transfer({"sz", "-b", DEMO_PACKET_ID + ".REP"}, directory.path());
  }

 private:
  // Copies whatever either side sends to the other until the test ends or
  // the door hangs up (the slave's last close shows as an error on the
  // master). Writes go out whole (the pseudo-terminal and the socket both
  // take a few kilobytes at a time) unless the test ends meanwhile.
  void relay() {
    pollfd ends[2] = {{master_, POLLIN, 0}, {modem_[0], POLLIN, 0}};
    char buffer[4096];
    while (!stop_) {
      if (poll(ends, 2, 20) <= 0) continue;
      for (int from = 0; from < 2; ++from) {
        if ((ends[from].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t got = read(ends[from].fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) return;
        if (from == 0) {
          std::lock_guard<std::mutex> guard(receivedLock_);
          received_.append(buffer, static_cast<std::size_t>(got));
        }
        if (from == 0 && pauseMs_ > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
        }
        const int to = ends[1 - from].fd;
        for (ssize_t done = 0; done < got && !stop_;) {
          ssize_t put = write(to, buffer + done, static_cast<std::size_t>(got - done));
          if (put < 0 && errno != EAGAIN && errno != EINTR) return;
          if (put > 0) {
            done += put;
          } else {
            pollfd room{to, POLLOUT, 0};
            poll(&room, 1, 20);
          }
        }
      }
    }
  }

  int pauseMs_ = 0;
  mutable std::mutex receivedLock_;
  std::string received_;
  int master_ = -1;
  int modem_[2] = {-1, -1};
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

// Why the exchange cannot run here ("" when it can): lrzsz, zip and unzip.
std::string missingPeers() {
  std::string reason = bin_testing::missing({"sz", "rz"}, "lrzsz");
  return reason.empty() ? bin_testing::missing({"zip", "unzip"}, "zip and unzip") : reason;
}

TEST(RemoteExchange, ACallerCollectsItsPacketAndItsAcceptedRepliesArePosted) {
  const std::string reason = missingPeers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  const ProgramRun built = hub.ostrel();
  ASSERT_EQ(built.exitCode, 0) << built.output << built.errors;
  const std::string stored = hub.read(hub.storedPacketName(NINA_NAME));
  ASSERT_FALSE(stored.empty());
  const BoardState before = hub.state();

  CallerLine line;
  ASSERT_TRUE(line.ready());
  hub.dir.write("node1/MORVAN.SYS", remoteMorvanSys(NINA_NAME, 1, 38400));
  // The caller answers at once; the generous wait only guards a slow machine.
  const pid_t door =
      hub.startDoor({"VRNK1.CFG"}, {{"VARNOK_PORT1", line.slave()}, {"VARNOK_REPLY_WAIT", "60"}});

  TempDir caller;
  const bin_testing::Result received = line.transfer({"rz", "-b"}, caller.path());
  ASSERT_EQ(received.exitCode, 0) << received.errors;
  const CallerReplies replies = answerReceived(caller, stored);
  ASSERT_EQ(replies.packetId, DEMO_PACKET_ID);
  ASSERT_FALSE(replies.archive.empty()) << "no letter to the caller in General";
  caller.write(replies.packetId + ".REP", replies.archive);
  const bin_testing::Result sent =
      line.transfer({"sz", "-b", replies.packetId + ".REP"}, caller.path());
  EXPECT_EQ(sent.exitCode, 0) << sent.errors;

  EXPECT_EQ(bin_testing::finish(door, PROGRAM_SECONDS), 0) << hub.doorConsole();
  const std::string console = hub.doorConsole();
  EXPECT_NE(console.find("Importing message into General:"), std::string::npos) << console;
  // The door hung up itself once the transfer was done: no carrier was lost.
  EXPECT_EQ(console.find("Carrier Lost"), std::string::npos) << console;
  EXPECT_NE(console.find("Your security level isn't high enough to import this message into News:"),
            std::string::npos)
      << console;
  // The import went on after the hang-up on the console only, and the call
  // is summed up last.
  const std::string summary = "Call ended: " + DEMO_PACKET_ID + ".QWK sent; ";
  ASSERT_NE(console.find(summary), std::string::npos) << console;
  EXPECT_GT(console.find(summary), console.find("Importing message into General:"));
  EXPECT_NE(console.find(" refused.\n", console.find(summary)), std::string::npos) << console;
  // Delivered: the stored packet is gone; imported whole, the reply packet
  // is neither in the work directory nor kept in the hub.
  EXPECT_FALSE(fs::exists(hub.file(hub.storedPacketName(NINA_NAME))));
  EXPECT_FALSE(fs::exists(hub.file("WORK1/" + replies.packetId + ".REP")));
  EXPECT_FALSE(fs::exists(hub.file(packetBaseNameOf(NINA_NAME) + ".REP")));

  const std::int32_t number = expectOnlyPosted(hub, before, replies.accepted);
  ASSERT_NE(number, 0);

  // The caller calls back with one more letter before the builder has made
  // a new packet: nothing is sent, the reply packet is received and posted.
  const BoardState beforeCallBack = hub.state();
  CallerLine again;
  ASSERT_TRUE(again.ready());
  const pid_t secondDoor =
      hub.startDoor({"VRNK1.CFG"}, {{"VARNOK_PORT1", again.slave()}, {"VARNOK_REPLY_WAIT", "60"}});
  ReplySpec more;
  more.from = "NINA KESTREL";
  more.subject = "one more thing";
  more.lines = {"Written after the call."};
  const bin_testing::Result sentAgain = again.sendLetter(more, caller);
  EXPECT_EQ(sentAgain.exitCode, 0) << sentAgain.errors;
  EXPECT_EQ(bin_testing::finish(secondDoor, PROGRAM_SECONDS), 0) << hub.doorConsole();
  EXPECT_EQ(hub.doorConsole().find("Unsuccessful Transfer"), std::string::npos)
      << hub.doorConsole();
  EXPECT_NE(hub.doorConsole().find("Call ended: no packet was waiting; 1 reply posted, 0 refused."),
            std::string::npos)
      << hub.doorConsole();
  ExpectedPost followUp;
  followUp.from = NINA_NAME;
  followUp.to = "All";
  followUp.subject = "One More Thing";
  followUp.dateTime = more.date + " " + more.time;
  followUp.firstLines = more.lines;
  const std::int32_t next = expectOnlyPosted(hub, beforeCallBack, followUp);
  EXPECT_EQ(next, number + 1);

  expectNotSentBack(hub, DEMO_GENERAL, {number, next});
}

// The sysop watches a remote call at the terminal: while the packet goes out
// the status line shows the transfer's file and bytes; once the door has
// hung up, the import's lines and the call's summary are printed and stay on
// the terminal after the door ends. None of it reaches the caller.
TEST(RemoteExchange, TheSysopsTerminalShowsTheTransferTheImportAndTheSummary) {
  if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  const std::string reason = missingPeers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  const ProgramRun built = hub.ostrel();
  ASSERT_EQ(built.exitCode, 0) << built.output << built.errors;

  // Slow enough for the progress to be seen on a screen read now and then.
  CallerLine line(100);
  ASSERT_TRUE(line.ready());
  hub.dir.write("node1/MORVAN.SYS", remoteMorvanSys(NINA_NAME, 1, 38400));
  const std::string door = "env -u VARNOK_HEADLESS PATH=" + shellQuoted(ExchangeHub::hubPath()) +
                           " VARNOK_PORT1=" + shellQuoted(line.slave()) + " VARNOK_REPLY_WAIT=60 " +
                           shellQuoted(VARNOK_PATH) + " VRNK1.CFG";
  SysopTerminal terminal(hub.dir, door, true);

  TempDir caller;
  std::atomic<bool> received{false};
  bin_testing::Result download;
  std::thread receiver([&] {
    download = line.transfer({"rz", "-b"}, caller.path());
    received = true;
  });
  std::vector<std::string> screens;
  while (!received) screens.push_back(terminal.screen());
  receiver.join();
  ASSERT_EQ(download.exitCode, 0) << download.errors;
  auto seen = [&screens](const std::string& text) {
    return std::any_of(screens.begin(), screens.end(), [&](const std::string& screen) {
      return screen.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(seen("Sending: " + DEMO_PACKET_ID + ".QWK")) << screens.back();
  EXPECT_TRUE(seen("Bytes Sent:")) << screens.back();

  ReplySpec letter;
  letter.from = "NINA KESTREL";
  letter.subject = "seen on the screen";
  letter.lines = {"Hello."};
  const bin_testing::Result upload = line.sendLetter(letter, caller);
  EXPECT_EQ(upload.exitCode, 0) << upload.errors;

  EXPECT_EQ(terminal.exitCode(PROGRAM_SECONDS * 1000), 0) << terminal.screen();
  const std::string summary =
      "Call ended: " + DEMO_PACKET_ID + ".QWK sent; 1 reply posted, 0 refused.";
  ASSERT_TRUE(terminal.waitForScreen(summary)) << terminal.screen();
  const std::string screen = terminal.screen();
  EXPECT_TRUE(hasLine(screen, "Importing message into General:")) << screen;
  EXPECT_TRUE(hasLine(screen, "\u25a0 " + summary)) << screen;

  const std::string toCaller = line.received();
  for (const char* text : {"Sending:", "Bytes Sent", "Importing message", "Call ended"}) {
    EXPECT_EQ(toCaller.find(text), std::string::npos) << text;
  }
}

// The caller's receiver may still hold the packet of an earlier call. The
// door asks it to replace that one; a receiver that skips the new packet all
// the same (rz -p keeps every file it has) has not got it: the packet stays
// in the hub for the next call, the caller and the sysop are told, and the
// caller's reply is posted as in any call.
TEST(RemoteExchange, APacketTheCallersProgramSkipsStaysForTheNextCall) {
  const std::string reason = missingPeers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  struct Case {
    const char* what;
    std::vector<std::string> receiver;
    bool taken;
  };
  const Case cases[] = {
      {"a receiver that replaces its older packet", {"rz", "-b"}, true},
      {"a receiver that keeps its older packet", {"rz", "-b", "-p"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExchangeHub hub;
    ASSERT_TRUE(hub.made());
    const ProgramRun built = hub.ostrel();
    ASSERT_EQ(built.exitCode, 0) << built.output << built.errors;
    const std::string storedName = hub.storedPacketName(NINA_NAME);
    const std::string stored = hub.read(storedName);
    ASSERT_FALSE(stored.empty());
    const BoardState before = hub.state();

    CallerLine line;
    ASSERT_TRUE(line.ready());
    hub.dir.write("node1/MORVAN.SYS", remoteMorvanSys(NINA_NAME, 1, 38400));
    const pid_t door =
        hub.startDoor({"VRNK1.CFG"}, {{"VARNOK_PORT1", line.slave()}, {"VARNOK_REPLY_WAIT", "60"}});
    TempDir caller;
    caller.write(DEMO_PACKET_ID + ".QWK", "the packet of the last call");
    const bin_testing::Result received = line.transfer(c.receiver, caller.path());
    ASSERT_EQ(received.exitCode, 0) << received.errors;
    EXPECT_EQ(caller.read(DEMO_PACKET_ID + ".QWK") == stored, c.taken);
    ReplySpec letter;
    letter.from = "NINA KESTREL";
    letter.subject = "packet or not";
    letter.lines = {"Sent whatever came of the packet."};
    const bin_testing::Result sent = line.sendLetter(letter, caller);
    EXPECT_EQ(sent.exitCode, 0) << sent.errors;
    EXPECT_EQ(bin_testing::finish(door, PROGRAM_SECONDS), 0) << hub.doorConsole();

    const std::string console = hub.doorConsole();
    const std::string summary =
        "Call ended: " + DEMO_PACKET_ID +
        (c.taken ? ".QWK sent; "
                 : ".QWK not sent, kept (the caller's program skipped or refused it); ") +
        "1 reply posted, 0 refused.";
    EXPECT_NE(console.find(summary), std::string::npos) << console;
    EXPECT_EQ(console.find("Unsuccessful Transfer"), std::string::npos) << console;
    EXPECT_EQ(fs::exists(hub.file(storedName)), !c.taken);
    if (!c.taken) {
      EXPECT_TRUE(hub.read(storedName) == stored) << "the kept packet changed";
    }
    const std::string told = "did not take " + DEMO_PACKET_ID + ".QWK";
    EXPECT_EQ(line.received().find(told) != std::string::npos, !c.taken);

    ExpectedPost post;
    post.from = NINA_NAME;
    post.to = "All";
    post.subject = "Packet Or Not";
    post.dateTime = letter.date + " " + letter.time;
    post.firstLines = letter.lines;
    EXPECT_NE(expectOnlyPosted(hub, before, post), 0);
  }
}

// The door's own receiver killed by a signal in the middle of the caller's
// upload (SIGPIPE, as when the line breaks under it): what came of the reply
// packet is neither called received nor imported, and the caller and the
// sysop are told so; the packet that went out whole counts as sent.
TEST(RemoteExchange, AReplyPacketCutShortIsNotImported) {
  const std::string reason = missingPeers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  const ProgramRun built = hub.ostrel();
  ASSERT_EQ(built.exitCode, 0) << built.output << built.errors;
  const BoardState before = hub.state();

  CallerLine line;
  ASSERT_TRUE(line.ready());
  hub.dir.write("node1/MORVAN.SYS", remoteMorvanSys(NINA_NAME, 1, 38400));
  const pid_t door =
      hub.startDoor({"VRNK1.CFG"}, {{"VARNOK_PORT1", line.slave()}, {"VARNOK_REPLY_WAIT", "60"}});
  TempDir caller;
  const bin_testing::Result received = line.transfer({"rz", "-b"}, caller.path());
  ASSERT_EQ(received.exitCode, 0) << received.errors;
  const std::string replyName = DEMO_PACKET_ID + ".REP";
  caller.write(replyName, std::string(30 << 20, 'r'));
  const pid_t sender = line.start({"sz", "-b", replyName}, caller.path());

  // Once a megabyte has come, the door's receiver is killed.
  const std::string work = hub.file("WORK1");
  bool underWay = false;
  for (int i = 0; i < PROGRAM_SECONDS * 100 && !underWay; ++i, usleep(10 * 1000)) {
    for (const auto& entry : fs::directory_iterator(work)) {
      std::error_code error;
      const std::uintmax_t size = fs::file_size(entry.path() / replyName, error);
      underWay = underWay || (!error && size >= (1u << 20));
    }
  }
  ASSERT_TRUE(underWay);
  const std::vector<pid_t> receivers = processesWorkingIn(work, "rz");
  ASSERT_EQ(receivers.size(), 1u);
  kill(receivers[0], SIGPIPE);

  EXPECT_EQ(bin_testing::finish(door, PROGRAM_SECONDS), 0) << hub.doorConsole();
  kill(sender, SIGKILL);
  bin_testing::finish(sender);
  const std::string console = hub.doorConsole();
  EXPECT_NE(console.find("hslink: " + replyName + " arrived incomplete ("), std::string::npos)
      << console;
  EXPECT_EQ(console.find(replyName + " received"), std::string::npos) << console;
  EXPECT_NE(console.find("Call ended: " + DEMO_PACKET_ID +
                         ".QWK sent; the reply packet arrived incomplete, not imported."),
            std::string::npos)
      << console;
  for (const char* never : {"Importing message", "Error unZIPping", "Unsuccessful Transfer"}) {
    EXPECT_EQ(console.find(never), std::string::npos) << never << "\n" << console;
  }
  EXPECT_NE(line.received().find(replyName + " arrived incomplete and was not imported"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(hub.file("WORK1/" + replyName)));
  EXPECT_FALSE(fs::exists(hub.file(hub.storedPacketName(NINA_NAME))));
  const BoardState after = hub.state();
  EXPECT_EQ(after.highMessage, before.highMessage);
  EXPECT_EQ(after.postedCount, before.postedCount);
}

}  // namespace
