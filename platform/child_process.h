// Child programs: finding a program the way the door's DOS names reach us,
// running it with chosen standard streams, and waiting for it.
//
// The door and the builder name their outside programs as DOS did
// ("HSLINK.EXE", "PKUNZIP.EXE", "pkzip"); on Linux they are scripts or
// programs without an extension, usually in lower case, along PATH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A child's standard input, output or error: a descriptor of this process,
// or one of these.
inline constexpr int CHILD_INHERIT = -1;  // this process's own stream
inline constexpr int CHILD_NULL = -2;     // /dev/null

// Takes what a child writes on its standard error while this process waits
// for the child (see ChildStreams::errorReader): a transfer program's
// progress, say, which is the sysop's to see and must never reach the
// caller's link.
class ChildTextReader {
 public:
  virtual ~ChildTextReader() = default;
  // Text as it arrives, in pieces of any size (a line may come in parts).
  virtual void childText(std::string_view text) = 0;
  // The child has written nothing for a moment since its last text, or has
  // ended: a reader that shows the text only now and then shows it now.
  virtual void childPaused() {}
};

struct ChildStreams {
  int input = CHILD_INHERIT;
  int output = CHILD_INHERIT;
  int error = CHILD_INHERIT;
  // When set, the child's standard error is a pipe whose text goes to this
  // reader as it arrives, and `error` is not used. What the child leaves
  // unread there when it ends is taken as far as it has arrived; a
  // grandchild that keeps writing after that writes into nothing.
  ChildTextReader* errorReader = nullptr;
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

// A child that runs while this process goes on with its own work: the
// builder archives one account's packet while it reads the next account's
// mail. Like runChild's, it gets the streams asked for and no other
// descriptor of this process. It stays in this process's group (a signal to
// the whole job reaches it), and it ends with this process: however this
// process ends, a kill -9 included, the system sends the child SIGTERM, so
// nothing is left working for a program that is gone.
class BackgroundChild {
 public:
  BackgroundChild() = default;
  // Stops a child still running (see stop).
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  // Starts `program` (a path, as findProgram gives) with `arguments` after
  // its own name, in the current directory. False when it could not be
  // started (exitCode is then -1).
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const ChildStreams& streams = {});
  // Started and not yet seen to end.
  bool running() const { return processId_ > 0 && !reaped_; }
  // True once the child has ended (or never started); never waits.
  bool ended();
  // Waits for the child's end.
  void wait();
  // What runChild returns for the child, once it has ended: its exit code,
  // 128 + the signal that ended it, or -1 when it never started.
  int exitCode() const { return exitCode_; }
  // Ends a child still running: SIGTERM, and SIGKILL when it has not ended
  // within `graceMs`; then waits for it.
  void stop(int graceMs = 5000);
  long processId() const { return processId_; }

 private:
  void reap(bool block);

  long processId_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
};

// Waits until one of `children` that is running ends and returns it;
// nullptr at once when none of them runs.
BackgroundChild* waitForAnyChild(const std::vector<BackgroundChild*>& children);

// How many processors this process may run on (at least 1): how many
// children working at once keep them all busy.
int availableProcessors();

// The far end of a child's standard input and output when this process
// carries the bytes between them (see runChildRelayed): a link whose
// protocol the child does not speak, say. None of these may wait.
class RelayPeer {
 public:
  virtual ~RelayPeer() = default;
  // Readable when bytes for the child arrive (or the peer leaves); writable
  // when queued bytes can go on.
  virtual int relayInputDescriptor() const = 0;
  virtual int relayOutputDescriptor() const = 0;
  // Up to `capacity` bytes for the child that have arrived; 0 when none.
  virtual std::size_t relayReceive(std::uint8_t* buffer, std::size_t capacity) = 0;
  // Takes all of the child's bytes, keeping what cannot go at once.
  virtual void relaySend(const std::uint8_t* data, std::size_t length) = 0;
  // Sends kept bytes as far as they go now; true when none are left.
  virtual bool relayFlush() = 0;
  // False once the peer has gone.
  virtual bool relayConnected() = 0;
};

// Runs `program` as runChild does, with one end of a socket pair as its
// standard input and output and `error` as its standard error, and carries
// bytes both ways between the other end and `peer` until the child ends;
// what the child wrote before it ended still goes to the peer. Bytes from
// the child are read only as fast as the peer takes them, and the peer's only
// as fast as the child reads. Once the peer has gone, the child's input ends
// and its writes fail, as on a hang-up; the child is then waited for.
// With `errorReader`, the child's standard error goes to it as in runChild
// and `error` is not used.
int runChildRelayed(const std::string& program, const std::vector<std::string>& arguments,
                    RelayPeer& peer, int error = CHILD_INHERIT,
                    ChildTextReader* errorReader = nullptr);

// Sets an environment variable for this process and the children it starts.
void setEnvironment(std::string_view name, std::string_view value);

// The directory of this process's own program file, links resolved (from
// /proc/self/exe), or "" when it cannot be told: where an installed program
// finds the files installed beside it, whatever the prefix.
std::string ownProgramDirectory();

// Puts `directory` in front of PATH for this process and the children it
// starts, unless it is the first entry already (a program that starts
// another of the hub's passes it on). A missing PATH counts as the C
// library's default.
void putFirstOnPath(std::string_view directory);

// True when `path` is a directory (links followed).
bool isDirectory(const std::string& path);

// True when both descriptors lead to the same file or device.
bool sameFile(int descriptor, int otherDescriptor);

// This process's controlling terminal (the one /dev/tty reaches), opened for
// a child's streams, or -1 when there is none. Close it with closeDescriptor.
int openControllingTerminal();
void closeDescriptor(int descriptor);

}  // namespace platform
