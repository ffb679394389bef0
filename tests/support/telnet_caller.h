// A caller on a TCP connection to the door, with a terminal program that
// speaks telnet the way the common BBS terminal programs do: it agrees to the
// door's echo, go-ahead suppression and binary mode (or refuses binary, as a
// plain NVT client does), reports its window size, and runs the caller's
// transfer programs (lrzsz) on a socket whose bytes it carries to and from
// the connection. Its telnet handling is written out here, independent of
// the door's: every 0xFF doubled and undone, commands answered, NVT line
// ends where binary was refused. While `resizing`, it reports a new window
// size (and a no-operation) every few kilobytes it carries, as a terminal
// being resized in the middle of a transfer would.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bin/bin_support.h"

namespace testing_support {

class TelnetCaller {
 public:
  struct Options {
    bool refuseBinary = false;  // WONT and DONT BINARY, NVT line ends both ways
    bool speakTelnet = true;    // false: a raw socket caller (minicom through socat)
  };

  explicit TelnetCaller(Options options) : options_(options) {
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
    connection_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection_ >= 0 &&
        connect(connection_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // Inherited by the door: no close-on-exec.
      doorEnd_ = accept(listener, nullptr, nullptr);
    }
    close(listener);
    if (doorEnd_ < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, modem_) != 0) return;
    if (options_.speakTelnet) {
      // What the board's telnet server agreed with the terminal program
      // before the door started, and what the terminal program offers as it
      // connects.
      doorHas_[ECHO] = doorHas_[SGA] = true;
      doorHas_[BINARY] = callerHas_[BINARY] = !options_.refuseBinary;
      callerHas_[NAWS] = true;
      command(WILL, NAWS);
      // A client that does without binary says so at once, so that even the
      // door's first line reaches it as NVT text. (The door never waits for
      // an answer: a refusal that comes later finds some lines sent.)
      if (options_.refuseBinary) {
        command(WONT, BINARY);
        command(DONT, BINARY);
      }
    }
    relay_ = std::thread([this] { relay(); });
  }
  ~TelnetCaller() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    for (int fd : {connection_, doorEnd_, modem_[0], modem_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  bool ready() const { return relay_.joinable(); }
  // The door's end of the connection, as a board hands it down; closed here
  // once the door has it.
  int doorDescriptor() const { return doorEnd_; }
  void doorStarted() {
    if (doorEnd_ >= 0) close(doorEnd_);
    doorEnd_ = -1;
  }
  void setResizing(bool on) { resizing_ = on; }

  // Starts one of lrzsz's programs in `directory` on the caller's side,
  // its standard error going to `errors` (-1: nowhere).
  pid_t start(const std::vector<std::string>& argv, const std::string& directory,
              int errors = -1) const {
    bin_testing::Launch launch;
    launch.argv = argv;
    launch.directory = directory;
    launch.input = launch.output = modem_[1];
    launch.error = errors;
    return bin_testing::start(launch);
  }
  // Runs one to its end.
  bin_testing::Result transfer(const std::vector<std::string>& argv,
                               const std::string& directory) const {
    std::FILE* errors = std::tmpfile();
    bin_testing::Result result;
    result.exitCode =
        bin_testing::finish(start(argv, directory, errors != nullptr ? fileno(errors) : -1), 90);
    if (errors != nullptr) result.errors = bin_testing::slurp(errors);
    return result;
  }

  // Everything the door sent, as it came over the connection, and what the
  // caller's terminal made of it.
  std::string raw() const {
    std::lock_guard<std::mutex> hold(lock_);
    return raw_;
  }
  std::string screen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return screen_;
  }
  int windowReports() const { return reports_; }
  // Commands the door sent: "WILL 1", "DO 0", ...
  std::vector<std::string> doorCommands() const {
    std::lock_guard<std::mutex> hold(lock_);
    return doorCommands_;
  }

 private:
  static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                SE = 240, NOP = 241;
  static constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, NAWS = 31;
  static constexpr std::size_t RESIZE_EVERY = 4096;

  void put(const std::string& bytes) { writeAll(connection_, bytes); }
  void command(std::uint8_t verb, std::uint8_t option) {
    put(std::string{static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)});
  }
  void reportWindow(int width, int height) {
    std::string report{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(NAWS)};
    for (int value : {width >> 8, width & 0xff, height >> 8, height & 0xff}) {
      report += static_cast<char>(value);
      if (value == IAC) report += static_cast<char>(IAC);
    }
    report += {static_cast<char>(IAC), static_cast<char>(SE)};
    put(report);
    ++reports_;
  }

  // The door's request for one of the caller's options, or its offer of one
  // of its own, answered as RFC 1143 asks: a request for what is already
  // agreed gets no answer.
  void answer(std::uint8_t verb, std::uint8_t option) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      const char* names[] = {"WILL", "WONT", "DO", "DONT"};
      doorCommands_.push_back(std::string(names[verb - WILL]) + " " + std::to_string(option));
    }
    const bool doorSide = verb == WILL || verb == WONT;
    const bool asked = verb == WILL || verb == DO;
    bool& has = doorSide ? doorHas_[option] : callerHas_[option];
    const bool binaryOk = option == BINARY && !options_.refuseBinary;
    const bool acceptable =
        doorSide ? binaryOk || option == ECHO || option == SGA : binaryOk || option == NAWS;
    if (asked && !acceptable) {
      command(doorSide ? DONT : WONT, option);
    } else if (asked && !has) {
      has = true;
      command(doorSide ? DO : WILL, option);
    } else if (!asked && has) {
      has = false;
      command(doorSide ? DONT : WONT, option);
    }
    if (verb == DO && option == NAWS) reportWindow(80, 25);
  }

  // Takes the door's bytes apart; returns the data for the caller's side.
  std::string fromDoor(const char* bytes, std::size_t length) {
    std::string data;
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes[i]);
      switch (state_) {
        case State::DATA:
          if (byte == IAC) {
            state_ = State::IAC_SEEN;
          } else if (afterCr_ && byte == 0 && !doorHas_[BINARY]) {
            afterCr_ = false;  // NVT: CR NUL is a CR
          } else {
            afterCr_ = byte == '\r';
            data += static_cast<char>(byte);
          }
          break;
        case State::IAC_SEEN:
          afterCr_ = false;
          if (byte == IAC) {
            data += static_cast<char>(IAC);
            state_ = State::DATA;
          } else if (byte >= WILL && byte <= DONT) {
            verb_ = byte;
            state_ = State::OPTION;
          } else {
            state_ = byte == SB ? State::SUBNEGOTIATION : State::DATA;
          }
          break;
        case State::OPTION:
          answer(verb_, byte);
          state_ = State::DATA;
          break;
        case State::SUBNEGOTIATION:
          if (byte == IAC) state_ = State::SUBNEGOTIATION_IAC;
          break;
        case State::SUBNEGOTIATION_IAC:
          state_ = byte == SE ? State::DATA : State::SUBNEGOTIATION;
          break;
      }
    }
    return data;
  }

  // The caller's bytes for the door: 0xFF doubled; without binary, a CR not
  // followed by LF goes as CR NUL.
  std::string toDoor(const char* bytes, std::size_t length) const {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes[i]);
      out += static_cast<char>(byte);
      if (byte == IAC) out += static_cast<char>(IAC);
      if (byte == '\r' && !callerHas_[BINARY] && (i + 1 == length || bytes[i + 1] != '\n')) {
        out += '\0';
      }
    }
    return out;
  }

  void relay() {
    pollfd ends[2] = {{connection_, POLLIN, 0}, {modem_[0], POLLIN, 0}};
    char buffer[4096];
    std::size_t sinceResize = 0;
    int size = 0;
    while (!stop_) {
      if (poll(ends, 2, 20) <= 0) continue;
      if ((ends[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t got = read(connection_, buffer, sizeof buffer);
        if (got <= 0) return;  // the door hung up
        std::string data = options_.speakTelnet
                               ? fromDoor(buffer, static_cast<std::size_t>(got))
                               : std::string(buffer, static_cast<std::size_t>(got));
        {
          std::lock_guard<std::mutex> hold(lock_);
          raw_.append(buffer, static_cast<std::size_t>(got));
          screen_ += data;
        }
        writeAll(modem_[0], data);
      }
      if ((ends[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t got = read(modem_[0], buffer, sizeof buffer);
        if (got <= 0) continue;
        if (!options_.speakTelnet) {
          put(std::string(buffer, static_cast<std::size_t>(got)));
          continue;
        }
        put(toDoor(buffer, static_cast<std::size_t>(got)));
        sinceResize += static_cast<std::size_t>(got);
        if (resizing_ && sinceResize >= RESIZE_EVERY) {
          sinceResize = 0;
          // Widths around the keys a door might take them for: 78 is "N",
          // 89 "Y", 255 arrives doubled.
          const int widths[] = {78, 89, 255, 132};
          reportWindow(widths[size % 4], 25 + size % 3);
          ++size;
          put(std::string{static_cast<char>(IAC), static_cast<char>(NOP)});
        }
      }
    }
  }

  // Writes go out whole, unless the test ends meanwhile: nobody may be
  // reading the other side any more.
  void writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size() && !stop_;) {
      ssize_t put = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
      } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, 20);
      } else {
        return;
      }
    }
  }

  enum class State { DATA, IAC_SEEN, OPTION, SUBNEGOTIATION, SUBNEGOTIATION_IAC };

  Options options_;
  int connection_ = -1;
  int doorEnd_ = -1;
  int modem_[2] = {-1, -1};
  std::thread relay_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> resizing_{false};
  std::atomic<int> reports_{0};
  mutable std::mutex lock_;
  std::string raw_;
  std::string screen_;
  std::vector<std::string> doorCommands_;
  State state_ = State::DATA;
  std::uint8_t verb_ = 0;
  bool afterCr_ = false;
  // What is agreed: the door's options and the caller's.
  bool doorHas_[256] = {};
  bool callerHas_[256] = {};
};

}  // namespace testing_support
