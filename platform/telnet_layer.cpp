#include "platform/telnet_layer.h"

// libtelnet's header uses size_t without including what defines it.
#include <cstddef>
#include <libtelnet.h>

#include <algorithm>
#include <utility>

namespace platform {
namespace {

constexpr std::uint8_t CR = '\r';
constexpr std::uint8_t LF = '\n';
constexpr std::uint8_t NUL = 0;

// What each side may turn on: the door echoes and sends binary without
// go-aheads; the client may send binary without go-aheads and report its
// window size. Everything else is refused.
bool doorOffers(std::uint8_t option) {
  return option == TELNET_TELOPT_BINARY || option == TELNET_TELOPT_ECHO ||
         option == TELNET_TELOPT_SGA;
}
bool clientMay(std::uint8_t option) {
  return option == TELNET_TELOPT_BINARY || option == TELNET_TELOPT_SGA ||
         option == TELNET_TELOPT_NAWS;
}

}  // namespace

struct TelnetEvents {
  static void handle(telnet_t*, telnet_event_t* event, void* self) {
    dispatch(*static_cast<TelnetLayer*>(self), *event);
  }

  static void dispatch(TelnetLayer& layer, const telnet_event_t& event) {
    if (layer.broken_) return;
    switch (event.type) {
      case TELNET_EV_DATA:
        layer.takeData(event.data.buffer, event.data.size);
        break;
      case TELNET_EV_SEND:
        layer.output_.append(event.data.buffer, event.data.size);
        break;
      case TELNET_EV_WILL:
      case TELNET_EV_WONT:
      case TELNET_EV_DO:
      case TELNET_EV_DONT:
        layer.negotiate(event.type, event.neg.telopt);
        break;
      case TELNET_EV_ERROR:
        layer.breakOff("the telnet library failed");
        break;
      default:
        // Go-ahead, no-operation, are-you-there, break and the like mean
        // nothing to a door. Subnegotiations never reach the library (see
        // frame), so neither do its option parsers and their warnings.
        break;
    }
  }
};

TelnetLayer::TelnetLayer() {
  // Proxy mode: the library reports every request as it arrives and answers
  // none, so that a refusal of the door's own offers is seen too (its own
  // negotiation reports a refused offer with no event at all).
  telnet_ = telnet_init(nullptr, TelnetEvents::handle, TELNET_FLAG_PROXY, this);
  if (telnet_ == nullptr) breakOff("the telnet library could not start");
}

TelnetLayer::~TelnetLayer() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetLayer::offerOptions() {
  if (broken_) return;
  for (std::uint8_t option : {TELNET_TELOPT_ECHO, TELNET_TELOPT_SGA, TELNET_TELOPT_BINARY}) {
    us_[option] = Option::WANT_YES;
    telnet_negotiate(telnet_, TELNET_WILL, option);
  }
  for (std::uint8_t option : {TELNET_TELOPT_BINARY, TELNET_TELOPT_NAWS}) {
    him_[option] = Option::WANT_YES;
    telnet_negotiate(telnet_, TELNET_DO, option);
  }
}

void TelnetLayer::breakOff(std::string reason) {
  if (broken_) return;
  broken_ = true;
  reason_ = std::move(reason);
}

// The answers follow RFC 1143 without its queue: a request that asks for
// the state an option is in, or answers the door's own request, gets no
// reply, so two sides can never keep answering each other.
//
// A client may ask a few dozen times in a call; one that keeps asking is
// flooding the door, and one that asks while reading none of the answers
// would have them pile up here. Either is cut off, as a lost line would be.
void TelnetLayer::negotiate(int command, std::uint8_t option) {
  if (++negotiations_ > MAX_NEGOTIATIONS) {
    breakOff("it sent more than " + std::to_string(MAX_NEGOTIATIONS) +
             " option negotiations (a flood)");
    return;
  }
  if (pendingOutput().size() > MAX_UNREAD_OUTPUT) {
    breakOff("it reads nothing of " + std::to_string(pendingOutput().size()) +
             " bytes waiting for it but keeps negotiating");
    return;
  }
  switch (command) {
    case TELNET_EV_DO:
      if (!doorOffers(option)) {
        telnet_negotiate(telnet_, TELNET_WONT, option);
      } else if (us_[option] == Option::NO) {
        us_[option] = Option::YES;
        telnet_negotiate(telnet_, TELNET_WILL, option);
      } else {
        us_[option] = Option::YES;
      }
      break;
    case TELNET_EV_DONT:
      if (us_[option] == Option::YES) telnet_negotiate(telnet_, TELNET_WONT, option);
      us_[option] = Option::NO;
      break;
    case TELNET_EV_WILL:
      if (!clientMay(option)) {
        telnet_negotiate(telnet_, TELNET_DONT, option);
      } else if (him_[option] == Option::NO) {
        him_[option] = Option::YES;
        telnet_negotiate(telnet_, TELNET_DO, option);
      } else {
        him_[option] = Option::YES;
      }
      break;
    case TELNET_EV_WONT:
      if (him_[option] == Option::YES) telnet_negotiate(telnet_, TELNET_DONT, option);
      him_[option] = Option::NO;
      break;
    default:
      break;
  }
}

bool TelnetLayer::sendsBinary() const {
  return us_[TELNET_TELOPT_BINARY] != Option::NO;
}

bool TelnetLayer::receivesBinary() const {
  return him_[TELNET_TELOPT_BINARY] != Option::NO;
}

bool TelnetLayer::receive(const std::uint8_t* bytes, std::size_t length, Reading reading,
                          std::string& data) {
  if (broken_) return false;
  data_ = &data;
  reading_ = reading;
  for (std::size_t i = 0; i < length && !broken_; ++i) frame(bytes[i]);
  passOn();
  data_ = nullptr;
  return !broken_;
}

// The client's bytes are framed here before the library sees them, so that
// subnegotiations never reach it: its own parsers for the options it knows
// (terminal type, environment, MSSP, ZMP, compression) give up on malformed
// contents part way and hand the rest on as data, or take a byte inside for
// the end. Here a subnegotiation ends at IAC SE, or at any other command
// (which is then carried out), never at a plain byte; it is kept only up to
// a small bound, and read only for the window size and only when whole. Everything outside goes
// to the library in runs, cut only where a subnegotiation begins, so the
// library's state always matches this framing.
void TelnetLayer::frame(std::uint8_t byte) {
  switch (framing_) {
    case Framing::DATA:
      if (byte == TELNET_IAC) {
        framing_ = Framing::IAC;
      } else {
        toLibrary_.push_back(static_cast<char>(byte));
      }
      break;
    case Framing::IAC:
      command(byte);
      break;
    case Framing::OPTION:
      toLibrary_.push_back(static_cast<char>(byte));
      framing_ = Framing::DATA;
      break;
    case Framing::SB_OPTION:
      // IAC SB IAC ...: no option at all; the IAC begins the next command.
      if (byte == TELNET_IAC) {
        framing_ = Framing::IAC;
        break;
      }
      subnegotiation_.option = byte;
      subnegotiation_.bytes.clear();
      subnegotiation_.malformed = false;
      framing_ = Framing::SB_DATA;
      break;
    case Framing::SB_DATA:
      if (byte == TELNET_IAC) {
        framing_ = Framing::SB_IAC;
      } else {
        keepInSubnegotiation(byte);
      }
      break;
    case Framing::SB_IAC:
      if (byte == TELNET_SE) {
        framing_ = Framing::DATA;
        endSubnegotiation();
      } else if (byte == TELNET_IAC) {
        keepInSubnegotiation(byte);
        framing_ = Framing::SB_DATA;
      } else if (byte < TELNET_SE) {
        // A stray IAC before a plain byte: no command, and no contents to
        // trust; the subnegotiation goes on to its end.
        subnegotiation_.malformed = true;
        framing_ = Framing::SB_DATA;
      } else {
        // A client that lost track of its subnegotiation (or never ended
        // it): what it held is dropped, and the command counts.
        command(byte);
      }
      break;
  }
}

// `byte` followed an IAC outside a subnegotiation, or cut one short.
void TelnetLayer::command(std::uint8_t byte) {
  if (byte == TELNET_SB) {
    passOn();
    framing_ = Framing::SB_OPTION;
    return;
  }
  toLibrary_.push_back(static_cast<char>(TELNET_IAC));
  toLibrary_.push_back(static_cast<char>(byte));
  framing_ = byte >= TELNET_WILL && byte <= TELNET_DONT ? Framing::OPTION : Framing::DATA;
}

void TelnetLayer::keepInSubnegotiation(std::uint8_t byte) {
  if (subnegotiation_.bytes.size() < MAX_SUBNEGOTIATION) {
    subnegotiation_.bytes.push_back(static_cast<char>(byte));
  } else {
    subnegotiation_.malformed = true;
  }
}

void TelnetLayer::endSubnegotiation() {
  const Subnegotiation& sub = subnegotiation_;
  if (sub.malformed) return;
  if (sub.option == TELNET_TELOPT_NAWS && sub.bytes.size() == 4) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(sub.bytes.data());
    window_ = WindowSize{b[0] << 8 | b[1], b[2] << 8 | b[3]};
  } else if (sub.option == TELNET_TELOPT_COMPRESS2) {
    // The door never offers compression; a client that starts it anyway
    // sends a stream the door does not read.
    breakOff("it started compression the door never offered");
  }
}

void TelnetLayer::passOn() {
  if (toLibrary_.empty() || broken_) return;
  telnet_recv(telnet_, toLibrary_.data(), toLibrary_.size());
  toLibrary_.clear();
}

// The CR rules, kept across reads since a CR and what follows it may arrive
// apart.
void TelnetLayer::takeData(const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (afterCr_) {
      afterCr_ = false;
      if (reading_ == Reading::KEYS && (byte == NUL || byte == LF)) continue;
      if (reading_ == Reading::STREAM && !receivesBinary() && byte == NUL) continue;
    }
    data_->push_back(static_cast<char>(byte));
    if (byte == CR) afterCr_ = reading_ == Reading::KEYS || !receivesBinary();
  }
}

void TelnetLayer::send(const std::uint8_t* bytes, std::size_t length) {
  if (broken_ || length == 0) return;
  if (sendsBinary()) {
    telnet_send(telnet_, reinterpret_cast<const char*>(bytes), length);
    return;
  }
  std::string text;
  text.reserve(length + length / 8);
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
    if (bytes[i] == CR && (i + 1 == length || bytes[i + 1] != LF)) text.push_back('\0');
  }
  telnet_send(telnet_, text.data(), text.size());
}

std::string_view TelnetLayer::pendingOutput() const {
  return std::string_view(output_).substr(outputTaken_);
}

void TelnetLayer::consumeOutput(std::size_t count) {
  outputTaken_ = std::min(output_.size(), outputTaken_ + count);
  if (outputTaken_ == output_.size()) {
    output_.clear();
    outputTaken_ = 0;
  }
}

}  // namespace platform
