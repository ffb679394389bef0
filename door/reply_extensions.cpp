#include "door/reply_extensions.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "door/node_config.h"
#include "door/reply_text.h"
#include "hostdata/message_base.h"
#include "hostdata/text_helpers.h"
#include "hub/headers_file.h"
#include "hub/qwke.h"
#include "hub/work_files.h"

namespace door {
namespace {

using hub::QwkBlock;

// A reply packet's HEADERS.DAT is read this far: some 20000 replies' worth.
constexpr std::size_t HEADERS_LIMIT = 4 * 1024 * 1024;
// Kludge lines are looked for in the first text blocks only: three lines of
// the longest fields any reader writes fit many times over.
constexpr long TOP_BLOCKS = 8;
// What the board stores, without the NUL.
constexpr std::size_t NAME_LIMIT = hostdata::MessageHeader::NAME_WIDTH - 1;
constexpr std::size_t SUBJECT_LIMIT = hostdata::MessageHeader::SUBJECT_WIDTH - 1;

hub::HeadersFile replyHeaders;

std::string topOfText(ReplyFile& replyFile, const ReplyHeader& reply) {
  std::string top;
  const long first = reply.firstBlock + 1;
  const long last = std::min(reply.lastBlock, first + TOP_BLOCKS - 1);
  for (long n = first; n <= last;) {
    long count = 0;
    const std::uint8_t* bytes = replyFile.span(n, last, count);
    top.append(reinterpret_cast<const char*>(bytes),
               static_cast<std::size_t>(count) * QwkBlock::SIZE);
    n += count;
  }
  return top;
}

// The whole value of a field: the section's where the header continues
// into it, else the kludge line's (which was checked when it was read).
const std::string* wholeValue(const QwkBlock& header, std::size_t offset,
                              const hub::HeaderFields* section, const char* key,
                              const std::optional<std::string>& kludge) {
  if (section != nullptr) {
    const std::string* value = hub::fieldValue(*section, key);
    if (value != nullptr &&
        hub::continuesField(header.text(offset, QwkBlock::NAME_WIDTH), *value)) {
      return value;
    }
  }
  return kludge.has_value() ? &*kludge : nullptr;
}

// A field as the board stores it: converted when the reply is UTF-8,
// trimmed, every word capitalised, at most `limit` characters.
std::string boardField(const QwkBlock& header, std::size_t offset, const std::string* whole,
                       bool utf8, std::size_t limit) {
  std::string text =
      whole != nullptr ? *whole : hostdata::getText(&header.bytes[offset], QwkBlock::NAME_WIDTH);
  if (utf8) text = utf8Field(text);
  hostdata::trimSpaces(text);
  hostdata::capitalizeWords(text);
  if (text.size() > limit) {
    text.resize(limit);
    hostdata::trimSpaces(text);
  }
  return text;
}

}  // namespace

void loadReplyHeaders() {
  replyHeaders = hub::HeadersFile();
  const std::string name = hub::findWorkFile(hub::HEADERS_FILE);
  std::string text;
  if (!name.empty() && hub::readWorkLines(name, HEADERS_LIMIT, text)) replyHeaders.parse(text);
}

void forgetReplyHeaders() {
  replyHeaders = hub::HeadersFile();
}

void readReplyFields(ReplyHeader& reply, ReplyFile& replyFile) {
  const QwkBlock& header = reply.raw;
  const hub::HeaderFields* section =
      replyHeaders.section(static_cast<std::uint64_t>(reply.firstBlock - 1) * QwkBlock::SIZE);
  const std::string* utf8Mark = section != nullptr ? hub::fieldValue(*section, "Utf8") : nullptr;
  const bool markedUtf8 = utf8Mark != nullptr && hub::trueValue(*utf8Mark);
  const hub::TopKludges kludges = hub::readKludges(topOfText(replyFile, reply), header, markedUtf8);
  reply.utf8 = kludges.utf8 || markedUtf8;
  reply.textSkip = kludges.length;

  reply.to =
      boardField(header, QwkBlock::TO, wholeValue(header, QwkBlock::TO, section, "To", kludges.to),
                 reply.utf8, NAME_LIMIT);
  reply.from = boardField(header, QwkBlock::FROM,
                          wholeValue(header, QwkBlock::FROM, section, "From", kludges.from),
                          reply.utf8, NAME_LIMIT);
  reply.subject =
      boardField(header, QwkBlock::SUBJECT,
                 wholeValue(header, QwkBlock::SUBJECT, section, "Subject", kludges.subject),
                 reply.utf8, SUBJECT_LIMIT);

  // The field is eight characters wide, so any number in it (a negative one
  // too, as the board numbers some) fits; a field without one refers to
  // nothing.
  reply.reference = static_cast<std::int32_t>(header.reference().value_or(0));
  if (reply.reference == 0 && section != nullptr) {
    if (const std::string* answered = hub::fieldValue(*section, "In-Reply-To")) {
      reply.reference = hub::messageNumberOf(*answered, reply.conference, nodeConfig().packetId);
    }
  }
}

}  // namespace door
