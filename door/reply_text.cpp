#include "door/reply_text.h"

#include <cstring>

#include "hub/qwk_block.h"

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

std::size_t convertTextBlocks(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out,
                              std::size_t capacity) {
  ReplyTextConverter converter(out, capacity);
  converter.feed(bytes, count);
  return converter.length();
}

}  // namespace door
