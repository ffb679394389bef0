// HUBINFO.CFG in the hub directory: what the packets tell offline readers
// about the board (its name, city, phone number and sysop), four text lines
// in that order. The sysop edits it with `hubtool info`; the builder reads it
// for every packet's CONTROL.DAT.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hub/hub_files.h"

namespace hub {

// Longer lines are cut to this many characters.
inline constexpr std::size_t HUB_INFO_WIDTH = 80;

struct HubInfo {
  std::string boardName;
  std::string city;
  std::string phone;
  std::string sysop;
};

// Reads HUBINFO.CFG from `hubDirectory` ("" for the current directory, ".."
// from the builder's work directory). A missing file or line reads as empty.
HubInfo readHubInfo(std::string_view hubDirectory);

// Replaces HUBINFO.CFG in `hubDirectory` (through a temporary file renamed
// into place, so a builder never reads half of it). Lines are written with
// CR LF; a field is cut at its first line break and to HUB_INFO_WIDTH.
// False when the file cannot be written.
bool writeHubInfo(std::string_view hubDirectory, const HubInfo& info);

}  // namespace hub
