// The telnet protocol on the caller's link, for a board that hands the door
// the caller's telnet connection itself (DOOR32.SYS connection type 2)
// rather than a terminal its own telnet server runs. The library libtelnet
// takes the byte stream apart; this layer decides what the door agrees to,
// what becomes a key and how the door's bytes go out. It does no I/O: bytes
// from the client go in, data for the door and bytes for the client come
// out, so the link decides when to read and write.
//
// The board's server has usually agreed BINARY, ECHO and SUPPRESS-GO-AHEAD
// with the client before the door starts, and a client does not answer a
// request for a mode that is already on. So each direction counts as binary
// until the client refuses it (WONT or DONT BINARY), and the door never
// waits for an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct telnet_t;

namespace platform {

// The client's window in characters, as its last NAWS report gave it.
struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

class TelnetLayer {
 public:
  // What received data is for. The door's prompts read keys: CR NUL, CR LF
  // and a bare CR are each one CR (Enter), whatever the client sends for its
  // Enter key. A child program's stream keeps every byte, except that a
  // client that refused binary sends a CR as CR NUL, whose NUL is dropped.
  enum class Reading { KEYS, STREAM };

  TelnetLayer();
  ~TelnetLayer();
  TelnetLayer(const TelnetLayer&) = delete;
  TelnetLayer& operator=(const TelnetLayer&) = delete;

  // Queues the door's opening offers: WILL ECHO, WILL SUPPRESS-GO-AHEAD,
  // WILL BINARY and DO BINARY.
  void offerOptions();

  // Takes `length` bytes from the client. What they carry for the door is
  // appended to `data` (never more bytes than came in); commands and
  // subnegotiations are consumed, the client's requests answered in the
  // output. Returns false once the client has broken the protocol so that
  // its stream cannot be read any more (it turned on compression the door
  // never offered, or the library failed): from then on nothing is taken.
  bool receive(const std::uint8_t* bytes, std::size_t length, Reading reading, std::string& data);

  // Queues `length` bytes of the door's for the client: every 0xFF doubled
  // and, where the client refused binary, a CR that is not followed by LF
  // in these bytes sent as CR NUL (what comes next is not known yet; CR NUL
  // LF means CR LF to the client all the same).
  void send(const std::uint8_t* bytes, std::size_t length);

  // The bytes waiting to go to the client, oldest first; consumeOutput
  // takes the first `count` of them off once they are sent.
  std::string_view pendingOutput() const;
  void consumeOutput(std::size_t count);

  // Whether the door sends binary (the client has not said DONT BINARY)
  // and the client does (it has not said WONT BINARY).
  bool sendsBinary() const;
  bool receivesBinary() const;
  // The client's window as last reported; none before a report.
  std::optional<WindowSize> windowSize() const { return window_; }
  bool broken() const { return broken_; }

 private:
  enum class Option : std::uint8_t { NO, WANT_YES, YES };
  // The library's event handler, which reaches the members below.
  friend struct TelnetEvents;
  void negotiate(int command, std::uint8_t option);
  void takeData(const char* bytes, std::size_t length);

  telnet_t* telnet_ = nullptr;
  Option us_[256] = {};   // options of the door's side
  Option him_[256] = {};  // options of the client's side
  std::string output_;
  std::size_t outputTaken_ = 0;
  std::string* data_ = nullptr;  // where receive() puts data meanwhile
  Reading reading_ = Reading::KEYS;
  bool afterCr_ = false;              // the last byte taken was a CR
  bool dropping_ = false;             // inside what the library lost track of, up to IAC SE
  bool subnegotiationEnded_ = false;  // at the byte being read
  bool broken_ = false;
  std::optional<WindowSize> window_;
};

}  // namespace platform
