/*
 * Gives char-buffer and std::string forms of the same newline-stripping, blank-trimming and
 * capitalizing rules, with ASCII-only case folding and a backslash path join beside them. Both
 * capitalizeWords forms share one per-character rule, so they give the same result for the same
 * text.
 */
#include "hostdata/text_helpers.h"

#include <cstring>

namespace hostdata {

void stripNewline(char* text) {
  std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
}

void stripNewline(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

void trimSpaces(char* text) {
  std::size_t leading = std::strspn(text, " ");
  std::size_t length = std::strlen(text + leading);
  // The source and destination overlap, so memmove is needed rather than memcpy; length + 1
  // carries the terminating NUL along.
  std::memmove(text, text + leading, length + 1);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
}

void trimSpaces(std::string& text) {
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
}

namespace {

// inWord carries word state from one call to the next, so the caller starts it false and keeps it
// across the whole text. For example, "mcDONALD x" becomes "Mcdonald X".
char capitalizeChar(char c, bool& inWord) {
  if (c == ' ') {
    inWord = false;
    return c;
  }
  bool first = !inWord;
  inWord = true;
  if (first && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (!first && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

}  // namespace

char* capitalizeWords(char* text) {
  bool inWord = false;
  for (char* p = text; *p != '\0'; ++p) *p = capitalizeChar(*p, inWord);
  return text;
}

std::string& capitalizeWords(std::string& text) {
  bool inWord = false;
  for (char& c : text) c = capitalizeChar(c, inWord);
  return text;
}

std::string& upperCase(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // "C:\PCB" and "USERS" give "C:\PCB\USERS"; "C:\PCB\" gets no second separator.
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
  out += name;
  return out;
}

}  // namespace hostdata
