#include "platform/text_conversion.h"

#include <iconv.h>
#include <locale.h>

#include <cerrno>

#include "platform/video.h"

namespace platform {
namespace {

constexpr std::size_t CHUNK = 1024;

bool continuationByte(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// iconv's transliteration follows the calling thread's LC_CTYPE: in the "C"
// locale it knows quotes and dashes but turns most accented letters that
// CP437 lacks into '?', in C.UTF-8 it takes their base letters. The
// conversion always runs in C.UTF-8 (where the system has it), so a door
// started from a terminal and one started by a board store the same bytes.
locale_t transliterationLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

class LocaleScope {
 public:
  explicit LocaleScope(locale_t locale)
      : previous_(locale != static_cast<locale_t>(0) ? uselocale(locale)
                                                     : static_cast<locale_t>(0)) {}
  ~LocaleScope() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  locale_t previous_;
};

// Without a CP437 converter (a system without iconv's modules) ASCII still
// comes through and every other character is one '?'.
std::string asciiOnly(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    out += '?';
    while (i + 1 < utf8.size() && continuationByte(static_cast<unsigned char>(utf8[i + 1]))) ++i;
  }
  return out;
}

}  // namespace

std::string utf8ToCp437(std::string_view utf8) {
  // Most lines of most replies are plain ASCII, which both share.
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(utf8);

  LocaleScope scope(transliterationLocale());
  iconv_t convert = iconv_open("CP437//TRANSLIT", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) return asciiOnly(utf8);

  std::string out;
  out.reserve(utf8.size());
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char buffer[CHUNK];
  while (inLeft > 0) {
    char* produced = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t result = iconv(convert, &in, &inLeft, &produced, &room);
    out.append(buffer, static_cast<std::size_t>(produced - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A byte that begins no character (EILSEQ), or a character cut off at
    // the end (EINVAL): one '?' for it and the continuation bytes after it.
    out += '?';
    ++in;
    --inLeft;
    while (inLeft > 0 && continuationByte(static_cast<unsigned char>(*in))) {
      ++in;
      --inLeft;
    }
  }
  iconv_close(convert);
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) {
    const auto byte = static_cast<std::uint8_t>(c);
    appendUtf8(out, byte < 0x80 ? static_cast<char32_t>(byte) : pcGlyph(byte));
  }
  return out;
}

}  // namespace platform
