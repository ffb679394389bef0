/*
 * Makes, reads and writes the exchange's passwd-style login lines, and derives default login names
 * and port settings. A line holds seven colon-separated fields; loginLine writes them in the order
 * parseLoginLine reads them back, ending with a fixed shell. readExchangeLogins gives either every
 * login in the file or a problem naming the first bad line. writeExchangeLogins replaces the whole
 * file through platform::FileReplacement, then sets its mode.
 */
#include "hub/exchange_logins.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hub/hub_files.h"
#include "platform/accounts.h"
#include "platform/replace_file.h"

namespace hub {
namespace {

// The shell field of every written line; parsing does not look at it.
constexpr const char* NO_SHELL = "/bin/false";
// The default login's length, the longest QWK packet id.
constexpr std::size_t QWK_ID_LIMIT = 8;

bool isAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Splits at every colon and keeps empty fields: "a::b" gives "a", "", "b", and a line without a
// colon gives one field; the last field takes the rest of the line.
std::vector<std::string> splitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = line.find(':', start);
    fields.emplace_back(
        line.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return fields;
}

// At most ten digits, summed in an unsigned long and refused above 0xFFFFFFFF, so "4294967296" is
// not an id; empty text and any non-digit are refused too.
bool parseId(const std::string& text, unsigned& value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number > 0xFFFFFFFFul) return false;
  value = static_cast<unsigned>(number);
  return true;
}

int portFrom(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  // The whole text must be decimal and within 1..65535, so "21x" and "0" both give the fallback.
  if (*end != '\0' || port < 1 || port > 65535) return fallback;
  return static_cast<int>(port);
}

}  // namespace

bool validLoginName(std::string_view login) {
  if (login.empty() || login.size() > LOGIN_LIMIT || !isAsciiAlnum(login.front())) return false;
  for (char c : login) {
    if (!isAsciiAlnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Characters that are not ASCII letters or digits are dropped, not replaced: "Mr. X-1" gives
// "MRX1".
std::string defaultLoginName(std::string_view account) {
  std::string login;
  for (char c : account) {
    if (!isAsciiAlnum(c)) continue;
    login += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (login.size() == QWK_ID_LIMIT) break;
  }
  return login;
}

bool accountFitsLoginLine(std::string_view account) {
  if (account.empty()) return false;
  for (char c : account) {
    // A ':' would add a field to the line; bytes below 32 and 127 are refused, bytes above 127 are
    // allowed.
    if (c == ':' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  return true;
}

std::string loginLine(const ExchangeLogin& login) {
  return login.login + ":" + login.passwordHash + ":" + std::to_string(login.uid) + ":" +
         std::to_string(login.gid) + ":" + login.account + ":" + login.folder + ":" + NO_SHELL;
}

bool parseLoginLine(std::string_view line, ExchangeLogin& login) {
  const std::vector<std::string> fields = splitFields(line);
  // Exactly seven fields, so a line whose account holds a ':' is not a login.
  if (fields.size() != 7) return false;
  login.login = fields[0];
  login.passwordHash = fields[1];
  login.account = fields[4];
  login.folder = fields[5];
  // The account and the hash are taken as they stand; the login name, both ids and an absolute
  // folder are checked.
  return validLoginName(login.login) && parseId(fields[2], login.uid) &&
         parseId(fields[3], login.gid) && !login.folder.empty() && login.folder[0] == '/';
}

std::string exchangeDirectory(const std::string& hub) {
  return hub + "/" + EXCHANGE_DIRECTORY;
}

std::string exchangeLoginsPath(const std::string& hub) {
  return exchangeDirectory(hub) + "/" + EXCHANGE_LOGINS_FILE;
}

std::string exchangeFolderPath(const std::string& hub, const std::string& baseName) {
  return hub + "/" + LOCAL_EXCHANGE_DIRECTORY + "/" + baseName;
}

bool readExchangeLogins(const std::string& hub, std::vector<ExchangeLogin>& logins,
                        std::string& problem) {
  logins.clear();
  const std::string path = exchangeLoginsPath(hub);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // No file is no logins; a file that is there and unreadable is not.
    std::error_code error;
    // Only a missing path with no error from exists counts as no logins; an error there is
    // reported as unreadable.
    if (!std::filesystem::exists(path, error) && !error) return true;
    problem = path + " cannot be read";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    // A trailing CR is dropped so CR LF files parse; blank lines are skipped but still counted, so
    // `number` names the file's own line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    ExchangeLogin login;
    if (!parseLoginLine(line, login)) {
      problem = path + " line " + std::to_string(number) + " is not a login";
      return false;
    }
    logins.push_back(login);
  }
  return true;
}

bool writeExchangeLogins(const std::string& hub, const std::vector<ExchangeLogin>& logins) {
  std::string text;
  for (const ExchangeLogin& login : logins) text += loginLine(login) + "\n";
  const std::string path = exchangeLoginsPath(hub);
  platform::FileReplacement replacement(path);
  // Each step runs only when the one before it succeeded; the mode is set on the file once it has
  // been replaced.
  if (!replacement.ready() || !replacement.write(text) || !replacement.commit()) return false;
  return platform::setPermissions(path, 0600);
}

const ExchangeLogin* findExchangeLogin(const std::vector<ExchangeLogin>& logins,
                                       std::string_view login) {
  for (const ExchangeLogin& entry : logins) {
    // Compared exactly, letter case included.
    if (entry.login == login) return &entry;
  }
  return nullptr;
}

int exchangePortSetting() {
  return portFrom("VARNOK_EXCHANGE_PORT", DEFAULT_EXCHANGE_PORT);
}

int exchangeSftpPortSetting() {
  return portFrom("VARNOK_EXCHANGE_SFTP_PORT", DEFAULT_EXCHANGE_SFTP_PORT);
}

}  // namespace hub
