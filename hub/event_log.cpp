#include "hub/event_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/text_conversion.h"
#include "platform/video.h"

namespace hub {
namespace {

// The byte every writer locks: far beyond any log's data, so the lock never
// stands for a part of the file, and the same on every generation.
constexpr std::uint64_t WRITER_LOCK_OFFSET = 1ull << 40;
// A writer that keeps finding its file rotated away gives up its event
// rather than wait on a log that others fill faster than it can reopen.
constexpr int OPEN_ATTEMPTS = 16;
// Room for each text in a line, counted in escaped bytes.
constexpr std::size_t ACCOUNT_ROOM = 256;
constexpr std::size_t PACKET_ROOM = 32;
constexpr std::size_t TRANSPORT_ROOM = 64;
constexpr std::size_t REFUSAL_ROOM = 1024;
// Beyond this the number is a mistake rather than a size (1 TiB).
constexpr std::uint64_t MOST_LIMIT_KB = 1ull << 30;

std::string logDirectory;
std::uint64_t limitSet = 0;

std::string inDirectory(const std::string& directory, const char* name) {
  return directory.empty() ? std::string(name) : directory + "/" + name;
}

// ---------------------------------------------------------------------------
// Writing a line
// ---------------------------------------------------------------------------

void appendHex4(std::string& out, unsigned value) {
  static const char* const DIGITS = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += DIGITS[(value >> shift) & 0xF];
}

// The text as a JSON string with its quotes, cut (never inside an escape) so
// that it takes at most `room` bytes besides them. Board text is CP437: the
// upper half goes as the characters it shows.
std::string jsonString(std::string_view text, std::size_t room) {
  std::string out = "\"";
  for (char c : text) {
    std::string piece;
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      piece = std::string("\\") + c;
    } else if (byte < 0x20 || byte == 0x7F) {
      appendHex4(piece, byte);
    } else if (byte >= 0x80) {
      appendHex4(piece, static_cast<unsigned>(platform::pcGlyph(byte)));
    } else {
      piece = c;
    }
    if (out.size() - 1 + piece.size() > room) break;
    out += piece;
  }
  return out + "\"";
}

std::string isoTime(std::time_t time) {
  char text[32] = "1970-01-01T00:00:00Z";
  if (const std::tm* utc = std::gmtime(&time)) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Reading a line
// ---------------------------------------------------------------------------

// Days since 1970-01-01 of a date of the Gregorian calendar.
long daysFromCivil(long year, long month, long day) {
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yearOfEra = year - era * 400;
  const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::optional<std::time_t> parseIsoTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &second, &zone) != 7 ||
      zone != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  return static_cast<std::time_t>(daysFromCivil(year, month, day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

// A flat JSON object: string keys, string or number values (true, false and
// null are read and passed over). Enough for our own lines, strict enough to
// turn down a cut one.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool atEnd() {
    skipBlanks();
    return at_ == text_.size();
  }
  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skipBlanks();
    return at_ < text_.size() && text_[at_] == c;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<std::uint32_t> c1 = hex4();
          if (!c1) return std::nullopt;
          std::uint32_t code = *c1;
          if (code >= 0xD800 && code < 0xDC00 && at_ + 1 < text_.size() && text_[at_] == '\\' &&
              text_[at_ + 1] == 'u') {
            at_ += 2;
            std::optional<std::uint32_t> c2 = hex4();
            if (!c2) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (*c2 - 0xDC00);
          }
          platform::appendUtf8(out, static_cast<char32_t>(code));
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // A number, or a bare word (true, false, null) read as nothing.
  std::optional<std::string> bare() {
    skipBlanks();
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ' ') {
      ++at_;
    }
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

 private:
  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  std::optional<std::uint32_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A whole number of up to 18 digits, optionally negative; nothing for
// anything else.
std::optional<long long> wholeNumber(const std::string& text) {
  std::size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (at == text.size() || text.size() - at > 18) return std::nullopt;
  long long value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  return text[0] == '-' ? -value : value;
}

std::uint64_t limitFromEnvironment() {
  const char* text = std::getenv("VARNOK_EVENTS_MAX_KB");
  if (text == nullptr) return DEFAULT_EVENT_LOG_LIMIT;
  std::optional<long long> kb = wholeNumber(text);
  if (!kb || *kb < 1 || static_cast<std::uint64_t>(*kb) > MOST_LIMIT_KB) {
    return DEFAULT_EVENT_LOG_LIMIT;
  }
  return static_cast<std::uint64_t>(*kb) * 1024;
}

bool sameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

std::string formatEvent(const Event& event) {
  std::string line = "{\"time\":\"" + isoTime(event.time) + "\"";
  line += ",\"account\":" + jsonString(event.account, ACCOUNT_ROOM);
  line += ",\"packet\":" + jsonString(event.packet, PACKET_ROOM);
  line += ",\"transport\":" + jsonString(event.transport, TRANSPORT_ROOM);
  const auto number = [&line](const char* key, long long value) {
    line += ",\"" + std::string(key) + "\":" + std::to_string(value);
  };
  number("node", event.node);
  number("bytes_in", static_cast<long long>(event.bytesIn));
  number("bytes_out", static_cast<long long>(event.bytesOut));
  number("packed", event.packed);
  number("waiting", event.waiting);
  number("posted", event.posted);
  number("refused", event.refused);
  number("duplicates", event.duplicates);
  number("packets_kept", event.packetsKept);
  number("packets_collected", event.packetsCollected);
  number("reply_packets", event.replyPackets);
  number("exit", event.exitCode);
  line += ",\"refusal\":" + jsonString(event.refusal, REFUSAL_ROOM) + "}";
  return line;
}

std::optional<Event> parseEvent(std::string_view text) {
  LineReader reader(text);
  if (!reader.take('{')) return std::nullopt;
  Event event;
  bool timed = false;
  if (!reader.peek('}')) {
    do {
      std::optional<std::string> key = reader.string();
      if (!key || !reader.take(':')) return std::nullopt;
      if (reader.peek('"')) {
        std::optional<std::string> value = reader.string();
        if (!value) return std::nullopt;
        if (*key == "time") {
          std::optional<std::time_t> time = parseIsoTime(*value);
          if (!time) return std::nullopt;
          event.time = *time;
          timed = true;
        } else if (*key == "account") {
          event.account = *value;
        } else if (*key == "packet") {
          event.packet = *value;
        } else if (*key == "transport") {
          event.transport = *value;
        } else if (*key == "refusal") {
          event.refusal = *value;
        }
        continue;
      }
      std::optional<std::string> word = reader.bare();
      if (!word) return std::nullopt;
      std::optional<long long> value = wholeNumber(*word);
      if (!value) {
        if (*word != "true" && *word != "false" && *word != "null") return std::nullopt;
        continue;
      }
      const long count = static_cast<long>(*value);
      if (*key == "node") event.node = static_cast<int>(count);
      if (*key == "bytes_in") event.bytesIn = static_cast<std::uint64_t>(*value);
      if (*key == "bytes_out") event.bytesOut = static_cast<std::uint64_t>(*value);
      if (*key == "packed") event.packed = count;
      if (*key == "waiting") event.waiting = count;
      if (*key == "posted") event.posted = count;
      if (*key == "refused") event.refused = count;
      if (*key == "duplicates") event.duplicates = count;
      if (*key == "packets_kept") event.packetsKept = count;
      if (*key == "packets_collected") event.packetsCollected = count;
      if (*key == "reply_packets") event.replyPackets = count;
      if (*key == "exit") event.exitCode = static_cast<int>(count);
    } while (reader.take(','));
  }
  if (!reader.take('}') || !reader.atEnd() || !timed) return std::nullopt;
  return event;
}

void setEventLogDirectory(const std::string& directory) {
  logDirectory = directory;
}

const std::string& eventLogDirectory() {
  return logDirectory;
}

std::uint64_t eventLogLimit() {
  return limitSet != 0 ? limitSet : limitFromEnvironment();
}

void setEventLogLimit(std::uint64_t bytes) {
  limitSet = bytes;
}

bool appendEvent(Event event) {
  return appendEvent(std::move(event), logDirectory);
}

bool appendEvent(Event event, const std::string& directory) {
  if (event.time == 0) event.time = std::time(nullptr);
  const std::string line = formatEvent(event) + "\n";
  const std::string path = inDirectory(directory, EVENT_LOG_FILE);
  const std::uint64_t limit = eventLogLimit();
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    std::FILE* log = platform::openStream(path, "a+b", platform::SHARE_NOT_SHARED);
    if (log == nullptr) return false;
    // The lock goes with the descriptor: a writer killed while holding it
    // holds it no more.
    if (!platform::regionLocks().waitForLock(log, WRITER_LOCK_OFFSET, 1)) {
      platform::closeStream(log);
      return false;
    }
    // The file may have been rotated away while this writer waited: its
    // line belongs in the EVENTS.LOG of now.
    platform::FileIdentity held;
    platform::FileIdentity named;
    if (!platform::streamIdentity(log, held) || !platform::fileIdentity(path, named) ||
        !sameFile(held, named)) {
      platform::closeStream(log);
      continue;
    }
    std::uint64_t length = 0;
    if (!platform::streamFileLength(log, length)) {
      platform::closeStream(log);
      return false;
    }
    if (length > 0 && length + line.size() > limit) {
      // Under the lock, so two writers never rotate one generation twice;
      // the line goes into the new file, which this writer opens anew.
      const bool rotated = platform::renameFile(path, inDirectory(directory, EVENT_LOG_OLDER_FILE));
      platform::closeStream(log);
      if (!rotated) return false;
      continue;
    }
    std::string text = line;
    char last = '\n';
    if (length > 0 && platform::readStreamAt(log, length - 1, &last, 1) == 1 && last != '\n') {
      // What a killed writer left unfinished stays a line of its own.
      text.insert(text.begin(), '\n');
    }
    const bool written = platform::writeStream(log, text);
    return platform::closeStream(log) && written;
  }
  return false;
}

std::vector<Event> readEvents(const std::string& directory) {
  std::vector<Event> events;
  for (const char* name : {EVENT_LOG_OLDER_FILE, EVENT_LOG_FILE}) {
    std::FILE* log =
        platform::openStream(inDirectory(directory, name), "rb", platform::SHARE_NOT_SHARED);
    if (log == nullptr) continue;
    std::string line;
    char buffer[8192];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, log)) > 0) {
      for (std::size_t i = 0; i < got; ++i) {
        if (buffer[i] != '\n') {
          // A line far longer than any event is no event; its rest is
          // passed over up to the next line end.
          if (line.size() <= EVENT_LINE_LIMIT) line += buffer[i];
          continue;
        }
        if (line.size() <= EVENT_LINE_LIMIT) {
          if (std::optional<Event> event = parseEvent(line)) events.push_back(std::move(*event));
        }
        line.clear();
      }
    }
    platform::closeStream(log);
  }
  return events;
}

}  // namespace hub
