/*
 * Works out which hub settings are in force and writes the settings file. applySettingsFile reads
 * the file through readSettingsFile and parseSettings, checking each value with its setting's
 * `valid` function. It then puts every good value that the environment does not already set into
 * the process environment, and records what it found in takenSettings. settingsInForce reads that
 * record, so it reports the environment as it was before the file was applied. hubSettings builds
 * the table once and fills in the port descriptions; findSetting and settingsFileText both walk
 * that table in its order.
 */
#include "hub/hub_settings.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "hostdata/text_helpers.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace hub {
namespace {

// ---------------------------------------------------------------------------
// What each setting accepts. Each accepts what the program that reads the
// variable takes for a real choice, so a value the file passes means what the
// sysop wrote; a value a program would take for its default anyway (an
// unknown OSTREL_QWKE word) is refused here, so the sysop hears of the slip.
// ---------------------------------------------------------------------------

bool allDigits(std::string_view value, std::size_t most) {
  // An empty value is refused. `most` caps the length, so the callers' strtol and strtoll never
  // see more digits than they can hold; a sign is refused as a non-digit.
  if (value.empty() || value.size() > most) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A whole number from `low` to `high`, written without a sign.
bool numberBetween(std::string_view value, long low, long high) {
  // Nine digits reach at most 999999999, which fits in a long even where a long has 32 bits. For
  // example, "86401" passes the digit check but fails replyWait's upper bound.
  if (!allDigits(value, 9)) return false;
  long number = std::strtol(std::string(value).c_str(), nullptr, 10);
  return number >= low && number <= high;
}

bool zipLevel(std::string_view value) {
  // Exactly one digit, so "10" and "" are refused.
  return value.size() == 1 && value[0] >= '0' && value[0] <= '9';
}

// The builder takes 1 to 64 (MOST_JOBS), in at most two digits.
bool archiverJobs(std::string_view value) {
  // The two-digit check comes first, so "064" is refused even though it is 64, while "01" passes
  // as 1.
  return allDigits(value, 2) && numberBetween(value, 1, 64);
}

bool onOrOff(std::string_view value) {
  // The comparison ignores case, so "ON" and "Yes" pass and "enable" does not.
  for (const char* word : {"on", "off", "yes", "no", "1", "0", "true", "false"}) {
    if (hostdata::equalIgnoringCase(value, word)) return true;
  }
  return false;
}

bool messageCap(std::string_view value) {
  // The upper bound is simply the largest nine-digit number; 0 is accepted.
  return numberBetween(value, 0, 999999999);
}

bool replyWait(std::string_view value) {
  return numberBetween(value, 0, 86400);
}

// The door takes 0 to 3600 (an hour).
bool importWait(std::string_view value) {
  return numberBetween(value, 0, 3600);
}

// pkunzip's size: bytes (up to 18 digits), or up to 9 digits of K, M or G.
bool replySize(std::string_view value) {
  // A bare number may have up to 18 digits. Otherwise the last character must be a unit letter
  // after 1 to 9 digits: "64M" passes, while "M" (too short), "1.5G" and "1234567890K" are
  // refused.
  if (allDigits(value, 18)) return true;
  if (value.size() < 2) return false;
  char unit = value.back();
  return allDigits(value.substr(0, value.size() - 1), 9) &&
         (unit == 'K' || unit == 'M' || unit == 'G' || unit == 'k' || unit == 'm' || unit == 'g');
}

// The door compares these words exactly.
bool telnetChoice(std::string_view value) {
  // Unlike onOrOff, case matters here: "Auto" is refused.
  return value == "auto" || value == "on" || value == "off";
}

// A device path (absolute: the door opens it from its work directory),
// stdio, or fd:N.
bool linkName(std::string_view value) {
  // For "fd:", at least one digit must follow, since allDigits refuses an empty string. A path
  // must start with '/', be at most 4096 bytes long and contain no control character or DEL.
  if (value == "stdio") return true;
  if (value.starts_with("fd:")) return allDigits(value.substr(3), 9);
  if (!value.starts_with("/") || value.size() > 4096) return false;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool tcpPort(std::string_view value) {
  return numberBetween(value, 1, 65535);
}

bool exchangeNode(std::string_view value) {
  return numberBetween(value, 1, 999);
}

// The event log takes 1 KiB up to 2^30 KiB.
bool eventLogSize(std::string_view value) {
  // The range runs from 1 to 1073741824 (2^30), which has ten digits, so "0" and any eleven-digit
  // value are refused.
  return allDigits(value, 10) && std::strtoll(std::string(value).c_str(), nullptr, 10) >= 1 &&
         std::strtoll(std::string(value).c_str(), nullptr, 10) <= (1ll << 30);
}

// The %d is filled with the port number by linkDescription.
constexpr const char* LINK_DESCRIPTION =
    "The caller's link when the drop file names port %d: a device path (a\n"
    "serial line or pseudo-terminal), stdio (the door's own standard input\n"
    "and output, as under inetd or socat) or fd:N (a descriptor the board\n"
    "hands over).";

std::vector<SettingSpec> makeSettings() {
  // This order is the order the file lists the settings and the order settingsInForce reports
  // them. The port entries carry a null description, which hubSettings replaces. OSTREL_JOBS has
  // an empty defaultValue because its default is worked out at run time.
  std::vector<SettingSpec> table = {
      {"OSTREL_JOBS", "", "one per processor, at most 64", "a number from 1 to 64",
       "How many accounts' packets the builder archives at once while it reads\n"
       "the next accounts' mail. Empty: one per processor.",
       archiverJobs},
      {"OSTREL_QWKE", "on", "on", "on or off",
       "on: packets also carry what newer offline readers read (TOREADER.EXT,\n"
       "HEADERS.DAT, whole long names and subjects); off: plain QWK, for\n"
       "callers whose readers stumble over them.",
       onOrOff},
      {"OSTREL_MAX_MESSAGES", "5000", "5000", "a number from 0 up",
       "The most messages one packet holds; the rest comes in the next packets,\n"
       "oldest first, so a new account catches up over several calls. 0: no\n"
       "limit.",
       messageCap},
      {"VARNOK_ZIP_LEVEL", "6", "6", "a level from 0 to 9",
       "The packets' compression level: 0 stores, 1 is fastest, 9 packs\n"
       "hardest.",
       zipLevel},
      {"VARNOK_REPLY_WAIT", "60", "60", "a number of seconds from 0 to 86400",
       "Seconds the transfer waits for the caller's reply packet to begin, or\n"
       "for a stalled one to go on, before the call goes on without it.",
       replyWait},
      {"VARNOK_IMPORT_WAIT", "60", "60", "a number of seconds from 0 to 3600",
       "Seconds a door waits for another import of the same account's replies\n"
       "(the account calling on two lines, or exchanging while in the door)\n"
       "before it leaves its packet for the next import. 0: no wait.",
       importWait},
      {"VARNOK_REP_LIMIT", "64M", "64M", "a number of bytes, or of K, M or G",
       "The most a caller's reply packet may unpack to: a number of bytes, or\n"
       "of K, M or G. A larger packet is refused whole.",
       replySize},
      {"VARNOK_TELNET", "auto", "auto", "auto, on or off",
       "Whether the caller's link speaks telnet: auto (a socket the board's\n"
       "drop file names as a telnet connection), on (any socket), off (never:\n"
       "raw bytes).",
       telnetChoice},
      {"VARNOK_PORT1", "/dev/ttyS0", "/dev/ttyS0", "a device path, stdio or fd:N", nullptr,
       linkName},
      {"VARNOK_PORT2", "/dev/ttyS1", "/dev/ttyS1", "a device path, stdio or fd:N", nullptr,
       linkName},
      {"VARNOK_PORT3", "/dev/ttyS2", "/dev/ttyS2", "a device path, stdio or fd:N", nullptr,
       linkName},
      {"VARNOK_PORT4", "/dev/ttyS3", "/dev/ttyS3", "a device path, stdio or fd:N", nullptr,
       linkName},
      {"VARNOK_EXCHANGE_PORT", "2121", "2121", "a TCP port from 1 to 65535",
       "The TCP port the hub's FTP exchange listens on.", tcpPort},
      {"VARNOK_EXCHANGE_SFTP_PORT", "2222", "2222", "a TCP port from 1 to 65535",
       "The TCP port of the exchange's SFTP, where the configuration offers it.", tcpPort},
      {"VARNOK_EXCHANGE_NODE", "1", "1", "a node number from 1 to 999",
       "The node number an import of an exchanged reply packet runs as (its\n"
       "log lines and the board's callers log name it).",
       exchangeNode},
      {"VARNOK_EVENTS_MAX_KB", "4096", "4096", "a number of KiB from 1 up",
       "The size in KiB at which the hub's event log is rotated.", eventLogSize},
  };
  return table;
}

// The port settings' descriptions, made once from their number.
const char* linkDescription(int port) {
  // There is one cached text for each of ports 1 to 4, so `port` must lie in that range. Each text
  // is built on its first use and kept for the rest of the program, so the returned pointer stays
  // valid.
  static std::string texts[4];
  std::string& text = texts[port - 1];
  if (text.empty()) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, LINK_DESCRIPTION, port);
    text = buffer;
  }
  return text.c_str();
}

// ---------------------------------------------------------------------------
// Reading the file
// ---------------------------------------------------------------------------

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Only spaces and tabs are trimmed; parseSettings strips a CR before calling this.
  return text;
}

bool validName(std::string_view name) {
  // Only letters, digits and '_' are allowed, so a line such as "MY-VAR=1" is reported as not a
  // setting.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string lineLabel(std::string_view fileName, int line) {
  return std::string(fileName) + " line " + std::to_string(line);
}

// A variable set to something: "" counts as not set, as the programs read it.
std::optional<std::string> environmentValue(const char* name) {
  // An empty variable is treated like an unset one, so "VARNOK_ZIP_LEVEL=" in the environment does
  // not stop the file's value from being used.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// What applySettingsFile found, for settingsInForce.
struct Taken {
  // There is one entry per setting, in table order. `environment` is captured before
  // applySettingsFile sets anything, so a value taken from the file is never mistaken for one from
  // the environment.
  const SettingSpec* spec = nullptr;
  std::optional<std::string> environment;  // before the file was taken
  std::optional<SettingLine> fileLine;     // the line that counts
};

std::vector<Taken>& takenSettings() {
  // The vector is shared by applySettingsFile, which refills it, and settingsInForce, which copies
  // it.
  static std::vector<Taken> taken;
  return taken;
}

}  // namespace

const std::vector<SettingSpec>& hubSettings() {
  // The static table is built on the first call. The last character of a port's name gives its
  // number: "VARNOK_PORT3" gets the text for port 3.
  static const std::vector<SettingSpec> table = [] {
    std::vector<SettingSpec> settings = makeSettings();
    for (SettingSpec& spec : settings) {
      std::string_view name = spec.name;
      if (name.starts_with("VARNOK_PORT")) spec.description = linkDescription(name.back() - '0');
    }
    return settings;
  }();
  return table;
}

const SettingSpec* findSetting(std::string_view name) {
  // This is a linear search with an exact comparison, so "ostrel_jobs" is not found.
  for (const SettingSpec& spec : hubSettings()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Lines are counted from 1, including blank and comment lines, so every message names the line the
// sysop sees in an editor.
SettingsFileContents parseSettings(std::string_view text, std::string_view fileName) {
  SettingsFileContents contents;
  contents.present = true;
  int number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no newline is taken whole and ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line);
    // '#' starts a comment only at the start of a line; a '#' after a value belongs to the value.
    if (line.empty() || line.front() == '#') continue;

    // The first '=' splits the line, so the value itself may contain '='.
    std::size_t equals = line.find('=');
    std::string_view name = trimmed(line.substr(0, equals));
    if (equals == std::string_view::npos || !validName(name)) {
      contents.problems.push_back(lineLabel(fileName, number) +
                                  ": not a setting (NAME=VALUE); ignored");
      continue;
    }
    const SettingSpec* spec = findSetting(name);
    if (spec == nullptr) {
      contents.problems.push_back(lineLabel(fileName, number) + ": " + std::string(name) +
                                  " is not a setting of the hub; ignored");
      continue;
    }
    std::string_view value = trimmed(line.substr(equals + 1));
    // Quotes are removed only when the same kind stands at both ends: 'abc' gives abc, but "abc
    // keeps its lone quote. "" gives an empty value, which means the default.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    SettingLine setting{spec->name, std::string(value), number, false};
    // An empty value leaves the setting at its default, as an empty
    // variable does.
    setting.valid = value.empty() || spec->valid(value);
    contents.lines.push_back(std::move(setting));
  }
  return contents;
}

SettingsFileContents readSettingsFile(const std::string& path) {
  SettingsFileContents contents;
  platform::OpenError error = platform::OpenError::NONE;
  std::FILE* in = platform::openStream(path, "rb", platform::SHARE_DENY_NONE, &error);
  if (in == nullptr) {
    // A missing file leaves `present` false with no problem. Any other failure to open is reported
    // and the defaults are used.
    if (error != platform::OpenError::NOT_FOUND) {
      contents.present = true;
      contents.problems.push_back(path + ": cannot be read; the settings' defaults are used");
    }
    return contents;
  }
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  // Reading stops once the text is longer than the limit, so at most one buffer beyond it is ever
  // read. A file of exactly 64 KiB is still parsed.
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0 &&
         text.size() <= SETTINGS_FILE_LIMIT) {
    text.append(buffer, got);
  }
  bool failed = std::ferror(in) != 0;
  platform::closeStream(in);
  // A file that fails to read, or is too long, is not parsed at all, not even partly.
  if (failed || text.size() > SETTINGS_FILE_LIMIT) {
    contents.present = true;
    contents.problems.push_back(path + (failed ? ": cannot be read" : ": longer than 64 KiB") +
                                "; the settings' defaults are used");
    return contents;
  }
  return parseSettings(text, path);
}

std::vector<std::string> applySettingsFile(const std::string& path) {
  SettingsFileContents contents = readSettingsFile(path);
  std::vector<std::string> messages = contents.problems;
  std::vector<Taken>& taken = takenSettings();
  // Clearing the record first means a second call reflects only the file read this time.
  taken.clear();
  for (const SettingSpec& spec : hubSettings())
    taken.push_back({&spec, environmentValue(spec.name), {}});

  for (const SettingLine& line : contents.lines) {
    Taken* entry = nullptr;
    // Every line's name came from findSetting, so a matching entry always exists here.
    for (Taken& t : taken) {
      if (line.name == t.spec->name) entry = &t;
    }
    if (!line.valid) {
      std::string message = lineLabel(path, line.line) + ": " + line.name + "=" + line.value +
                            " is not " + entry->spec->expected + "; ";
      message += entry->environment
                     ? "the environment's " + line.name + " is used"
                     : "the default (" + std::string(entry->spec->defaultText) + ") is used";
      messages.push_back(message);
      // A bad later line does not bring back an earlier one's value.
      entry->fileLine.reset();
      continue;
    }
    // A later good line replaces an earlier one for the same setting.
    entry->fileLine = line;
  }
  for (Taken& t : taken) {
    // An environment value wins, so the file's value is dropped silently.
    if (t.environment || !t.fileLine) continue;
    // An empty value in the file is the default: nothing to set.
    if (t.fileLine->value.empty()) continue;
    // The value goes into this process's environment, so the code and child programs that read the
    // variable see it.
    platform::setEnvironment(t.spec->name, t.fileLine->value);
  }
  return messages;
}

std::vector<SettingInForce> settingsInForce() {
  std::vector<SettingInForce> settings;
  // This works on a copy. Without an earlier applySettingsFile, the environment as it stands now
  // counts as the environment.
  std::vector<Taken> taken = takenSettings();
  if (taken.empty()) {
    for (const SettingSpec& spec : hubSettings())
      taken.push_back({&spec, environmentValue(spec.name), {}});
  }
  for (const Taken& t : taken) {
    SettingInForce setting;
    setting.spec = t.spec;
    if (t.environment) {
      setting.value = *t.environment;
      setting.origin = SettingOrigin::ENVIRONMENT;
      // Only environment values are checked here; file values were checked by parseSettings, and a
      // bad one was already dropped.
      setting.valid = t.spec->valid(*t.environment);
    } else if (t.fileLine && !t.fileLine->value.empty()) {
      setting.value = t.fileLine->value;
      setting.origin = SettingOrigin::FILE;
      setting.line = t.fileLine->line;
    } else {
      // For OSTREL_JOBS this is "", which marks a default worked out at run time.
      setting.value = t.spec->defaultValue;
    }
    settings.push_back(setting);
  }
  return settings;
}

std::string settingsFileText() {
  std::string text =
      "# varnok.conf: the hub's settings. varnok, ostrel and hubtool read this\n"
      "# file when they start in this directory (the hub directory).\n"
      "#\n"
      "# One NAME=VALUE a line. Every setting is shown below with its default,\n"
      "# commented out: remove the '#' and change the value to change it. A\n"
      "# variable of the same name in a program's environment wins over this\n"
      "# file. A bad value is reported (with its line) and the default is used.\n"
      "# `hubtool settings` shows the settings in force and where each comes from.\n";
  for (const SettingSpec& spec : hubSettings()) {
    text += "\n";
    std::string_view description = spec.description;
    while (!description.empty()) {
      std::size_t end = description.find('\n');
      // Each line of the description becomes a comment line.
      text += "# ";
      text += description.substr(0, end);
      text += "\n";
      description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
    }
    // For a default worked out at run time, the commented line would show an empty value, so
    // defaultText is written above it, for example "# (default: one per processor, at most 64)".
    if (*spec.defaultValue == '\0') {
      text += "# (default: " + std::string(spec.defaultText) + ")\n";
    }
    // Each line is commented out, so a new file changes nothing until the sysop edits it.
    text += "#" + std::string(spec.name) + "=" + spec.defaultValue + "\n";
  }
  return text;
}

}  // namespace hub
