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
//
// A client is cut off (the layer counts as broken, which the link takes for
// a lost carrier) when it breaks the protocol, floods the door with option
// negotiations, or keeps negotiating while reading none of the answers:
// nothing the client sends makes the layer hold more than a bounded amount.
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

  // Negotiation commands (WILL, WONT, DO, DONT) a client may send in one
  // call; a real one sends a few dozen at most.
  static constexpr std::size_t MAX_NEGOTIATIONS = 1000;
  // Answers are not queued beyond this many bytes the client has not read.
  static constexpr std::size_t MAX_UNREAD_OUTPUT = 256 * 1024;
  // Bytes of a subnegotiation that are kept; a longer one is ignored whole.
  static constexpr std::size_t MAX_SUBNEGOTIATION = 64;

  // Queues the door's opening offers: WILL ECHO, WILL SUPPRESS-GO-AHEAD,
  // WILL BINARY, DO BINARY and DO NAWS (the client's window size, recorded
  // as reported).
  void offerOptions();

  // Takes `length` bytes from the client. What they carry for the door is
  // appended to `data` (never more bytes than came in); commands and
  // subnegotiations are consumed, the client's requests answered in the
  // output. No byte inside a subnegotiation is ever data; a subnegotiation
  // ends at IAC SE or at the next command. Returns false once the client
  // has to be cut off (it turned on compression the door never offered,
  // flooded the door with negotiations or read none of the answers, or the
  // library failed): from then on nothing is taken.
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
  // Why the client was cut off, for the sysop's log ("" while it is not).
  const std::string& brokenReason() const { return reason_; }

 private:
  enum class Option : std::uint8_t { NO, WANT_YES, YES };
  // The library's event handler, which reaches the members below.
  friend struct TelnetEvents;
  // Where the client's byte stream stands between bytes.
  enum class Framing : std::uint8_t { DATA, IAC, OPTION, SB_OPTION, SB_DATA, SB_IAC };
  struct Subnegotiation {
    std::uint8_t option = 0;
    std::string bytes;
    bool malformed = false;  // too long, or a stray IAC inside
  };
  void frame(std::uint8_t byte);
  void command(std::uint8_t byte);
  void keepInSubnegotiation(std::uint8_t byte);
  void endSubnegotiation();
  void passOn();
  void negotiate(int command, std::uint8_t option);
  void takeData(const char* bytes, std::size_t length);
  void breakOff(std::string reason);

  telnet_t* telnet_ = nullptr;
  Option us_[256] = {};   // options of the door's side
  Option him_[256] = {};  // options of the client's side
  std::string output_;
  std::size_t outputTaken_ = 0;
  std::string* data_ = nullptr;  // where receive() puts data meanwhile
  Reading reading_ = Reading::KEYS;
  bool afterCr_ = false;  // the last byte taken was a CR
  Framing framing_ = Framing::DATA;
  Subnegotiation subnegotiation_;
  std::string toLibrary_;  // framed bytes outside subnegotiations, not yet parsed
  std::size_t negotiations_ = 0;
  bool broken_ = false;
  std::string reason_;
  std::optional<WindowSize> window_;
};

}  // namespace platform
