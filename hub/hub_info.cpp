#include "hub/hub_info.h"

#include <array>
#include <cstdio>

#include "hostdata/shared_file.h"
#include "hostdata/text_helpers.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"

namespace hub {
namespace {

std::string inDirectory(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  return hostdata::joinPath(directory, name);
}

// One line as it may stand in the file: no line break, no Ctrl-Z (which
// ends a text file), at most HUB_INFO_WIDTH characters.
std::string cleanLine(std::string_view text) {
  std::size_t end = text.find_first_of("\r\n\x1A");
  if (end != std::string_view::npos) text = text.substr(0, end);
  return std::string(text.substr(0, HUB_INFO_WIDTH));
}

}  // namespace

HubInfo readHubInfo(std::string_view hubDirectory) {
  HubInfo info;
  std::FILE* in = hostdata::openShared(inDirectory(hubDirectory, HUB_INFO_FILE), "rt",
                                       hostdata::SHARE_DENY_NONE);
  if (in == nullptr) return info;
  std::string* fields[] = {&info.boardName, &info.city, &info.phone, &info.sysop};
  std::array<char, 512> line;
  for (std::string* field : fields) {
    if (hostdata::lockedGets(line.data(), static_cast<int>(line.size()), in) == nullptr) break;
    std::string text = line.data();
    // A line longer than the work area: its rest is skipped.
    bool complete = !text.empty() && text.back() == '\n';
    while (!complete && hostdata::lockedGets(line.data(), static_cast<int>(line.size()), in)) {
      std::string_view more = line.data();
      complete = !more.empty() && more.back() == '\n';
    }
    *field = cleanLine(text);
  }
  platform::closeStream(in);
  return info;
}

bool writeHubInfo(std::string_view hubDirectory, const HubInfo& info) {
  std::string text;
  for (const std::string* field : {&info.boardName, &info.city, &info.phone, &info.sysop}) {
    text += cleanLine(*field);
    text += '\n';
  }
  return platform::replaceFile(inDirectory(hubDirectory, HUB_INFO_FILE), text, "wt");
}

}  // namespace hub
