// Child programs: finding a program the way the door's DOS names reach us,
// running it with chosen standard streams, and waiting for it.
//
// The door and the builder name their outside programs as DOS did
// ("HSLINK.EXE", "PKUNZIP.EXE", "pkzip"); on Linux they are scripts or
// programs without an extension, usually in lower case, along PATH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A child's standard input, output or error: a descriptor of this process,
// or one of these.
inline constexpr int CHILD_INHERIT = -1;  // this process's own stream
inline constexpr int CHILD_NULL = -2;     // /dev/null

struct ChildStreams {
  int input = CHILD_INHERIT;
  int output = CHILD_INHERIT;
  int error = CHILD_INHERIT;
};

// The path of the program a DOS-style name means, or "" when there is none.
// The name is tried as given, then in lower case, then in lower case without
// a ".EXE" or ".COM" ending ("HSLINK.EXE" finds hslink), in each directory
// of PATH in turn. Only absolute PATH entries are searched: an empty or
// relative entry would mean the working directory, where a caller's uploads
// land. A name with a directory part (a slash or backslash) is not looked up
// along PATH but tried in its own directory, with the same three spellings.
// Only regular files this process may execute count.
std::string findProgram(std::string_view name);

// Slots of a child's argument list: the program's name, up to 18 more
// entries and the terminating null.
inline constexpr int SPAWN_ARGUMENT_SLOTS = 20;

// What a child receives from an argument list whose first entry is the
// program's name again: the entries after the first (at most 18 of them),
// joined with single blanks and split again on blanks and tabs, as a DOS
// program reads its command line. So "-o ABC.REP *.*" is three arguments.
std::vector<std::string> childArguments(const std::vector<std::string>& arguments);

// Runs `program` (a path, as findProgram gives) with `arguments` after the
// program's own name, waits for it and returns its exit code, 128 + the
// signal number when a signal ended it (as a shell reports it), or -1 when
// it could not be started.
//
// The child gets the streams asked for and no other descriptor of this
// process (the door's open files and their locks stay the door's). Given
// descriptors are switched to blocking for the child's run, as programs
// expect, and put back afterwards. While waiting, this process ignores the
// terminal's interrupt and quit keys, which belong to the child (a shell's
// Ctrl-C must not end the door); the child gets them back.
int runChild(const std::string& program, const std::vector<std::string>& arguments,
             const ChildStreams& streams = {});

// Sets an environment variable for this process and the children it starts.
void setEnvironment(std::string_view name, std::string_view value);

// True when both descriptors lead to the same file or device.
bool sameFile(int descriptor, int otherDescriptor);

// This process's controlling terminal (the one /dev/tty reaches), opened for
// a child's streams, or -1 when there is none. Close it with closeDescriptor.
int openControllingTerminal();
void closeDescriptor(int descriptor);

}  // namespace platform
