// The caller's link driver. Received bytes land in a 1024-byte ring the way
// a receive interrupt would put them there: XOFF and XON only switch the
// flow-control flag, every other byte is stored. With no interrupts on Linux
// the ring is filled from the link whenever the driver is asked for input or
// is waiting to send, so the flag is as fresh as the bytes that arrived.
#include "doorkit/serial_port.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "doorkit/door_state.h"
#include "platform/caller_link.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/video.h"

namespace doorkit {
namespace {

// How long each round of a wait (CTS, a full output queue, XOFF, carrier)
// sleeps before looking again.
constexpr std::uint32_t POLL_PAUSE_MS = 10;
// Ten seconds of timer ticks: how long a hang-up waits for the carrier.
constexpr int HANG_UP_WAIT_TICKS = 182;
// Output to the caller is kept and handed to the kernel in runs: a byte per
// system call costs a segment per byte on a socket and a system call per
// character everywhere. A run goes out when it is this long, when its first
// byte has waited SEND_DELAY, and before anything waits on the caller.
constexpr std::size_t SEND_RUN = 4096;
// Between looks at flow control (XOFF, CTS) while a run goes out.
constexpr std::size_t SEND_SLICE = 1024;
constexpr std::chrono::milliseconds SEND_DELAY{5};
// The ring is filled again only once it is at least this empty, so a long
// paste is read in blocks rather than a byte for each byte taken out.
constexpr int REFILL_ROOM = RECEIVE_RING_SIZE / 2;

struct Driver {
  std::unique_ptr<platform::CallerLink> link;
  std::array<std::uint8_t, RECEIVE_RING_SIZE> ring{};
  int head = 0;  // next slot a received byte goes to
  int tail = 0;  // next byte handed out
  bool xoff = false;
  // Set by the door's own hang-up of a caller who was still there; the
  // carrier is then gone by design.
  bool hungUp = false;
  // Set by every hang-up of a remote call, the caller there or not: nothing
  // more goes to the link, whatever the link is.
  bool over = false;
  // Output not yet handed to the link, and when its first byte was kept.
  std::string pending;
  std::chrono::steady_clock::time_point pendingSince;
};

Driver& driver() {
  static Driver instance;
  return instance;
}

int ringRoom() {
  const Driver& d = driver();
  return (d.tail - d.head - 1 + RECEIVE_RING_SIZE) % RECEIVE_RING_SIZE;
}

void receiveByte(std::uint8_t byte) {
  Driver& d = driver();
  if (byte == XOFF) {
    d.xoff = true;
    return;
  }
  d.xoff = false;
  if (byte == XON) return;
  d.ring[static_cast<std::size_t>(d.head)] = byte;
  d.head = (d.head + 1) % RECEIVE_RING_SIZE;
}

// Takes what has arrived, but only as much as the ring has room for: the
// rest waits in the kernel, which holds far more than a UART did, so a long
// paste arrives whole. XON and XOFF take no room, so a read never brings
// more than fits. An XOFF that arrives behind a full ring is seen once the
// door reads again; one that has been seen always leaves room for the byte
// that ends the hold, so a held send can never wait on a full ring. A ring
// more than half full is not topped up: the door reads what it holds first,
// and the next read brings a block, not the one byte a key taken out left
// room for.
void fillRing() {
  Driver& d = driver();
  if (!d.link || ringRoom() < REFILL_ROOM) return;
  std::array<std::uint8_t, RECEIVE_RING_SIZE> chunk;
  for (std::size_t room; (room = static_cast<std::size_t>(ringRoom())) > 0;) {
    std::size_t got = d.link->readAvailable(chunk.data(), room);
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) receiveByte(chunk[i]);
  }
}

// The door is about to wait on the line: what the caller has been sent so
// far is shown on the local screen first.
void showBeforeWaiting() {
  platform::renderLocalScreen();
}

bool carrierPresent() {
  Driver& d = driver();
  if (!d.link) return false;
  fillRing();
  return d.link->carrier();
}

// Counts timer ticks as they go by: the BIOS-tick budgets of the DOS driver,
// measured on the installed clock so tests need not wait.
class TickBudget {
 public:
  explicit TickBudget(int ticks) : remaining_(ticks), noted_(platform::clock().ticks()) {}
  // False once the budget is used up.
  bool left() {
    std::uint32_t now = platform::clock().ticks();
    if (now != noted_) {
      noted_ = now;
      --remaining_;
    }
    return remaining_ > 0;
  }

 private:
  int remaining_;
  std::uint32_t noted_;
};

void waitForCarrierLoss() {
  TickBudget budget(HANG_UP_WAIT_TICKS);
  while (carrierPresent() && budget.left()) platform::clock().sleepMs(POLL_PAUSE_MS);
}

}  // namespace

std::string configuredLinkName(int port) {
  std::string variable = "VARNOK_PORT" + std::to_string(port);
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') return value;
  return "/dev/ttyS" + std::to_string(port - 1);
}

TelnetSetting telnetSetting() {
  const char* value = std::getenv("VARNOK_TELNET");
  const std::string setting = value != nullptr ? value : "";
  if (setting == "on") return TelnetSetting::ON;
  if (setting == "off") return TelnetSetting::OFF;
  return TelnetSetting::AUTO;
}

bool linkSpeaksTelnet(TelnetSetting setting, bool isSocket, bool namedTelnet) {
  switch (setting) {
    case TelnetSetting::ON:
      return isSocket;
    case TelnetSetting::OFF:
      return false;
    case TelnetSetting::AUTO:
      // A board that names a pseudo-terminal or pipe as its type-2 handle
      // runs the door behind its own telnet server, which does telnet there.
      return namedTelnet && isSocket;
  }
  return false;
}

void commOpen(int port) {
  if (driver().link || port < 1 || port > 4) return;
  std::string name = configuredLinkName(port);
  std::string reason;
  std::unique_ptr<platform::CallerLink> link = platform::CallerLink::open(name, reason);
  if (!link) {
    // A door that cannot reach its caller must not pretend to serve one.
    std::string message = "\xfe ERROR: Unable to open port " + name + "!\a\a\n";
    platform::fatalError(message);
  }
  if (linkSpeaksTelnet(telnetSetting(), link->isSocket(), callerInfo().telnetLink)) {
    link->speakTelnet();
  }
  commOpenLink(std::move(link));
}

void commOpenLink(std::unique_ptr<platform::CallerLink> link) {
  Driver& d = driver();
  if (d.link || !link) return;
  d.link = std::move(link);
  // Bytes and flow-control state left from before a child program are
  // stale once the child has had the line.
  d.head = d.tail = 0;
  d.xoff = false;
  d.hungUp = false;
  d.over = false;
  commSetFifo(14);
}

void commClose() {
  Driver& d = driver();
  if (!d.link) return;
  commFlush();
  commSetFifo(0);
  d.link.reset();
}

bool commIsOpen() {
  return driver().link != nullptr;
}

bool commSharesControllingTerminal() {
  return commIsOpen() && driver().link->sharesControllingTerminal();
}

bool commSpeaksTelnet() {
  return commIsOpen() && driver().link->speaksTelnet();
}

int commRunChild(const std::string& program, const std::vector<std::string>& arguments,
                 platform::ChildTextReader* errorReader) {
  Driver& d = driver();
  if (!d.link) return -1;
  commFlush();
  const int code = d.link->runChildRelayed(program, arguments, errorReader);
  d.head = d.tail = 0;
  d.xoff = false;
  return code;
}

void commSetLine(std::int32_t speed, int dataBits, int parity, int stopBits) {
  if (!commIsOpen()) return;
  commSetSpeed(speed);
  commSetFormat(dataBits, parity, stopBits);
}

void commSetSpeed(std::int32_t speed) {
  Driver& d = driver();
  if (!d.link || speed <= 0) return;
  d.link->setSpeed(speed);
}

void commSetFormat(int dataBits, int parity, int stopBits) {
  Driver& d = driver();
  if (!d.link) return;
  if (dataBits < 5 || dataBits > 8 || parity < 0 || parity > 2 || stopBits < 1 || stopBits > 2) {
    return;
  }
  d.link->setFormat(dataBits, parity, stopBits);
}

// The kernel's serial driver runs the UART's FIFO itself; there is no
// trigger level to choose from here.
void commSetFifo(int) {}

int commGetByte() {
  Driver& d = driver();
  commFlush();
  fillRing();
  if (d.head == d.tail) return -1;
  int byte = d.ring[static_cast<std::size_t>(d.tail)];
  d.tail = (d.tail + 1) % RECEIVE_RING_SIZE;
  return byte;
}

int commByteReady() {
  Driver& d = driver();
  commFlush();
  fillRing();
  return d.head != d.tail ? 1 : 0;
}

int commCarrier() {
  commFlush();
  return carrierPresent() ? 1 : 0;
}

void commSetDtr(bool on) {
  Driver& d = driver();
  if (d.link) d.link->setDtr(on);
}

void commPutByte(std::uint8_t byte) {
  Driver& d = driver();
  if (!d.link || d.over) return;
  const auto now = std::chrono::steady_clock::now();
  if (d.pending.empty()) d.pendingSince = now;
  d.pending.push_back(static_cast<char>(byte));
  if (d.pending.size() >= SEND_RUN || now - d.pendingSince >= SEND_DELAY) commFlush();
}

void commFlush() {
  Driver& d = driver();
  if (d.pending.empty()) return;
  if (!d.link || d.over) {
    d.pending.clear();
    return;
  }
  platform::CallerLink& link = *d.link;
  link.raiseDtrAndRts();
  bool waited = false;
  auto pause = [&] {
    if (!waited) showBeforeWaiting();
    waited = true;
    platform::clock().sleepMs(POLL_PAUSE_MS);
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(d.pending.data());
  std::size_t sent = 0;
  // Every run that goes out gives the rest a fresh budget: only a line that
  // takes nothing for that long drops what is left.
  TickBudget budget(SEND_BUDGET_TICKS);
  while (sent < d.pending.size()) {
    bool stalled = false;
    while (!link.clearToSend()) {
      if (!budget.left()) {
        stalled = true;
        break;
      }
      pause();
    }
    if (stalled) break;
    // The caller's XOFF holds output for as long as it takes, but a caller
    // who has gone cannot send the XON.
    for (;;) {
      fillRing();
      if (!d.xoff || !link.carrier()) break;
      pause();
    }
    // A full output queue is the transmitter still busy: it counts against
    // the same budget, and what cannot go in time is dropped.
    const std::size_t slice = std::min(SEND_SLICE, d.pending.size() - sent);
    const std::ptrdiff_t taken = link.writeAvailable(bytes + sent, slice);
    if (taken < 0) break;  // the peer is gone and the bytes with it
    if (taken == 0) {
      if (!budget.left()) break;
      pause();
      continue;
    }
    sent += static_cast<std::size_t>(taken);
    budget = TickBudget(SEND_BUDGET_TICKS);
  }
  d.pending.clear();
}

void commSendRaw(const char* text) {
  for (; *text != '\0'; ++text) commPutByte(static_cast<std::uint8_t>(*text));
}

void commSendModemString(const char* text) {
  if (callerInfo().baudRate == 0) return;
  for (; *text != '\0'; ++text) {
    // The modem sees each character at its own time, so each goes out alone.
    if (*text == '~') {
      commFlush();
      platform::clock().sleepMs(500);
      continue;
    }
    if (*text == '^') {
      if (text[1] != '\0') {
        ++text;
        commPutByte(static_cast<std::uint8_t>(*text - 64));
      }
    } else {
      commPutByte(static_cast<std::uint8_t>(*text));
    }
    commFlush();
    platform::clock().sleepMs(50);
  }
}

bool commHungUp() {
  return driver().hungUp;
}

bool commCallOver() {
  return driver().over;
}

void commHangUp() {
  Driver& d = driver();
  if (callerInfo().baudRate == 0 || !d.link) return;
  // The last words before the line drops.
  commFlush();
  // A caller who is gone already dropped the call: that is not the door's
  // hang-up, and the shutdown still reports the lost carrier.
  if (!carrierPresent()) {
    d.over = true;
    return;
  }
  if (!d.link->hasModemLines()) {
    // A socket, pipe or pseudo-terminal has no modem to tell: the connection
    // itself is ended.
    d.link->shutDown();
  } else {
    commSetDtr(false);
    waitForCarrierLoss();
    commSetDtr(true);
    if (carrierPresent()) {
      // The modem ignored DTR: escape to command mode and tell it to hang up.
      commSendModemString("~~~+++~~~ATH0^M");
      waitForCarrierLoss();
    }
  }
  // Only now: the modem's command above still had to go out.
  d.hungUp = true;
  d.over = true;
}

}  // namespace doorkit
