// Deterministic text that looks like the host's stored messages: lines of
// words, 1 to 127 characters each and each ended by a NUL byte, some lines
// quoting earlier ones behind "> ", and a closing tagline starting with "---".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostdata {

class MessageTextGenerator {
 public:
  static constexpr std::size_t MAX_LINE = 127;

  explicit MessageTextGenerator(std::uint64_t seed) : state_(seed) {}

  // One message of about `targetLength` bytes (never shorter, at most one
  // line and the tagline longer).
  std::vector<std::uint8_t> message(std::size_t targetLength) {
    std::vector<std::uint8_t> text;
    while (text.size() + 40 < targetLength) {
      appendLine(text, nextLine());
    }
    appendLine(text, tagline());
    return text;
  }

  // Messages of `minLength` to `maxLength` bytes until `totalLength` bytes.
  std::vector<std::vector<std::uint8_t>> messages(std::size_t totalLength, std::size_t minLength,
                                                  std::size_t maxLength) {
    std::vector<std::vector<std::uint8_t>> result;
    std::size_t total = 0;
    while (total < totalLength) {
      result.push_back(message(minLength + below(maxLength - minLength + 1)));
      total += result.back().size();
    }
    return result;
  }

  // Several messages back to back, `length` bytes in all.
  std::vector<std::uint8_t> text(std::size_t length) {
    std::vector<std::uint8_t> result;
    while (result.size() < length) {
      std::vector<std::uint8_t> next = message(200 + below(2800));
      result.insert(result.end(), next.begin(), next.end());
    }
    result.resize(length);
    return result;
  }

  std::uint64_t next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  static void appendLine(std::vector<std::uint8_t>& text, const std::string& line) {
    text.insert(text.end(), line.begin(), line.end());
    text.push_back(0);
  }

  std::string nextLine() {
    std::string line;
    if (!earlier_.empty() && below(6) == 0) {
      // Quotes keep their earlier "> " marks, so replies nest.
      line = "> ";
      line += earlier_[below(earlier_.size())];
    } else if (below(25) == 0) {
      const std::size_t length = 1 + below(3);
      line = std::string(length, "-=*"[below(3)]);
    } else {
      const std::size_t width = 20 + below(60);
      while (line.size() < width) {
        if (!line.empty()) {
          line += below(10) == 0 ? ", " : " ";
        }
        line += word();
      }
      line += ".!?"[below(3)];
    }
    line.resize(std::min(line.size(), MAX_LINE));
    if (earlier_.size() < 64) {
      earlier_.push_back(line);
    } else {
      earlier_[below(earlier_.size())] = line;
    }
    return line;
  }

  std::string tagline() {
    static constexpr std::array<std::string_view, 4> PROGRAMS = {
        "Varnok Hub", "Offline Reader", "Night Owl BBS", "The Relay Station"};
    // One draw per statement: the order of calls within an expression is
    // unspecified, and the text must not depend on the compiler.
    std::string line = "--- ";
    line += PROGRAMS[below(PROGRAMS.size())];
    line += " v";
    line += std::to_string(1 + below(3));
    line += ".";
    line += std::to_string(below(10));
    return line;
  }

  std::string_view word() {
    static constexpr std::array<std::string_view, 64> WORDS = {
        "the",     "to",      "and",    "a",      "of",      "I",        "you",     "it",
        "is",      "that",    "in",     "for",    "on",      "with",     "this",    "have",
        "was",     "but",     "be",     "not",    "are",     "just",     "my",      "board",
        "message", "reply",   "mail",   "packet", "modem",   "download", "upload",  "sysop",
        "file",    "echo",    "net",    "node",   "door",    "offline",  "reader",  "call",
        "baud",    "think",   "know",   "about",  "would",   "there",    "what",    "when",
        "anyone",  "thanks",  "really", "system", "program", "software", "version", "again",
        "tonight", "weekend", "last",   "new",    "old",     "question", "answer",  "because"};
    // Small indices far more often than large ones, as in real text.
    return WORDS[below(below(WORDS.size()) + 1)];
  }

  std::uint64_t state_;
  std::vector<std::string> earlier_;
};

}  // namespace hostdata
