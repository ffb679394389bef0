// The door's child programs: the transfer program, the de-archiver and the
// sysop's command shell. The caller's link is released around every child
// and taken back afterwards with the door's line settings (a telnet link is
// kept and relayed instead); the local screen is left to the child and
// drawn again when it ends.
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
// handed down; both blocking. The child's standard error is the door's
// unless that is the caller's link (then nothing). Afterwards the door takes
// the link again at lockedBaud, or the caller's speed when that is 0, 8N1.
// A telnet link is never handed to the child: the door keeps it and relays
// the child's standard input and output through its telnet layer until the
// child ends (doorkit::commRunChild). Without a link the child inherits the
// door's standard streams.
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
