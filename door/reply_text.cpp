#include "door/reply_text.h"

#include <algorithm>
#include <cstring>

#include "hub/qwk_block.h"
#include "hub/qwke.h"
#include "platform/text_conversion.h"

namespace door {

void ReplyTextConverter::endLine() {
  if (lineLength_ == 0) line_[lineLength_++] = ' ';
  // The line goes out whole with its NUL or not at all: a reader of the
  // stored text must never meet a line without its end.
  if (used_ + lineLength_ + 1 > capacity_) {
    full_ = true;
    return;
  }
  std::memcpy(out_ + used_, line_, lineLength_);
  used_ += lineLength_;
  out_[used_++] = 0;
  lineLength_ = 0;
}

bool ReplyTextConverter::feed(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count && !full_; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == hub::QWK_LINE_END) {
      endLine();
    } else if (c != 0) {
      line_[lineLength_++] = c;
      if (lineLength_ == STORED_LINE_LENGTH) endLine();
    }
  }
  return !full_;
}

namespace {

bool continuationByte(std::uint8_t c) {
  return (c & 0xC0) == 0x80;
}

std::string inBoardCharacters(std::string_view utf8) {
  std::string converted = platform::utf8ToCp437(utf8);
  std::replace(converted.begin(), converted.end(), static_cast<char>(hub::QWK_LINE_END), '?');
  return converted;
}

}  // namespace

std::string utf8TextStream(std::string_view utf8) {
  std::string stream;
  std::size_t start = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (static_cast<std::uint8_t>(utf8[i]) != hub::QWK_LINE_END) continue;
    if (!hub::utf8LineEndAt(utf8, i)) {
      i += 2;
      continue;
    }
    stream += inBoardCharacters(utf8.substr(start, i - start));
    stream += static_cast<char>(hub::QWK_LINE_END);
    start = i + 1;
  }
  return stream;
}

std::string utf8Field(std::string_view utf8) {
  // A lead byte whose character is not complete at the end: the reader's
  // cut at the field's width went through it.
  for (std::size_t back = 1; back <= 3 && back <= utf8.size(); ++back) {
    const auto c = static_cast<std::uint8_t>(utf8[utf8.size() - back]);
    if (continuationByte(c)) continue;
    const std::size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (needed > back) utf8.remove_suffix(back);
    break;
  }
  return inBoardCharacters(utf8);
}

bool Utf8TextConverter::feed(const std::uint8_t* bytes, std::size_t count) {
  std::size_t from = 0;
  if (inStrayRun_) {
    while (from < count && continuationByte(bytes[from])) ++from;
    if (from == count) return !out_.full();
    inStrayRun_ = false;
  }
  held_.append(reinterpret_cast<const char*>(bytes + from), count - from);
  convert(false);
  return !out_.full();
}

void Utf8TextConverter::finish() {
  convert(true);
}

void Utf8TextConverter::put(std::string_view utf8) {
  const std::string converted = inBoardCharacters(utf8);
  out_.feed(reinterpret_cast<const std::uint8_t*>(converted.data()), converted.size());
}

void Utf8TextConverter::convert(bool atEnd) {
  const std::string_view text = held_;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size() && !out_.full()) {
    if (static_cast<std::uint8_t>(text[at]) != hub::QWK_LINE_END) {
      ++at;
      continue;
    }
    // Whether a 0xE3 ends a line shows only in the two bytes after it.
    if (!atEnd && at + 2 >= text.size()) break;
    if (!hub::utf8LineEndAt(text, at)) {
      at += 3;
      continue;
    }
    put(text.substr(start, at - start));
    const std::uint8_t end = hub::QWK_LINE_END;
    out_.feed(&end, 1);
    start = ++at;
  }
  at = std::min(at, text.size());
  std::size_t cut = at;
  if (!atEnd && at == text.size()) {
    // The last character may go on in the next piece: it waits, unless what
    // ends the piece is a run of stray continuation bytes (more than any
    // character has), which converts to one '?' whatever follows.
    std::size_t last = at;
    while (last > start && continuationByte(static_cast<std::uint8_t>(text[last - 1]))) --last;
    const bool strayRun = at - last > 3 || last == start;
    if (strayRun && last < at) {
      inStrayRun_ = true;
    } else if (last > start) {
      cut = last - 1;
    }
  }
  if (cut > start && !out_.full()) put(text.substr(start, cut - start));
  held_.erase(0, cut);
}

std::size_t convertTextBlocks(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out,
                              std::size_t capacity) {
  ReplyTextConverter converter(out, capacity);
  converter.feed(bytes, count);
  return converter.length();
}

}  // namespace door
