// The caller's connection as the operating system sees it: a serial device
// driven with termios, the process's own standard input and output, or a
// descriptor the board handed down. This is the only code that talks to the
// link's descriptors; the door kit's driver builds its receive ring, flow
// control and hang-up on top of it. A board's telnet connection speaks
// telnet through the link's telnet layer, for the door's screens and keys
// and for a child program's stream alike.
//
// Nothing here waits: reads take what has arrived, writes take what the
// kernel accepts right now, so every wait (and its time budget) stays with
// the driver and its clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/telnet_layer.h"

namespace platform {

class ChildTextReader;

class CallerLink {
 public:
  // Opens the link `name` names: "stdio", "fd:N" or a device path. Returns
  // nullptr with a short reason when there is no such device, it is not a
  // terminal, it may not be opened or the descriptor is not open. The
  // console keeps its messages off every file the link reaches.
  static std::unique_ptr<CallerLink> open(const std::string& name, std::string& reason);

  // Releases the link: a device opened by path is closed (DTR stays raised);
  // an inherited descriptor gets its terminal settings back and stays open.
  virtual ~CallerLink();
  CallerLink(const CallerLink&) = delete;
  CallerLink& operator=(const CallerLink&) = delete;

  // True when the connection is the process's own standard input and output.
  virtual bool isStandardIo() const { return standardIo_; }
  // True when the device reports modem lines (DCD, CTS) and takes DTR.
  virtual bool hasModemLines() const { return modemLines_; }
  // The descriptors the link reads from and writes to (one and the same
  // but for "stdio"), so a child program can be given the link.
  int inputDescriptor() const { return inFd_; }
  int outputDescriptor() const { return outFd_; }
  // True when the connection is this process's controlling terminal, as
  // under a telnet server that runs the door on the caller's pseudo-terminal.
  // Opening such a link gives up the local screen and keyboard for the rest
  // of the run (the sysop's screen and keys would be the caller's), and a
  // hang-up signal no longer ends the program: the caller's hang-up shows as
  // a lost carrier instead, so the clean-ups run.
  virtual bool sharesControllingTerminal() const { return controllingTerminal_; }
  // True when the link's output is a socket.
  bool isSocket() const { return socket_; }

  // From now on the link speaks telnet: the door's opening offers go out
  // with its first bytes (no answer is waited for), the client's commands
  // never reach the reader, and every byte written is encoded. A client that
  // breaks the protocol counts as gone.
  void speakTelnet();
  bool speaksTelnet() const { return telnet_ != nullptr; }
  // The client's window as its last report gave it (telnet only).
  std::optional<WindowSize> windowSize() const;

  // Sets the line to the termios speed nearest `bitsPerSecond`; nothing on a
  // connection that is not a terminal.
  virtual void setSpeed(std::int32_t bitsPerSecond);
  // Data bits 5 to 8, parity 0 none / 1 even / 2 odd, stop bits 1 or 2.
  virtual void setFormat(int dataBits, int parity, int stopBits);

  // Copies up to `capacity` bytes that have already arrived into `buffer`;
  // 0 when none wait. End of file or a read error marks the peer as gone.
  virtual std::size_t readAvailable(std::uint8_t* buffer, std::size_t capacity);
  // Hands up to `length` bytes to the kernel without waiting: the count it
  // took (0 when it cannot take any now), or -1 when the peer is gone.
  virtual std::ptrdiff_t writeAvailable(const std::uint8_t* data, std::size_t length);

  // DTR and RTS as the modem sees them; nothing without modem lines.
  virtual void setDtr(bool on);
  virtual void raiseDtrAndRts();
  // CTS from the modem; always set without modem lines.
  virtual bool clearToSend();
  // DCD on a device with modem lines; otherwise "the peer has not hung up".
  virtual bool carrier();

  // Ends the connection from this side without modem control: a socket is
  // shut down, a device opened by path is closed, an inherited descriptor is
  // pointed at /dev/null so this process holds no reference to the caller.
  virtual void shutDown();

  // Runs a child program (see runChild) on one end of a socket pair whose
  // other end this process relays to and from the link until the child
  // ends: the way a telnet link reaches a program that does not speak
  // telnet. The link's bytes reach the child as STREAM data; if the caller
  // goes meanwhile, the child's input and output end as on a hang-up. The
  // child's standard error is this process's, or nothing when that is the
  // link itself, or goes to `errorReader` when one is given (see
  // ChildStreams::errorReader). Once the caller has gone, the child's input
  // and output are nothing.
  int runChildRelayed(const std::string& program, const std::vector<std::string>& arguments,
                      ChildTextReader* errorReader = nullptr);

 protected:
  // Links come from open(); tests derive stand-ins for hardware they lack.
  CallerLink();

 private:
  class Relay;
  void markGone();
  // Reads what has arrived without the telnet layer; 0 when nothing has.
  std::size_t readRaw(std::uint8_t* buffer, std::size_t capacity);
  // Hands bytes to the kernel without the telnet layer.
  std::ptrdiff_t writeRaw(const std::uint8_t* data, std::size_t length);
  // Sends what the telnet layer has queued as far as the kernel takes it;
  // false when the peer is gone.
  bool sendTelnetOutput();
  // Decoded bytes from the telnet client, as readAvailable takes them.
  std::size_t readTelnet(std::uint8_t* buffer, std::size_t capacity, TelnetLayer::Reading reading);

  int inFd_ = -1;
  int outFd_ = -1;
  bool owned_ = false;  // opened by path: this process closes it
  bool standardIo_ = false;
  bool modemLines_ = false;
  bool gone_ = false;
  bool controllingTerminal_ = false;
  bool socket_ = false;  // output is a socket: sent without SIGPIPE
  bool pipe_ = false;    // output is a pipe: SIGPIPE held back while writing
  struct SavedTerminal;
  std::unique_ptr<SavedTerminal> saved_;
  std::unique_ptr<TelnetLayer> telnet_;
};

// The speed in bit/s of the termios speed that setSpeed picks for
// `bitsPerSecond`: the nearest one the system knows.
std::int32_t nearestLinkSpeed(std::int32_t bitsPerSecond);

}  // namespace platform
