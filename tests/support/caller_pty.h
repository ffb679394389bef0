// A remote call over a pseudo-terminal: the door holds the slave side as its
// port 1, the test plays the caller on the master side and hangs up by
// closing it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/door_state.h"
#include "doorkit/serial_port.h"

namespace testing_support {

class CallerPty {
 public:
  explicit CallerPty(std::int32_t baudRate = 38400) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    setenv("VARNOK_PORT1", ptsname(master_), 1);
    doorkit::callerInfo().baudRate = baudRate;
    doorkit::callerInfo().commPort = 1;
    doorkit::commOpen(1);
    doorkit::commSetLine(baudRate, 8, 0, 1);
  }
  ~CallerPty() {
    doorkit::commClose();
    doorkit::callerInfo().baudRate = 0;
    doorkit::callerInfo().commPort = 0;
    unsetenv("VARNOK_PORT1");
    hangUp();
  }
  CallerPty(const CallerPty&) = delete;
  CallerPty& operator=(const CallerPty&) = delete;

  bool ready() const { return master_ >= 0 && doorkit::commIsOpen(); }
  void hangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // Sends as the caller and waits (up to two seconds) until the door's ring
  // holds something.
  void send(std::string_view bytes) const {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
    for (int i = 0; i < 200 && doorkit::commByteReady() == 0; ++i) usleep(10000);
  }
  // Everything the door has sent so far.
  std::string received() const {
    doorkit::commFlush();  // what the door keeps back goes out first
    std::string bytes;
    pollfd wait{master_, POLLIN, 0};
    while (poll(&wait, 1, 200) > 0 && (wait.revents & POLLIN)) {
      char buffer[512];
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int master_ = -1;
};

}  // namespace testing_support
