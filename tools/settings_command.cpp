/*
 * Implements the settings subcommand by dispatching on its arguments: no arguments prints every
 * setting in force, and a lone init creates the settings file from the hub's default text. The
 * listing calls hub::settingsInForce twice, once to size the name=value column and once to print
 * it. Both passes must therefore see the same list.
 */
#include "tools/settings_command.h"

#include <algorithm>
#include <cstdio>

#include "hub/hub_settings.h"
#include "platform/directories.h"
#include "platform/replace_file.h"

namespace hubtool {
namespace {

// Builds the origin column: an invalid environment value notes that the default is used, a file
// value cites its line, and a default shows its text only when the default value is an empty
// string.
std::string origin(const hub::SettingInForce& setting) {
  switch (setting.origin) {
    case hub::SettingOrigin::ENVIRONMENT:
      return setting.valid ? "environment"
                           : "environment, not " + std::string(setting.spec->expected) +
                                 ": the default (" + setting.spec->defaultText + ") is used";
    case hub::SettingOrigin::FILE:
      return std::string(hub::SETTINGS_FILE) + " line " + std::to_string(setting.line);
    case hub::SettingOrigin::DEFAULT:
      break;
  }
  return *setting.spec->defaultValue == '\0' ? "default: " + std::string(setting.spec->defaultText)
                                             : "default";
}

// The settings as the programs started here take them. The file was taken
// at hubtool's start (its environment now holds the file's values, and its
// bad lines were told on standard error), so the origins come from what that
// start found.
int showSettings() {
  const std::string directory = platform::currentDirectory();
  std::printf("Settings for the programs started in %s\n", directory.c_str());
  std::printf(
      "(%s: %s)\n\n", hub::SETTINGS_FILE,
      platform::fileExists(hub::SETTINGS_FILE) ? "read" : "none; hubtool settings init writes one");
  std::size_t width = 0;
  for (const hub::SettingInForce& setting : hub::settingsInForce()) {
    // Column width is the longest name plus one for '=' plus its value; name PORT with value 8080
    // gives 9.
    width = std::max(width, std::string(setting.spec->name).size() + 1 + setting.value.size());
  }
  for (const hub::SettingInForce& setting : hub::settingsInForce()) {
    std::string assignment = std::string(setting.spec->name) + "=" + setting.value;
    // %-*s pads each assignment on the right to that width before the two-space gap.
    std::printf("%-*s  %s\n", static_cast<int>(width), assignment.c_str(), origin(setting).c_str());
  }
  return 0;
}

int writeSettingsFile() {
  // An existing settings file is never overwritten; the command fails with 1 instead.
  if (platform::entryExists(hub::SETTINGS_FILE)) {
    std::fprintf(stderr, "hubtool: %s is there already; it is left as it is\n", hub::SETTINGS_FILE);
    return 1;
  }
  if (!platform::replaceFile(hub::SETTINGS_FILE, hub::settingsFileText(), "wb")) {
    std::fprintf(stderr, "hubtool: cannot write %s\n", hub::SETTINGS_FILE);
    return 1;
  }
  std::printf("%s written with every setting at its default\n", hub::SETTINGS_FILE);
  return 0;
}

}  // namespace

int settingsCommand(const std::vector<std::string>& args) {
  if (args.empty()) return showSettings();
  if (args.size() == 1 && args[0] == "init") return writeSettingsFile();
  // Any other arguments, including init followed by more words, count as wrong usage.
  return -1;
}

}  // namespace hubtool
