#include "door/reply_text.h"

#include <algorithm>
#include <cstring>

#include "hub/qwk_block.h"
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
    if (i + 2 < utf8.size() && continuationByte(static_cast<std::uint8_t>(utf8[i + 1])) &&
        continuationByte(static_cast<std::uint8_t>(utf8[i + 2]))) {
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

std::size_t convertTextBlocks(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out,
                              std::size_t capacity) {
  ReplyTextConverter converter(out, capacity);
  converter.feed(bytes, count);
  return converter.length();
}

}  // namespace door
