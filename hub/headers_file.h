// HEADERS.DAT: the whole header of each message of a packet (or reply
// packet) beside its 25-character QWK header. A text file of sections, one
// per message, each named by the hexadecimal byte offset of the message's
// header block in MESSAGES.DAT (or in <id>.MSG) and holding "Key: Value"
// lines:
//
//   [80]
//   To: Bartholomew Quincy-Fairweather
//   From: Sysop
//   Subject: Re: The new nodelist and what it means here
//   Message-ID: <1234.1@DEMOHUB>
//   In-Reply-To: <1200.1@DEMOHUB>
//
// Keys used here: To, From, Subject (whole), Message-ID, In-Reply-To (the
// message answered) and Utf8 ("true": the message's fields and text are
// UTF-8; otherwise they are the PC character set).
//
// The builder writes sections with CR LF lines, lower-case hexadecimal and
// an empty line after each; the reader takes what other programs write too:
// hexadecimal in any case and with leading zeros, "Key: Value" or
// "Key=Value", CR LF or LF, keys in any case.
//
// Message-IDs are made from the hub's packet identifier, the host's
// conference number and the message number: "<number>.<conference>@<id>".
// They stay the same from packet to packet, so a reader keeps a thread
// together across packets, and a reply's In-Reply-To leads back to the
// message it answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hub {

inline constexpr const char* HEADERS_FILE = "HEADERS.DAT";

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// A section, written piece by piece onto `out` (a packet's sections are
// written by the thousand): its name "[<offset in hex>]", a "Key: Value"
// line per field (line ends inside a value become blanks), then an empty
// line; CR LF throughout.
void appendSectionName(std::string& out, std::uint64_t offset);
void appendField(std::string& out, std::string_view key, std::string_view value);
void endSection(std::string& out);

// The sections of a HEADERS.DAT, by offset.
class HeadersFile {
 public:
  // Reads `text`; lines that are neither a section name nor a key with a
  // value, and keys before the first section, are passed over. A section
  // named twice gathers the keys of both.
  void parse(std::string_view text);
  bool empty() const { return sections_.empty(); }
  // The fields of the section at `offset`, or nullptr when there is none.
  const HeaderFields* section(std::uint64_t offset) const;

 private:
  std::unordered_map<std::uint64_t, HeaderFields> sections_;
};

// The value of `key` (any letter case) among `fields`, or nullptr.
const std::string* fieldValue(const HeaderFields& fields, std::string_view key);

// True for "true", "yes", "on" or "1" in any letter case.
bool trueValue(std::string_view value);

// "<number>.<conference>@<packetId>", made or appended to `out`.
std::string messageId(std::int32_t number, long conference, std::string_view packetId);
void appendMessageId(std::string& out, std::int32_t number, long conference,
                     std::string_view packetId);

// The message number of a Message-ID of ours (the first <...> in `value`)
// for a message of `conference` on the hub `packetId` (any letter case); 0
// when `value` names no such message.
std::int32_t messageNumberOf(std::string_view value, long conference, std::string_view packetId);

}  // namespace hub
