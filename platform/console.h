// The local console: where the programs' own messages (start-up failures,
// fatal errors, notes for the sysop) are printed, and where the sysop types a
// line. Every such message goes through consoleWrite, which alone decides
// where it lands, so that nothing meant for the sysop reaches the caller:
//
// - standard output, as a rule;
// - standard error, when standard output carries the caller's link;
// - appended to VARNOK.LOG (see setConsoleLog), when standard error does too,
//   as under a telnet server that hands the door one pseudo-terminal for all
//   three.
//
// Standard output or error "carries the caller's link" when it is the same
// file (device and inode, or the same terminal) as a descriptor of a link
// opened so far, or of a link the environment names (VARNOK_PORT1 to
// VARNOK_PORT4: "stdio", "fd:N" or a device path) and that is not open yet.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Prints `text` on the console. At a terminal the PC character set (code
// page 437) is shown in the terminal's own, and the local screen is left
// first when it is drawn on that terminal, so the message stays readable. A
// file, a pipe or the log gets the same UTF-8 text in a UTF-8 locale, and
// the bytes unchanged in any other. In the log, each line of `text` that is
// not blank becomes one line after the date, the time and the node, bells
// left out.
void consoleWrite(std::string_view text);
// consoleWrite, and the same lines appended to VARNOK.LOG as well (once,
// when that is where the console goes anyway): for what the sysop must find
// later, such as an import a failure stopped.
void consoleWriteLogged(std::string_view text);
// Prints `text` on `stream` (standard output or error) as consoleWrite
// prints on the console: for a program's own plain lines, such as the
// builder's job log.
void consoleWriteOn(std::FILE* stream, std::string_view text);
// printf-style consoleWrite.
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The whole text a printf-style call makes, however long (embedded NULs from
// %c included); nothing when the format cannot be applied.
std::optional<std::string> formatText(const char* format, va_list arguments);

// True when console messages go to standard output (it does not carry the
// caller's link).
bool consoleOnStandardOutput();

// Reads one line the sysop types on standard input, without its line end
// (no CR or LF is ever kept). At a terminal the line is typed with echo and
// the terminal's editing keys (Backspace), ended by Enter, even when the
// terminal was left in raw mode; otherwise it is one line of the input, and
// nothing after its line end is taken. With `echoPiped`, a line that did
// not come from a terminal is printed on the console with its line end, as
// a terminal would have shown it. False at the end of the input with
// nothing read.
bool consoleReadLine(std::string& line, bool echoPiped = false);
// True when consoleReadLine would find something at once: a line (or part
// of one) waiting on standard input, or its end.
bool consoleInputWaiting();

// Appends `text` to the log (VARNOK.LOG, see setConsoleLog) whatever the
// console's target, as consoleWrite does there: for what the sysop must find
// after the call even when the console was a screen nobody watched.
void logWrite(std::string_view text);

// Where the log lines go: VARNOK.LOG in `directory` (the hub directory, where
// the door started), each marked with `node` (0: not known yet). Until set,
// the working directory of the moment and an unknown node.
void setConsoleLog(const std::string& directory, int node);

// Leaves the local terminal as it was, prints `message` exactly as given on
// the console and ends the program with exit code 1; the clean-ups
// registered with atexit run.
[[noreturn]] void fatalError(std::string_view message);
// A function fatalError runs before anything else: for what a program must
// settle, or put out, ahead of the message (the builder stops its archivers
// and writes the log lines it held back). nullptr removes it. It runs once:
// a fatal error inside it goes straight on to the message.
void setFatalErrorPrelude(void (*prelude)());

// Notes that the caller's link is open on `descriptor`: console messages
// keep off that file for the rest of the run. Called by CallerLink::open.
void consoleAvoid(int descriptor);

// True when `descriptor` is the same file as a descriptor of a link opened
// in this run, or of a link the environment names (the rule consoleWrite
// keeps its messages off by): for other text of the sysop's, such as a child
// program's complaints.
bool carriesCallersLink(int descriptor);

// Notes that standard output or error was put on another file (dup2 over
// them): where console messages go, and how they are shown, is found out
// again. Forks need no note.
void consoleStreamsChanged();

// True when `descriptor` is this process's controlling terminal, however it
// was opened (/dev/tty, its /dev/pts name, an inherited descriptor). The
// master side of a pseudo-terminal never is.
bool isControllingTerminal(int descriptor);

}  // namespace platform
