// The hub's settings: the environment variables the door, the builder and
// their outside programs read (archiver level, reply wait, telnet, ports,
// packet cap, ...), and the one text file in the hub directory, varnok.conf,
// that holds them for a sysop to read and edit.
//
// Each program takes the file at its start (see applySettingsFile): a value
// from the file is put into the program's environment unless the environment
// sets that variable already, so the code that uses a setting keeps reading
// its variable, children such as pkzip inherit it, and a variable given on
// the command line or in a service's unit still wins.
//
// The file: one NAME=VALUE a line (blanks around either side are ignored, a
// value may be quoted with "..." or '...'), lines beginning with '#' and
// blank lines ignored, LF or CR LF line ends. Only the names of the table
// below are taken; a line that sets anything else (PATH, say) is reported
// and ignored, as is a value the setting does not accept: the program then
// uses the setting's default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hub {

// The settings file in the hub directory.
inline constexpr const char* SETTINGS_FILE = "varnok.conf";
// A longer file is no settings file: it is not read.
inline constexpr std::size_t SETTINGS_FILE_LIMIT = 64 * 1024;

struct SettingSpec {
  const char* name;
  // The value the programs use when the setting is not given ("" when it is
  // worked out at run time; defaultText says how).
  const char* defaultValue;
  // The default as messages and the file name it: "6", "one per processor".
  const char* defaultText;
  // What a good value is, for messages: "a level from 0 to 9".
  const char* expected;
  // What the setting does, in lines for the file's comments (no '#').
  const char* description;
  bool (*valid)(std::string_view value);
};

// Every setting, in the order the file lists them.
const std::vector<SettingSpec>& hubSettings();
// The setting named `name`, or nullptr.
const SettingSpec* findSetting(std::string_view name);

// A line of the file that sets a known setting.
struct SettingLine {
  std::string name;
  std::string value;
  int line = 0;
  bool valid = false;
};

struct SettingsFileContents {
  // The file was there and was read.
  bool present = false;
  // The known settings it sets, in file order; a name set twice is here
  // twice (the later line counts).
  std::vector<SettingLine> lines;
  // What is wrong with it besides bad values (unknown names, lines that set
  // nothing, a file that cannot be read), each message naming the file and
  // its line.
  std::vector<std::string> problems;
};

// Reads `text` as a settings file named `fileName` in messages.
SettingsFileContents parseSettings(std::string_view text, std::string_view fileName);
// Reads the settings file at `path`; a missing file is no problem.
SettingsFileContents readSettingsFile(const std::string& path);

// Takes the settings file at `path` (in the hub directory, where the
// programs start): sets each variable the file gives a good value and the
// environment does not set (a variable set to "" counts as not set).
// Returns what the sysop should be told: each bad line, with its line
// number and what is used instead. Remembered for settingsInForce.
std::vector<std::string> applySettingsFile(const std::string& path = SETTINGS_FILE);

enum class SettingOrigin { ENVIRONMENT, FILE, DEFAULT };

struct SettingInForce {
  const SettingSpec* spec = nullptr;
  // The value as given ("" for a default worked out at run time).
  std::string value;
  SettingOrigin origin = SettingOrigin::DEFAULT;
  // The file's line, for SettingOrigin::FILE.
  int line = 0;
  // False for an environment value the setting does not accept: the program
  // then uses its default.
  bool valid = true;
};

// Every setting as the programs started now would take it, and where it comes
// from: the environment (set before applySettingsFile took the file), the
// file's line, or the default.
std::vector<SettingInForce> settingsInForce();

// The settings file as hubtool writes it into a new hub: a comment on how it
// works, then every setting with what it does and its default, commented
// out (remove the '#' to change it).
std::string settingsFileText();

}  // namespace hub
