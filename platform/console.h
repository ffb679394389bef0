// The local console: where the programs' own messages (start-up failures,
// fatal errors) are printed.
#pragma once

#include <cstdio>
#include <string_view>

namespace platform {

// Standard output, unless the caller's link is the process's own standard
// output: then local-only messages go to standard error, so the caller never
// sees them.
std::FILE* consoleStream();
void setConsoleStream(std::FILE* stream);

// Prints `message` exactly as given on the console and ends the program with
// exit code 1; the clean-ups registered with atexit run.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace platform
