/*
 * Writes and reads the sections of HEADERS.DAT and makes and recognises the hub's Message-IDs.
 * Writers append to one string of their own: appendSectionName, an appendField per key, then
 * endSection. HeadersFile::parse reads text into a map from each section's offset to its fields in
 * file order; fieldValue and trueValue then look within one section. messageNumberOf gives back
 * the number appendMessageId put into an id for the same conference and packet id, and 0 for any
 * other text.
 */
#include "hub/headers_file.h"

#include <charconv>
#include <cctype>
#include <limits>

#include "hostdata/text_helpers.h"

namespace hub {
namespace {

// Only spaces and tabs are trimmed.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The offset a section line names ("[80]", "[0000A0]", "[0x1A0]"), or false
// when the line names none.
bool sectionOffset(std::string_view line, std::uint64_t& offset) {
  // At least "[x]": a bracket, one character and a bracket.
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return false;
  std::string_view hex = trimmed(line.substr(1, line.size() - 2));
  // The prefix is dropped only when something follows it, so "[0x]" keeps "0x" and is refused at
  // the 'x'.
  if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
  if (hex.empty()) return false;
  std::uint64_t value = 0;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // A value above max >> 4 would overflow when shifted by a digit, so the line names no offset;
    // leading zeros keep the value at 0 and are harmless.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return false;
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  offset = value;
  return true;
}

// A decimal number of one to ten digits that fits a positive 32-bit value.
bool positiveNumber(std::string_view digits, std::int64_t& value) {
  if (digits.empty() || digits.size() > 10) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // "0" and "2147483648" are refused; ten digits always fit the 64-bit sum.
  return value > 0 && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void appendSectionName(std::string& out, std::uint64_t offset) {
  // Digits are made lowest first and appended in reverse: 160 gives "a0", so "[a0]"; the do-while
  // makes 0 give "[0]".
  static const char* DIGITS = "0123456789abcdef";
  char hex[16];
  std::size_t length = 0;
  do {
    hex[length++] = DIGITS[offset & 0xF];
    offset >>= 4;
  } while (offset != 0);
  out += '[';
  while (length > 0) out += hex[--length];
  out += "]\r\n";
}

void appendField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  // `start` marks where the value begins, so only the value's CR and LF become blanks: "a\r\nb" is
  // written "a  b".
  const std::size_t start = out.size();
  out += value;
  for (std::size_t at = out.find_first_of("\r\n", start); at != std::string::npos;
       at = out.find_first_of("\r\n", at + 1)) {
    out[at] = ' ';
  }
  out += "\r\n";
}

void endSection(std::string& out) {
  out += "\r\n";
}

void HeadersFile::parse(std::string_view text) {
  // Null until a section line names an offset; a bracketed line that names none sets it back to
  // null, and keys after it are passed over until the next good section.
  HeaderFields* current = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(start, end - start));
    // A CR LF pair leaves an empty line between its two bytes, which the empty-line check skips.
    start = end + 1;
    if (line.empty()) continue;
    std::uint64_t offset = 0;
    if (line.front() == '[') {
      // operator[] makes the section or finds it, so a section named twice gathers the keys of
      // both.
      current = sectionOffset(line, offset) ? &sections_[offset] : nullptr;
      continue;
    }
    if (current == nullptr) continue;
    // Splits at whichever of ':' and '=' comes first: "Subject: a=b" keeps "a=b" as the value.
    const std::size_t separator = line.find_first_of(":=");
    if (separator == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, separator));
    const std::string_view value = trimmed(line.substr(separator + 1));
    // A key with nothing after it says nothing; kept, it would hide a
    // later line that gives the same key a value.
    if (key.empty() || value.empty()) continue;
    // A key given twice is kept twice in file order; fieldValue finds the first.
    current->emplace_back(std::string(key), std::string(value));
  }
}

const HeaderFields* HeadersFile::section(std::uint64_t offset) const {
  const auto found = sections_.find(offset);
  return found == sections_.end() ? nullptr : &found->second;
}

const std::string* fieldValue(const HeaderFields& fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    // The first field of that name, in any letter case, wins.
    if (hostdata::equalIgnoringCase(name, key)) return &value;
  }
  return nullptr;
}

bool trueValue(std::string_view value) {
  value = trimmed(value);
  // Spaces and tabs around the value are ignored; any other text, "2" included, is false.
  return hostdata::equalIgnoringCase(value, "true") || hostdata::equalIgnoringCase(value, "yes") ||
         hostdata::equalIgnoringCase(value, "on") || value == "1";
}

void appendMessageId(std::string& out, std::int32_t number, long conference,
                     std::string_view packetId) {
  // 24 bytes hold any 32-bit number or long with its sign; number 1234, conference 1 and packet id
  // "DEMOHUB" give "<1234.1@DEMOHUB>".
  char digits[24];
  out += '<';
  out.append(digits, static_cast<std::size_t>(
                         std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
  out += '.';
  out.append(digits, static_cast<std::size_t>(
                         std::to_chars(digits, digits + sizeof digits, conference).ptr - digits));
  out += '@';
  out += packetId;
  out += '>';
}

std::string messageId(std::int32_t number, long conference, std::string_view packetId) {
  std::string id;
  appendMessageId(id, number, conference, packetId);
  return id;
}

std::int32_t messageNumberOf(std::string_view value, long conference, std::string_view packetId) {
  // Only the first <...> counts; text around it is ignored.
  const std::size_t open = value.find('<');
  if (open == std::string_view::npos) return 0;
  const std::size_t close = value.find('>', open);
  if (close == std::string_view::npos) return 0;
  const std::string_view id = value.substr(open + 1, close - open - 1);
  const std::size_t dot = id.find('.');
  const std::size_t at = id.find('@');
  // The first '.' must come before the first '@'.
  if (dot == std::string_view::npos || at == std::string_view::npos || at < dot) return 0;
  std::int64_t number = 0;
  std::int64_t inConference = 0;
  // Both numbers must be positive, so the cast at the end cannot change the value and an id for
  // conference 0 gives 0.
  if (!positiveNumber(id.substr(0, dot), number) ||
      !positiveNumber(id.substr(dot + 1, at - dot - 1), inConference)) {
    return 0;
  }
  // The conference is compared as a number, so "<5.01@X>" matches conference 1; the packet id is
  // compared in any letter case, and an empty one never matches.
  if (inConference != conference || packetId.empty() ||
      !hostdata::equalIgnoringCase(id.substr(at + 1), packetId))
    return 0;
  return static_cast<std::int32_t>(number);
}

}  // namespace hub
