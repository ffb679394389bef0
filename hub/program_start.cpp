/*
 * Finds the directory of the hub's outside programs and puts it first on PATH, then applies the
 * settings file and prints each of its problems prefixed with the program's name. PATH is set
 * before the settings are read.
 */
#include "hub/program_start.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "hub/hub_settings.h"
#include "platform/child_process.h"
#include "platform/console.h"

#ifndef HUB_LIBEXEC_FROM_BIN
#define HUB_LIBEXEC_FROM_BIN "../libexec/varnok"
#endif

namespace hub {

std::string outsideProgramsDirectory() {
  // A set variable wins even when it is empty; an empty value returns "" and leaves PATH as it is.
  if (const char* named = std::getenv("VARNOK_LIBEXEC"); named != nullptr) return named;
  std::string own = platform::ownProgramDirectory();
  if (own.empty()) return "";
  std::string directory =
      (std::filesystem::path(own) / HUB_LIBEXEC_FROM_BIN).lexically_normal().string();
  // A trailing slash is dropped, but a lone "/" is kept.
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return platform::isDirectory(directory) ? directory : "";
}

void startHubProgram(std::string_view program, SettingsNotes notes) {
  std::string programs = outsideProgramsDirectory();
  if (!programs.empty()) platform::putFirstOnPath(programs);

  for (const std::string& problem : applySettingsFile()) {
    std::string line = std::string(program) + ": " + problem + "\n";
    if (notes == SettingsNotes::DOOR) {
      // In door mode standard error is skipped when descriptor 2 carries the caller's link, and
      // the log always gets the line.
      if (!platform::carriesCallersLink(2)) platform::consoleWriteOn(stderr, line);
      platform::logWrite(line);
    } else {
      platform::consoleWriteOn(stderr, line);
    }
  }
}

}  // namespace hub
