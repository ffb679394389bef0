#include "platform/native_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.empty() ? "." : path.c_str(), &info) == 0;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The entry of `directory` whose name equals `name` but for letter case. When
// several do (possible on Linux), the smallest in byte order wins, so the
// choice does not depend on the order of the directory.
bool findCaseBlind(const std::string& directory, std::string_view name, std::string* found) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.empty() ? "." : directory.c_str()),
                                          closedir);
  if (!dir) return false;
  bool any = false;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (!equalIgnoringCase(candidate, name)) continue;
    if (!any || candidate < *found) *found = std::string(candidate);
    any = true;
  }
  return any;
}

}  // namespace

std::string nativePath(std::string_view dosName) {
  std::string path(dosName);
  std::replace(path.begin(), path.end(), '\\', '/');
  // A name that exists as spelled needs no look-up: every component exists
  // then, each would be kept as it is, and one call finds that out where a
  // call per component would. Only for names the walk below would give back
  // unchanged (no doubled or trailing slash).
  if (!path.empty() && path.find("//") == std::string::npos && path.back() != '/' && exists(path)) {
    return path;
  }

  std::string result;
  std::size_t start = 0;
  if (!path.empty() && path[0] == '/') {
    result.push_back('/');
    start = 1;
  }
  // Once a component is missing, nothing below it can exist: stop looking.
  bool searching = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    bool last = end == path.size();

    if (!component.empty()) {
      std::string directory = result;
      if (searching && component != "." && component != ".." && !exists(directory + component)) {
        std::string actual;
        if (findCaseBlind(directory, component, &actual)) {
          component = actual;
        } else {
          searching = false;
        }
      }
      result += component;
    }
    if (!last && !result.empty() && result.back() != '/') result += '/';
    start = end + 1;
  }
  return result;
}

}  // namespace platform
