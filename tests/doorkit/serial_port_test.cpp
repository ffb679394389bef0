// The link driver over a pseudo-terminal pair: the door holds the slave side
// (by path or as an inherited descriptor), the test plays the caller on the
// master side.
#include "doorkit/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <memory>
#include <utility>
#include <vector>

#include "doorkit/door_state.h"
#include "platform/caller_link.h"
#include "platform/console.h"
#include "platform/video.h"
#include "support/fake_clock.h"
#include "support/subprocess.h"

namespace {

using namespace doorkit;
using testing_support::FakeClock;

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
  }
  ~PseudoTerminal() { closeMaster(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int openSlave() const { return open(slavePath_.c_str(), O_RDWR | O_NOCTTY); }
  void closeMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  void send(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the door sent, waiting up to two seconds for `count` bytes.
  std::string receive(std::size_t count) const {
    std::string got;
    char buffer[256];
    while (got.size() < count) {
      pollfd entry{master_, POLLIN, 0};
      if (poll(&entry, 1, 2000) <= 0 || (entry.revents & POLLIN) == 0) break;
      ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool nothingSentWithin(int milliseconds) const {
    pollfd entry{master_, POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 0;
  }
  // True once every slave descriptor is gone: the caller sees the hang-up.
  bool doorHungUp() const {
    pollfd entry{master_, POLLIN, 0};
    if (poll(&entry, 1, 2000) <= 0) return false;
    char byte;
    return (entry.revents & POLLHUP) != 0 || read(master_, &byte, 1) < 0;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// One call on port 1 over a fresh pseudo-terminal.
class Call {
 public:
  enum class Opened { ByPath, ByDescriptor };
  explicit Call(Opened how) {
    callerInfo().baudRate = 2400;
    callerInfo().commPort = 1;
    if (how == Opened::ByDescriptor) {
      slave_ = pty.openSlave();
      setenv("VARNOK_PORT1", ("fd:" + std::to_string(slave_)).c_str(), 1);
    } else {
      setenv("VARNOK_PORT1", pty.slavePath().c_str(), 1);
    }
    commOpen(1);
  }
  ~Call() {
    commClose();
    if (slave_ >= 0) close(slave_);
    unsetenv("VARNOK_PORT1");
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  int slave() const { return slave_; }
  // Sends as the caller and waits until the bytes are readable on the door's
  // side (only when the test holds the slave too).
  void callerSends(std::string_view bytes) const {
    pty.send(bytes);
    for (int i = 0; i < 200 && slave_ >= 0; ++i) {
      int queued = 0;
      ioctl(slave_, FIONREAD, &queued);
      if (queued >= static_cast<int>(bytes.size())) return;
      usleep(10000);
    }
  }

  PseudoTerminal pty;

 private:
  int slave_ = -1;
};

std::string drainRing() {
  std::string got;
  for (int byte; (byte = commGetByte()) != -1;) got += static_cast<char>(byte);
  return got;
}

std::string pattern(std::size_t length, int seed) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    char c = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 250);
    text += c == XON || c == XOFF ? 'x' : c;
  }
  return text;
}

TEST(CallerLink, BytesTravelBothWaysUntranslated) {
  for (Call::Opened how : {Call::Opened::ByPath, Call::Opened::ByDescriptor}) {
    Call call(how);
    ASSERT_TRUE(commIsOpen());
    const std::string out("A\nB\r\xff\0C", 7);
    for (char c : out) commPutByte(static_cast<std::uint8_t>(c));
    commFlush();
    EXPECT_EQ(call.pty.receive(out.size()), out);

    call.pty.send("x\ny\r\xfe");
    std::string in;
    for (int i = 0; i < 200 && in.size() < 5; ++i) {
      in += drainRing();
      usleep(5000);
    }
    EXPECT_EQ(in, "x\ny\r\xfe");
    EXPECT_EQ(commGetByte(), -1);
    EXPECT_EQ(commByteReady(), 0);
  }
}

// The kernel's count of this process's write calls so far.
long writeCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

// Output goes to the caller in runs, not a system call per byte: kept until
// the door looks at the caller (a prompt), a run is full, or the first kept
// byte has waited a few milliseconds.
TEST(CallerLink, OutputGoesInRunsAndBeforeEveryLookAtTheCaller) {
  Call call(Call::Opened::ByDescriptor);
  const std::string screen = pattern(3000, 5);
  const long before = writeCalls();
  for (char c : screen) commPutByte(static_cast<std::uint8_t>(c));
  EXPECT_EQ(commByteReady(), 0);  // a prompt's look: what was kept goes out
  const long calls = writeCalls() - before;
  EXPECT_EQ(call.pty.receive(screen.size()), screen);
  if (before >= 0) {
    // Runs of up to 1 KB, and one more run for every 5 ms the loop is kept
    // from the processor on a busy machine: far from a call per byte.
    EXPECT_LE(calls, 60) << "write calls for 3000 bytes";
  }

  // A byte kept while the door does something else goes out with the next
  // once a few milliseconds have passed, without any look at the caller.
  commPutByte('a');
  usleep(20 * 1000);
  commPutByte('b');
  EXPECT_EQ(call.pty.receive(2), "ab");
}

TEST(CallerLink, ReceiveRingKeepsFlowControlOutWrapsAndLosesNothingWhenFull) {
  Call call(Call::Opened::ByDescriptor);
  call.callerSends(
      "a\x13"
      "b\x11"
      "c");
  EXPECT_EQ(drainRing(), "abc");

  // 3 + 1000 + 100 bytes carry the indices past 1023 and back from 0.
  std::string first = pattern(1000, 1);
  call.callerSends(first);
  EXPECT_EQ(drainRing(), first);
  std::string second = pattern(100, 2);
  call.callerSends(second);
  EXPECT_EQ(drainRing(), second);

  // Unread bytes are never overwritten, and what does not fit the ring
  // waits in the kernel until there is room.
  std::string flood = pattern(1100, 3);
  call.callerSends(flood);
  EXPECT_EQ(commByteReady(), 1);
  EXPECT_EQ(drainRing(), flood);
  call.callerSends("z");
  EXPECT_EQ(drainRing(), "z");
}

TEST(CallerLink, LongPasteArrivesWholeAndInOrder) {
  Call call(Call::Opened::ByPath);
  const std::string paste = pattern(5000, 4);
  call.pty.send(paste);
  std::string got;
  for (int i = 0; i < 400 && got.size() < paste.size(); ++i) {
    got += drainRing();
    usleep(5000);
  }
  EXPECT_EQ(got.size(), paste.size());
  EXPECT_EQ(got, paste);
}

TEST(CallerLink, XoffHoldsOutputUntilXonAnotherByteOrHangUp) {
  struct Case {
    const char* release;  // nullptr: the caller hangs up
    const char* ringAfter;
  } cases[] = {{"\x11", ""}, {"z", "z"}, {nullptr, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release != nullptr ? c.release : "hang-up");
    Call call(Call::Opened::ByDescriptor);
    FakeClock clock;
    call.callerSends("\x13");
    clock.onSleep = [&](int sleeps) {
      if (sleeps == 3) {
        EXPECT_TRUE(call.pty.nothingSentWithin(30));
        if (c.release != nullptr) {
          call.callerSends(c.release);
        } else {
          call.pty.closeMaster();
        }
      } else if (sleeps == 1000) {
        ADD_FAILURE() << "still held";
        call.pty.closeMaster();
      }
    };
    commPutByte('A');
    commFlush();
    EXPECT_EQ(clock.sleeps(), 3);
    if (c.release != nullptr) {
      EXPECT_EQ(call.pty.receive(1), "A");
    }
    EXPECT_EQ(drainRing(), c.ringAfter);
    clock.onSleep = nullptr;
  }
}

TEST(CallerLink, CarrierLastsUntilTheCallerHangsUp) {
  for (Call::Opened how : {Call::Opened::ByPath, Call::Opened::ByDescriptor}) {
    Call call(how);
    EXPECT_EQ(commCarrier(), 1);
    call.pty.closeMaster();
    EXPECT_EQ(commCarrier(), 0);
    commPutByte('A');  // dropped, and no wait for a caller who is gone
    commFlush();
  }
}

TEST(CallerLink, HangUpEndsALinkWithoutModemLinesOnlyInARemoteCall) {
  for (Call::Opened how : {Call::Opened::ByPath, Call::Opened::ByDescriptor}) {
    Call call(how);
    FakeClock clock;
    callerInfo().baudRate = 0;
    commHangUp();
    EXPECT_EQ(commCarrier(), 1);

    callerInfo().baudRate = 2400;
    commHangUp();
    // The inherited descriptor was the door's only hold on the line.
    EXPECT_TRUE(call.pty.doorHungUp());
    EXPECT_EQ(commCarrier(), 0);
    EXPECT_TRUE(commIsOpen());
    EXPECT_EQ(clock.sleptMs(), 0u);
    if (how == Call::Opened::ByDescriptor) {
      EXPECT_NE(fcntl(call.slave(), F_GETFD), -1);  // the number stays taken
    }
  }
}

// A modem on a serial port as the driver sees it: modem lines the test sets,
// DTR changes noted with the time they happened, sent bytes kept.
class FakeModem : public platform::CallerLink {
 public:
  explicit FakeModem(const FakeClock& clock) : clock_(clock) {}

  bool isStandardIo() const override { return false; }
  bool hasModemLines() const override { return true; }
  void setSpeed(std::int32_t) override {}
  void setFormat(int, int, int) override {}
  std::size_t readAvailable(std::uint8_t*, std::size_t) override { return 0; }
  std::ptrdiff_t writeAvailable(const std::uint8_t* data, std::size_t length) override {
    sent.append(reinterpret_cast<const char*>(data), length);
    if (obeysAth0 && sent.ends_with("ATH0\r")) dcd = false;
    return static_cast<std::ptrdiff_t>(length);
  }
  void setDtr(bool on) override {
    dtrChanges.push_back({on, clock_.sleptMs()});
    if (!on && obeysDtr) dcd = false;
  }
  void raiseDtrAndRts() override {}
  bool clearToSend() override { return cts; }
  bool carrier() override { return dcd; }
  void shutDown() override { ADD_FAILURE() << "a modem is hung up with DTR"; }

  struct DtrChange {
    bool on;
    std::uint64_t atMs;
  };
  bool dcd = true;
  bool cts = true;
  bool obeysDtr = true;
  bool obeysAth0 = true;
  std::string sent;
  std::vector<DtrChange> dtrChanges;

 private:
  const FakeClock& clock_;
};

struct ModemCall {
  explicit ModemCall(FakeClock& clock) {
    callerInfo().baudRate = 2400;
    auto owned = std::make_unique<FakeModem>(clock);
    modem = owned.get();
    commOpenLink(std::move(owned));
  }
  ~ModemCall() { commClose(); }
  FakeModem* modem;
};

TEST(CallerLink, HangUpDropsDtrThenSendsTheModemItsCommand) {
  {
    FakeClock clock;
    ModemCall call(clock);
    EXPECT_FALSE(commCallOver());
    commHangUp();  // the modem drops the carrier with DTR
    ASSERT_EQ(call.modem->dtrChanges.size(), 2u);
    EXPECT_FALSE(call.modem->dtrChanges[0].on);
    EXPECT_TRUE(call.modem->dtrChanges[1].on);
    EXPECT_LE(clock.sleptMs(), 10u);
    EXPECT_EQ(call.modem->sent, "");
    // The port stays the door's, but the call is over: nothing more goes
    // out, whoever the modem connects next.
    EXPECT_TRUE(commHungUp());
    EXPECT_TRUE(commCallOver());
    commSendRaw("Upload Successful!");
    EXPECT_EQ(call.modem->sent, "");
  }
  {
    FakeClock clock;
    ModemCall call(clock);
    call.modem->obeysDtr = false;
    commHangUp();
    ASSERT_EQ(call.modem->dtrChanges.size(), 2u);
    EXPECT_NEAR(static_cast<double>(call.modem->dtrChanges[1].atMs), 10000.0, 60.0);
    EXPECT_EQ(call.modem->sent, "+++ATH0\r");
    EXPECT_NEAR(static_cast<double>(clock.sleptMs()), 13400.0, 60.0);
  }
  {
    FakeClock clock;
    ModemCall call(clock);
    call.modem->obeysDtr = call.modem->obeysAth0 = false;
    commHangUp();  // gives up after a second ten seconds
    EXPECT_EQ(call.modem->sent, "+++ATH0\r");
    EXPECT_NEAR(static_cast<double>(clock.sleptMs()), 23400.0, 120.0);
    EXPECT_EQ(commCarrier(), 1);
  }
  {
    FakeClock clock;
    ModemCall call(clock);
    call.modem->dcd = false;
    commHangUp();  // carrier already gone: DTR is not touched
    EXPECT_TRUE(call.modem->dtrChanges.empty());
    // The caller's doing, not the door's; over all the same.
    EXPECT_FALSE(commHungUp());
    EXPECT_TRUE(commCallOver());
    commPutByte('A');
    commFlush();
    EXPECT_EQ(call.modem->sent, "");
  }
}

TEST(CallerLink, WithheldCtsDropsAByteAfterItsBudget) {
  FakeClock clock;
  ModemCall call(clock);
  call.modem->cts = false;
  commPutByte('A');
  commFlush();
  EXPECT_EQ(call.modem->sent, "");
  // 2160 ticks of 18.2 a second.
  EXPECT_NEAR(static_cast<double>(clock.sleptMs()), 2160 / platform::TICKS_PER_SECOND * 1000, 20.0);

  std::uint64_t before = clock.sleptMs();
  int sleepsBefore = clock.sleeps();
  clock.onSleep = [&](int sleeps) { call.modem->cts = sleeps >= sleepsBefore + 50; };
  commPutByte('B');  // a fresh budget: CTS comes back in time
  commFlush();
  EXPECT_EQ(call.modem->sent, "B");
  EXPECT_NEAR(static_cast<double>(clock.sleptMs() - before), 500.0, 20.0);
  clock.onSleep = nullptr;
}

TEST(CallerLink, ReleasingClosesOnlyWhatTheDoorOpened) {
  {
    Call call(Call::Opened::ByDescriptor);
    commClose();
    EXPECT_FALSE(commIsOpen());
    ASSERT_NE(fcntl(call.slave(), F_GETFD), -1);
    ASSERT_EQ(write(call.slave(), "k", 1), 1);
    EXPECT_EQ(call.pty.receive(1), "k");
  }
  {
    Call call(Call::Opened::ByPath);
    commClose();
    EXPECT_TRUE(call.pty.doorHungUp());
  }
}

TEST(CallerLink, LineSettingsReachTheTerminal) {
  Call call(Call::Opened::ByDescriptor);
  auto settings = [&] {
    termios t{};
    tcgetattr(call.slave(), &t);
    return t;
  };
  commSetLine(28800, 8, 0, 1);
  termios t = settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));

  // A pseudo-terminal keeps 8 bits without parity whatever it is told, so
  // the format shows in the stop bits and the parity sense.
  commSetLine(0, 7, 2, 2);  // speed 0 keeps the speed
  t = settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));

  commSetFormat(9, 0, 1);  // out of range: nothing changes
  commSetFormat(8, 3, 1);
  commSetFormat(8, 0, 3);
  EXPECT_EQ(settings().c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
  commSetFormat(8, 0, 1);
  EXPECT_EQ(settings().c_cflag & (PARODD | CSTOPB), 0u);

  struct {
    std::int32_t asked, chosen;
  } speeds[] = {{2400, 2400},   {14400, 9600}, {33600, 38400},
                {76800, 57600}, {1, 50},       {9999999, 921600}};
  for (auto s : speeds) {
    EXPECT_EQ(platform::nearestLinkSpeed(s.asked), s.chosen) << s.asked;
  }
}

TEST(CallerLink, ModemStringPausesAndControlCodes) {
  Call call(Call::Opened::ByDescriptor);
  FakeClock clock;
  commSendModemString("~~~+++~~~ATH0^M");
  EXPECT_EQ(call.pty.receive(8), "+++ATH0\r");
  EXPECT_EQ(clock.sleptMs(), 6u * 500 + 8u * 50);
  EXPECT_EQ(clock.sleeps(), 14);

  commSendModemString("A^");  // a trailing caret sends nothing but still paces
  EXPECT_EQ(call.pty.receive(1), "A");
  EXPECT_EQ(clock.sleptMs(), 3400u + 100);

  callerInfo().baudRate = 0;  // a local call: nothing at all
  commSendModemString("~AT^M");
  EXPECT_TRUE(call.pty.nothingSentWithin(50));
  EXPECT_EQ(clock.sleptMs(), 3500u);
}

TEST(CallerLink, PortOutsideOneToFourOpensNothing) {
  setenv("VARNOK_PORT5", "/dev/null", 1);
  for (int port : {0, 5, -1}) {
    commOpen(port);
    EXPECT_FALSE(commIsOpen()) << port;
  }
  unsetenv("VARNOK_PORT5");
  commPutByte('A');
  commFlush();
  EXPECT_EQ(commGetByte(), -1);
  EXPECT_EQ(commCarrier(), 0);
}

TEST(CallerLink, LinkThatCannotBeOpenedEndsTheProgram) {
  for (const char* name : {"/nonexistent/ttyS9", "/dev/null", "fd:987", "fd:x"}) {
    auto result = testing_support::runInChild([&] {
      setenv("LC_ALL", "C", 1);  // the message's bytes as written
      setenv("VARNOK_PORT2", name, 1);
      commOpen(2);
    });
    EXPECT_EQ(result.exitCode, 1) << name;
    EXPECT_EQ(result.output, std::string("\xfe ERROR: Unable to open port ") + name + "!\a\a\n");
  }
}

TEST(CallerLink, StandardIoCarriesTheCallAndMovesTheConsole) {
  auto result = testing_support::runInChild([] {
    int fromCaller[2];
    if (pipe(fromCaller) != 0) _exit(3);
    if (write(fromCaller[1], "hi", 2) != 2) _exit(3);
    dup2(fromCaller[0], STDIN_FILENO);
    setenv("VARNOK_PORT1", "stdio", 1);
    commOpen(1);
    commPutByte('!');
    commFlush();
    close(fromCaller[1]);  // the caller hangs up after sending
    // A note for the sysop goes to standard error, not to the caller.
    std::FILE* noted = std::tmpfile();
    if (noted == nullptr) _exit(3);
    dup2(fileno(noted), STDERR_FILENO);
    platform::consoleWrite("note");
    char seen[8] = {};
    bool toStandardError =
        pread(fileno(noted), seen, sizeof seen, 0) == 4 && std::string_view(seen) == "note";
    bool ok = toStandardError && commGetByte() == 'h' && commGetByte() == 'i' &&
              commGetByte() == -1 && commCarrier() == 0;
    commClose();
    _exit(ok ? 0 : 4);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "!");
}

// A board that runs the door on the caller's pseudo-terminal makes it the
// door's controlling terminal. However the link names it, the door must
// recognise it from the descriptors it opened, and then never draw on it.
TEST(CallerLink, ControllingTerminalIsRecognisedWhateverNamesIt) {
  auto result = testing_support::runInChild([] {
    const int report = dup(STDOUT_FILENO);
    auto newPty = [](std::string& path) {
      int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(3);
      path = ptsname(master);
      return master;
    };
    setsid();
    std::string path;
    std::string otherPath;
    const int master = newPty(path);
    newPty(otherPath);
    const int slave = open(path.c_str(), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(4);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERM", "xterm", 1);
    unsetenv("VARNOK_HEADLESS");
    // As the door starts: the screen is set up before the link is known.
    platform::openLocalTerminal();

    const std::pair<const char*, std::string> names[] = {
        {"stdio", "stdio"},    {"inherited", "fd:" + std::to_string(slave)}, {"path", path},
        {"alias", "/dev/tty"}, {"master", "fd:" + std::to_string(master)},   {"other", otherPath},
    };
    std::string seen;
    for (const auto& [what, name] : names) {
      std::string reason;
      auto link = platform::CallerLink::open(name, reason);
      seen += std::string(what) + "=" +
              (link ? std::to_string(link->sharesControllingTerminal()) : reason) + " ";
    }
    platform::renderLocalScreen();
    platform::localKeyPending();
    platform::localBell();
    pollfd drawn{master, POLLIN, 0};
    seen += "drawn=" + std::to_string(poll(&drawn, 1, 100));
    if (write(report, seen.data(), seen.size()) < 0) _exit(5);
    _exit(0);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "stdio=1 inherited=1 path=1 alias=1 master=0 other=0 drawn=0");
}

TEST(CallerLink, VarnokTelnetDecidesWhichLinksSpeakTelnet) {
  enum class Kind { SOCKET, PTY };
  struct Case {
    const char* setting;  // nullptr: unset
    Kind kind;
    bool namedTelnet;  // DOOR32.SYS connection type 2
    bool telnet;
  };
  const Case cases[] = {
      {nullptr, Kind::SOCKET, true, true}, {"auto", Kind::SOCKET, false, false},
      {"auto", Kind::PTY, true, false},    {"on", Kind::SOCKET, false, true},
      {"on", Kind::PTY, true, false},      {"off", Kind::SOCKET, true, false},
      {"maybe", Kind::SOCKET, true, true}, {"maybe", Kind::SOCKET, false, false},
  };
  const std::string offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd";
  for (const Case& c : cases) {
    const std::string what = std::string(c.setting != nullptr ? c.setting : "unset") +
                             (c.kind == Kind::SOCKET ? " socket" : " pty") +
                             (c.namedTelnet ? " type 2" : "");
    if (c.setting != nullptr) {
      setenv("VARNOK_TELNET", c.setting, 1);
    } else {
      unsetenv("VARNOK_TELNET");
    }
    int caller = -1;
    int door = -1;
    PseudoTerminal pty;
    if (c.kind == Kind::SOCKET) {
      int ends[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
      caller = ends[0];
      door = ends[1];
    } else {
      door = pty.openSlave();
    }
    setenv("VARNOK_PORT1", ("fd:" + std::to_string(door)).c_str(), 1);
    callerInfo().baudRate = 38400;
    callerInfo().commPort = 1;
    callerInfo().telnetLink = c.namedTelnet;
    commOpen(1);
    EXPECT_EQ(commSpeaksTelnet(), c.telnet) << what;
    // The offers go out at once, before the door has anything to show.
    std::string sent;
    if (c.kind == Kind::PTY) {
      sent = c.telnet ? pty.receive(offers.size()) : "";
      if (!c.telnet) {
        EXPECT_TRUE(pty.nothingSentWithin(0)) << what;
      }
    } else {
      char bytes[16] = {};
      pollfd wait{caller, POLLIN, 0};
      ssize_t got = poll(&wait, 1, c.telnet ? 2000 : 0) > 0 ? read(caller, bytes, sizeof bytes) : 0;
      sent.assign(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      close(caller);
    }
    EXPECT_EQ(sent.starts_with(offers), c.telnet) << what;
    commClose();
    close(door);
  }
  callerInfo() = CallerInfo{};
  unsetenv("VARNOK_TELNET");
  unsetenv("VARNOK_PORT1");
}

}  // namespace
