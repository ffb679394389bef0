// The door's child programs: the transfer program, the de-archiver and the
// sysop's command shell. The caller's link is released around every child
// and taken back afterwards with the door's line settings (a telnet link is
// kept and relayed instead), but never once the call is over. The local
// screen stays the door's, with the child's standard error on its status
// line; only the shell gets the terminal.
#pragma once

#include <string>
#include <vector>

namespace door {

// Runs `program` (a DOS-style name looked up along PATH, see
// platform::findProgram) with `arguments` (see platform::childArguments) and waits for it; `mode`
// is always 0 (wait) and is otherwise not looked at. Returns the child's exit
// code, 128 + the signal number when a signal ended it, or -1 when it could
// not be started.
//
// While the door holds the caller's link, the link is released for the child
// and becomes its standard input and output: a device is opened again for
// the child with the door's line settings, "stdio" and "fd:N" links are
// handed down; both blocking. Afterwards the door takes the link again at
// lockedBaud, or the caller's speed when that is 0, 8N1. A telnet link is
// never handed to the child: the door keeps it and relays the child's
// standard input and output through its telnet layer until the child ends
// (doorkit::commRunChild). Once the call is over (doorkit::commCallOver),
// whatever the link, the child's standard input and output are nothing.
// Without a link the child inherits the door's standard input and output.
//
// The child's standard error is a pipe the door reads while the child runs
// (doorkit::ChildMessages): the latest of it is shown on the local screen's
// status line, and each finished line goes on to the door's standard error
// unless that is the caller's link or the terminal the screen is drawn on.
int spawnChild(int mode, const std::string& program, const std::vector<std::string>& arguments);

// Reads COMSPEC now and keeps its value as the shell command ("COMMAND.COM"
// when it is not set), and installs runCommandShell as the door kit's shell
// hook.
void installShellHook();
// The program the shell hook runs: the shell command, except that
// COMMAND.COM (in any case, with or without a directory) means the sysop's
// own shell, $SHELL, else /bin/sh.
std::string commandInterpreter();
// The sysop's shell: the command interpreter with no arguments, on the local
// terminal only (never on the caller's link, never without a terminal),
// with the caller's link released for its duration.
void runCommandShell();

}  // namespace door
