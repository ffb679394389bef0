// What the process's standard streams are connected to.
#pragma once

namespace platform {

// True when standard output is a terminal (a sysop at the console) rather
// than a file or a pipe (a scheduled job whose output is logged).
bool standardOutputIsTerminal();

}  // namespace platform
