#include "hub/qwke.h"

#include "hostdata/text_helpers.h"

namespace hub {
namespace {

constexpr char LINE_END = static_cast<char>(QWK_LINE_END);
constexpr char CONTROL_A = '\x01';

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool continuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void appendLine(std::string& lines, const char* keyword, std::string_view value) {
  lines += keyword;
  for (char c : value) lines += c == LINE_END || c == '\r' || c == '\n' ? '?' : c;
  lines += LINE_END;
}

// Takes one line into `found` when it is a kludge line the rules allow.
bool takeLine(std::string_view line, const QwkBlock& header, TopKludges& found) {
  const bool controlA = !line.empty() && line.front() == CONTROL_A;
  if (controlA) line.remove_prefix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view keyword = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  value = trimBlanks(value);

  if (hostdata::equalIgnoringCase(keyword, "CHRS")) {
    const std::string_view charset = value.substr(0, value.find(' '));
    if (!hostdata::equalIgnoringCase(charset, "UTF-8") &&
        !hostdata::equalIgnoringCase(charset, "UTF8"))
      return false;
    found.utf8 = true;
    return true;
  }
  if (controlA) return false;
  struct Field {
    const char* keyword;
    std::optional<std::string>* value;
    std::size_t offset;
  };
  const Field fields[] = {{"To", &found.to, QwkBlock::TO},
                          {"From", &found.from, QwkBlock::FROM},
                          {"Subject", &found.subject, QwkBlock::SUBJECT}};
  for (const Field& field : fields) {
    if (!hostdata::equalIgnoringCase(keyword, field.keyword)) continue;
    if (field.value->has_value()) return false;
    const std::string stored = header.text(field.offset, QwkBlock::NAME_WIDTH);
    if (!continuesField(stored, value)) return false;
    *field.value = std::string(value);
    return true;
  }
  return false;
}

// The end of the line starting at `start` (its first byte after the line
// end), or npos when it does not end within `text`. `lineEnd` receives
// where the line's own bytes stop.
std::size_t lineAfter(std::string_view text, std::size_t start, std::size_t& lineEnd, bool utf8) {
  std::size_t end = start;
  while (end < text.size() && text[end] != '\r' &&
         (text[end] != LINE_END || (utf8 && !utf8LineEndAt(text, end))))
    ++end;
  if (end >= text.size()) return std::string_view::npos;
  lineEnd = end;
  std::size_t next = end + 1;
  if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  return next;
}

TopKludges readLines(std::string_view text, const QwkBlock& header, bool utf8) {
  TopKludges found;
  std::size_t position = 0;
  bool any = false;
  for (;;) {
    std::size_t lineEnd = 0;
    const std::size_t next = lineAfter(text, position, lineEnd, utf8);
    if (next == std::string_view::npos) break;
    if (!takeLine(text.substr(position, lineEnd - position), header, found)) break;
    any = true;
    position = next;
  }
  if (!any) return found;
  // The empty line that parts the kludge lines from the text, when there is
  // one; the reader's own empty lines after it are text.
  std::size_t lineEnd = 0;
  const std::size_t next = lineAfter(text, position, lineEnd, utf8);
  if (next != std::string_view::npos && lineEnd == position) position = next;
  found.length = position;
  return found;
}

}  // namespace

std::string kludgeLines(std::string_view to, std::string_view from, std::string_view subject) {
  std::string lines;
  to = trimBlanks(to);
  from = trimBlanks(from);
  subject = trimBlanks(subject);
  if (to.size() > QwkBlock::NAME_WIDTH) appendLine(lines, "To: ", to);
  if (from.size() > QwkBlock::NAME_WIDTH) appendLine(lines, "From: ", from);
  if (subject.size() > QwkBlock::NAME_WIDTH) appendLine(lines, "Subject: ", subject);
  if (!lines.empty()) lines += LINE_END;
  return lines;
}

TopKludges readKludges(std::string_view text, const QwkBlock& header, bool utf8) {
  if (utf8) return readLines(text, header, true);
  // Read as UTF-8 first: its line ends are the PC set's minus those that
  // begin a character, so a CHRS line found this way holds for every line.
  TopKludges asUtf8 = readLines(text, header, true);
  if (asUtf8.utf8) return asUtf8;
  return readLines(text, header, false);
}

bool utf8LineEndAt(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != LINE_END) return false;
  return !(at + 2 < text.size() && continuationByte(text[at + 1]) &&
           continuationByte(text[at + 2]));
}

bool continuesField(std::string_view field, std::string_view value) {
  const std::size_t nul = field.find('\0');
  if (nul != std::string_view::npos) field = field.substr(0, nul);
  field = trimBlanks(field);
  value = trimBlanks(value);
  constexpr std::size_t WIDTH = QwkBlock::NAME_WIDTH;
  if (hostdata::equalIgnoringCase(field, trimBlanks(value.substr(0, WIDTH)))) return true;
  if (value.size() <= WIDTH || !continuationByte(value[WIDTH])) return false;
  std::size_t cut = WIDTH;
  while (cut > 0 && continuationByte(value[cut])) --cut;
  return hostdata::equalIgnoringCase(field, trimBlanks(value.substr(0, cut)));
}

}  // namespace hub
