#include "platform/telnet_layer.h"

// libtelnet's header uses size_t without including what defines it.
#include <cstddef>
#include <libtelnet.h>

#include <algorithm>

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
        if (!layer.dropping_) layer.takeData(event.data.buffer, event.data.size);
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
      case TELNET_EV_SUBNEGOTIATION:
        layer.subnegotiationEnded_ = true;
        if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4) {
          const auto* b = reinterpret_cast<const std::uint8_t*>(event.sub.buffer);
          layer.window_ = WindowSize{b[0] << 8 | b[1], b[2] << 8 | b[3]};
        }
        break;
      case TELNET_EV_IAC:
        // Go-ahead, no-operation, are-you-there, break and the like mean
        // nothing to a door. An IAC SE out here ends a subnegotiation the
        // library had given up on.
        if (event.iac.cmd == TELNET_SE) layer.dropping_ = false;
        break;
      case TELNET_EV_WARNING:
        // A warning that follows a complete subnegotiation, at the byte that
        // ended it, only judges its contents (a malformed terminal type,
        // say), which the door ignores anyway. Any other means the library
        // lost track of a subnegotiation (one longer than its buffer, or a
        // stray IAC inside) and hands its rest on as data: that is dropped
        // up to its IAC SE, so it never becomes keys.
        if (!layer.subnegotiationEnded_) layer.dropping_ = true;
        break;
      case TELNET_EV_COMPRESS:
        // The door never offers compression; a client that starts it anyway
        // sends a stream the door does not read.
        if (event.compress.state != 0) layer.broken_ = true;
        break;
      case TELNET_EV_ERROR:
        layer.broken_ = true;
        break;
      default:
        break;
    }
  }
};

TelnetLayer::TelnetLayer() {
  // Proxy mode: the library reports every request as it arrives and answers
  // none, so that a refusal of the door's own offers is seen too (its own
  // negotiation reports a refused offer with no event at all).
  telnet_ = telnet_init(nullptr, TelnetEvents::handle, TELNET_FLAG_PROXY, this);
  if (telnet_ == nullptr) broken_ = true;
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
  him_[TELNET_TELOPT_BINARY] = Option::WANT_YES;
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

// The answers follow RFC 1143 without its queue: a request that asks for
// the state an option is in, or answers the door's own request, gets no
// reply, so two sides can never keep answering each other.
void TelnetLayer::negotiate(int command, std::uint8_t option) {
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
  // One byte at a time, so that each warning can be told apart by the byte
  // that caused it (see the handler).
  for (std::size_t i = 0; i < length && !broken_; ++i) {
    subnegotiationEnded_ = false;
    telnet_recv(telnet_, reinterpret_cast<const char*>(bytes + i), 1);
  }
  data_ = nullptr;
  return !broken_;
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
