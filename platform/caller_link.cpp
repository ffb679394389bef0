#include "platform/caller_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/video.h"

namespace platform {
namespace {

struct SpeedEntry {
  std::int32_t bitsPerSecond;
  speed_t code;
};

constexpr SpeedEntry SPEEDS[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

const SpeedEntry& nearestSpeed(std::int32_t bitsPerSecond) {
  const SpeedEntry* best = &SPEEDS[0];
  for (const SpeedEntry& entry : SPEEDS) {
    auto distance = [&](const SpeedEntry& e) {
      return std::abs(static_cast<long long>(e.bitsPerSecond) - bitsPerSecond);
    };
    if (distance(entry) < distance(*best)) best = &entry;
  }
  return *best;
}

bool descriptorOpen(int fd) {
  return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

// Raw mode for the caller's bytes: no echo, no line editing, no translation
// of CR or LF either way (the output engine decides what goes out), no
// software flow control by the kernel (the driver sees XON and XOFF itself).
// CLOCAL keeps reads and writes working whatever the carrier does, since
// the driver watches DCD itself; HUPCL off keeps DTR raised when the link is
// released around a child program.
void makeRaw(termios& settings) {
  cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

short pollNow(int fd, short events) {
  pollfd entry{fd, events, 0};
  if (poll(&entry, 1, 0) <= 0) return 0;
  return entry.revents;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end
// the door without its clean-ups; the signal is held back for the write and
// a SIGPIPE this write caused is taken off the pending set again. The
// disposition is not changed, so child programs inherit the usual one.
ssize_t writeHoldingSigpipe(int fd, const void* data, std::size_t length) {
  sigset_t pipeSet;
  sigset_t previous;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
  sigset_t pending;
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written = ::write(fd, data, length);
  int error = errno;
  if (written < 0 && error == EPIPE && !wasPending) {
    timespec zero{};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// A hang-up of the controlling terminal sends SIGHUP, whose default action
// would end the door on the spot: no clean-ups, and after a transfer the
// caller's replies would never be posted. The driver sees the hang-up itself
// as a lost carrier, so the signal only has to be survived. A caught signal
// is back at its default in child programs; one already ignored stays so.
void ignoredHangUp(int) {}

void surviveHangUpSignal() {
  struct sigaction current {};
  if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = ignoredHangUp;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
}

std::optional<int> parseDescriptor(const std::string& text) {
  int fd = -1;
  const char* end = text.data() + text.size();
  auto [rest, error] = std::from_chars(text.data(), end, fd);
  if (error != std::errc() || rest != end || text.empty() || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace

// The terminal settings an inherited descriptor had before the link made it
// raw, put back when the link is released.
struct CallerLink::SavedTerminal {
  std::optional<termios> input;
  std::optional<termios> output;
};

std::int32_t nearestLinkSpeed(std::int32_t bitsPerSecond) {
  return nearestSpeed(bitsPerSecond).bitsPerSecond;
}

std::unique_ptr<CallerLink> CallerLink::open(const std::string& name, std::string& reason) {
  std::unique_ptr<CallerLink> link(new CallerLink());
  if (name == "stdio") {
    link->inFd_ = STDIN_FILENO;
    link->outFd_ = STDOUT_FILENO;
    link->standardIo_ = true;
  } else if (name.starts_with("fd:")) {
    std::optional<int> fd = parseDescriptor(name.substr(3));
    if (!fd) {
      reason = "not a descriptor number";
      return nullptr;
    }
    link->inFd_ = link->outFd_ = *fd;
  } else {
    // O_NONBLOCK: opening a modem port must not wait for a carrier; the
    // driver never wants a read or write to wait anyway. O_NOCTTY: the
    // caller's line must never become this process's controlling terminal.
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      reason = std::strerror(errno);
      return nullptr;
    }
    if (!isatty(fd)) {
      ::close(fd);
      reason = "not a terminal";
      return nullptr;
    }
    link->inFd_ = link->outFd_ = fd;
    link->owned_ = true;
  }
  if (!descriptorOpen(link->inFd_) || !descriptorOpen(link->outFd_)) {
    reason = "descriptor not open";
    return nullptr;
  }

  struct stat info {};
  if (fstat(link->outFd_, &info) == 0) {
    link->socket_ = S_ISSOCK(info.st_mode);
    link->pipe_ = S_ISFIFO(info.st_mode);
  }

  link->saved_ = std::make_unique<SavedTerminal>();
  auto makeTerminalRaw = [&](int fd, std::optional<termios>& saved) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return;
    saved = settings;
    makeRaw(settings);
    tcsetattr(fd, TCSANOW, &settings);
  };
  makeTerminalRaw(link->inFd_, link->saved_->input);
  if (link->outFd_ != link->inFd_) makeTerminalRaw(link->outFd_, link->saved_->output);
  if (link->owned_) link->saved_->input.reset();  // nothing to give back to

  int lines = 0;
  link->modemLines_ = ioctl(link->inFd_, TIOCMGET, &lines) == 0;
  link->raiseDtrAndRts();

  // Decided from the descriptors themselves, whatever named them: the
  // console's messages and the sysop's screen must never reach the caller.
  consoleAvoid(link->inFd_);
  consoleAvoid(link->outFd_);
  link->controllingTerminal_ =
      platform::isControllingTerminal(link->inFd_) || platform::isControllingTerminal(link->outFd_);
  if (link->controllingTerminal_) {
    refuseLocalTerminal();
    surviveHangUpSignal();
  }
  return link;
}

CallerLink::CallerLink() = default;

CallerLink::~CallerLink() {
  if (inFd_ < 0) return;
  if (owned_) {
    // RTS drops as the port is released, DTR stays up so the modem holds the
    // call for whoever takes the port next.
    if (modemLines_) {
      int rts = TIOCM_RTS;
      ioctl(inFd_, TIOCMBIC, &rts);
    }
    ::close(inFd_);
    return;
  }
  if (saved_ && saved_->input) tcsetattr(inFd_, TCSANOW, &*saved_->input);
  if (saved_ && saved_->output) tcsetattr(outFd_, TCSANOW, &*saved_->output);
}

void CallerLink::setSpeed(std::int32_t bitsPerSecond) {
  termios settings{};
  if (gone_ || tcgetattr(inFd_, &settings) != 0) return;
  speed_t code = nearestSpeed(bitsPerSecond).code;
  cfsetispeed(&settings, code);
  cfsetospeed(&settings, code);
  tcsetattr(inFd_, TCSANOW, &settings);
}

void CallerLink::setFormat(int dataBits, int parity, int stopBits) {
  if (dataBits < 5 || dataBits > 8 || parity < 0 || parity > 2 || stopBits < 1 || stopBits > 2) {
    return;
  }
  termios settings{};
  if (gone_ || tcgetattr(inFd_, &settings) != 0) return;
  static constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  settings.c_cflag |= SIZES[dataBits - 5];
  if (parity != 0) settings.c_cflag |= PARENB;
  if (parity == 2) settings.c_cflag |= PARODD;
  if (stopBits == 2) settings.c_cflag |= CSTOPB;
  tcsetattr(inFd_, TCSANOW, &settings);
}

void CallerLink::markGone() {
  gone_ = true;
}

std::size_t CallerLink::readRaw(std::uint8_t* buffer, std::size_t capacity) {
  if (gone_ || capacity == 0) return 0;
  short events = pollNow(inFd_, POLLIN);
  if (events == 0) return 0;
  // Hang-up and error are only believed once the bytes the peer sent before
  // leaving have been read: the read below then gives end of file or EIO.
  ssize_t got = ::read(inFd_, buffer, capacity);
  if (got > 0) return static_cast<std::size_t>(got);
  if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) markGone();
  return 0;
}

std::ptrdiff_t CallerLink::writeRaw(const std::uint8_t* data, std::size_t length) {
  if (gone_) return -1;
  short events = pollNow(outFd_, POLLOUT);
  if ((events & POLLOUT) == 0) {
    if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      markGone();
      return -1;
    }
    return 0;
  }
  ssize_t written;
  if (socket_) {
    written = ::send(outFd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  } else if (pipe_) {
    written = writeHoldingSigpipe(outFd_, data, length);
  } else {
    written = ::write(outFd_, data, length);
  }
  if (written >= 0) return written;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  markGone();
  return -1;
}

// ---------------------------------------------------------------------------
// Telnet
// ---------------------------------------------------------------------------

void CallerLink::speakTelnet() {
  if (telnet_) return;
  telnet_ = std::make_unique<TelnetLayer>();
  telnet_->offerOptions();
  sendTelnetOutput();
}

std::optional<WindowSize> CallerLink::windowSize() const {
  return telnet_ ? telnet_->windowSize() : std::nullopt;
}

bool CallerLink::sendTelnetOutput() {
  if (gone_) return false;
  while (!telnet_->pendingOutput().empty()) {
    std::string_view pending = telnet_->pendingOutput();
    std::ptrdiff_t sent =
        writeRaw(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
    if (sent < 0) return false;
    if (sent == 0) break;
    telnet_->consumeOutput(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until some data for the door came of it or nothing more has
// arrived: a read that brought only commands must not look like silence
// while keys wait behind it. Decoding never makes more bytes than it takes,
// so what is handed out fits `capacity`.
std::size_t CallerLink::readTelnet(std::uint8_t* buffer, std::size_t capacity,
                                   TelnetLayer::Reading reading) {
  if (!sendTelnetOutput()) return 0;
  std::string data;
  while (data.empty()) {
    std::size_t got = readRaw(buffer, capacity);
    if (got == 0) break;
    if (!telnet_->receive(buffer, got, reading, data)) {
      // Cut off as a lost carrier would cut the call; the sysop finds why.
      logWrite("Telnet caller cut off as a lost carrier: " + telnet_->brokenReason() + ".\n");
      markGone();
      return 0;
    }
    // Answers to the client's requests go out at once.
    if (!sendTelnetOutput()) return 0;
  }
  std::copy(data.begin(), data.end(), buffer);
  return data.size();
}

// ---------------------------------------------------------------------------
// Reading and writing
// ---------------------------------------------------------------------------

std::size_t CallerLink::readAvailable(std::uint8_t* buffer, std::size_t capacity) {
  if (telnet_) return readTelnet(buffer, capacity, TelnetLayer::Reading::KEYS);
  return readRaw(buffer, capacity);
}

std::ptrdiff_t CallerLink::writeAvailable(const std::uint8_t* data, std::size_t length) {
  if (!telnet_) return writeRaw(data, length);
  // Encoded bytes the kernel would not take yet go first; until they have
  // gone, nothing more is taken, as a full line takes nothing.
  if (!sendTelnetOutput()) return -1;
  if (!telnet_->pendingOutput().empty()) return 0;
  telnet_->send(data, length);
  if (!sendTelnetOutput()) return -1;
  return static_cast<std::ptrdiff_t>(length);
}

void CallerLink::setDtr(bool on) {
  if (!modemLines_ || gone_) return;
  int dtr = TIOCM_DTR;
  ioctl(inFd_, on ? TIOCMBIS : TIOCMBIC, &dtr);
}

void CallerLink::raiseDtrAndRts() {
  if (!modemLines_ || gone_) return;
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(inFd_, TIOCMBIS, &lines);
}

bool CallerLink::clearToSend() {
  if (!modemLines_ || gone_) return true;
  int lines = 0;
  if (ioctl(inFd_, TIOCMGET, &lines) != 0) return true;
  return (lines & TIOCM_CTS) != 0;
}

bool CallerLink::carrier() {
  if (gone_) return false;
  if (modemLines_) {
    int lines = 0;
    return ioctl(inFd_, TIOCMGET, &lines) == 0 && (lines & TIOCM_CAR) != 0;
  }
  constexpr short HUNG_UP = POLLHUP | POLLERR | POLLNVAL;
  if ((pollNow(inFd_, POLLIN) & HUNG_UP) != 0) return false;
  return outFd_ == inFd_ || (pollNow(outFd_, POLLOUT) & HUNG_UP) == 0;
}

void CallerLink::shutDown() {
  if (gone_) return;
  // The client should see the door's last bytes before the connection ends.
  if (telnet_) sendTelnetOutput();
  markGone();
  if (socket_) {
    ::shutdown(outFd_, SHUT_RDWR);
  }
  if (owned_) {
    ::close(inFd_);
    inFd_ = outFd_ = -1;
    return;
  }
  if (saved_ && saved_->input) tcsetattr(inFd_, TCSANOW, &*saved_->input);
  if (saved_ && saved_->output) tcsetattr(outFd_, TCSANOW, &*saved_->output);
  saved_.reset();
  // The descriptor numbers stay taken (the board may count on them, and a
  // later open must not land on 0 or 1), but no longer reach the caller.
  int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) return;
  dup2(nothing, inFd_);
  if (outFd_ != inFd_) dup2(nothing, outFd_);
  ::close(nothing);
  consoleStreamsChanged();
}

// ---------------------------------------------------------------------------
// A child program on the link
// ---------------------------------------------------------------------------

// The link as the far end of a relayed child: a telnet link's bytes pass
// through its telnet layer as a stream, any other link's as they are.
class CallerLink::Relay : public RelayPeer {
 public:
  explicit Relay(CallerLink& link) : link_(link) {}

  int relayInputDescriptor() const override { return link_.inFd_; }
  int relayOutputDescriptor() const override { return link_.outFd_; }
  std::size_t relayReceive(std::uint8_t* buffer, std::size_t capacity) override {
    if (!link_.telnet_) return link_.readRaw(buffer, capacity);
    return link_.readTelnet(buffer, capacity, TelnetLayer::Reading::STREAM);
  }
  void relaySend(const std::uint8_t* data, std::size_t length) override {
    if (link_.telnet_) {
      link_.telnet_->send(data, length);
      link_.sendTelnetOutput();
      return;
    }
    kept_.append(reinterpret_cast<const char*>(data), length);
    relayFlush();
  }
  bool relayFlush() override {
    if (link_.telnet_) {
      return !link_.sendTelnetOutput() || link_.telnet_->pendingOutput().empty();
    }
    while (!kept_.empty()) {
      std::ptrdiff_t sent =
          link_.writeRaw(reinterpret_cast<const std::uint8_t*>(kept_.data()), kept_.size());
      if (sent < 0) kept_.clear();
      if (sent <= 0) break;
      kept_.erase(0, static_cast<std::size_t>(sent));
    }
    return kept_.empty();
  }
  bool relayConnected() override { return !link_.gone_; }

 private:
  CallerLink& link_;
  std::string kept_;
};

int CallerLink::runChildRelayed(const std::string& program,
                                const std::vector<std::string>& arguments,
                                ChildTextReader* errorReader) {
  // The child's complaints are for the sysop, never for the caller.
  int error = CHILD_INHERIT;
  if (sameFile(2, inFd_) || sameFile(2, outFd_)) error = CHILD_NULL;
  // After the call (the de-archiver, say) nobody is on the line.
  if (gone_) return runChild(program, arguments, {CHILD_NULL, CHILD_NULL, error, errorReader});
  Relay relay(*this);
  return platform::runChildRelayed(program, arguments, relay, error, errorReader);
}

}  // namespace platform
