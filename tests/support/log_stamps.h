// Lines of a log written with a date and time in front ("2025-03-01
// 21:14:05 "), compared without the moment they were written.
#pragma once

#include <cctype>
#include <string>

namespace testing_support {

// The log with the date and time taken off each line; a line that does not
// begin with them comes back as "(no stamp)" and the line.
inline std::string withoutStamps(const std::string& log) {
  static const std::string SHAPE = "dddd-dd-dd dd:dd:dd ";
  std::string result;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size() - 1;
    const std::string line = log.substr(start, end - start + 1);
    bool stamped = line.size() > SHAPE.size();
    for (std::size_t i = 0; stamped && i < SHAPE.size(); ++i) {
      stamped = SHAPE[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == SHAPE[i];
    }
    result += stamped ? line.substr(SHAPE.size()) : "(no stamp)" + line;
    start = end + 1;
  }
  return result;
}

}  // namespace testing_support
