// hubtool settings: the hub's settings in force and where each comes from;
// hubtool settings init: writes the settings file with every default.
#pragma once

#include <string>
#include <vector>

namespace hubtool {

// Runs `hubtool settings ARGS` in the hub directory (the current one):
// 0 done, 1 failed (said on standard error), -1 wrong usage.
int settingsCommand(const std::vector<std::string>& args);

}  // namespace hubtool
