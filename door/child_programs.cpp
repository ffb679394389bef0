#include "door/child_programs.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "doorkit/child_messages.h"
#include "doorkit/door_state.h"
#include "doorkit/serial_port.h"
#include "hostdata/text_helpers.h"
#include "platform/caller_link.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/video.h"

namespace door {
namespace {

std::optional<std::string> keptShellCommand;

// "stdio" and "fd:N" are descriptors the board handed the door; anything
// else is a device the door opens itself.
bool inheritedLink(const std::string& name) {
  return name == "stdio" || name.starts_with("fd:");
}

std::int32_t lineSpeed() {
  const std::int32_t locked = doorkit::doorSettings().lockedBaud;
  return locked != 0 ? locked : doorkit::callerInfo().baudRate;
}

// The caller's link released for a child and taken back when the child is
// done. With `forChild` the link is opened again for the child, raw at the
// door's speed and 8N1, as a DOS child found the UART.
//
// A device is opened for the child before the door lets go of it: a
// pseudo-terminal whose slave nobody holds reports a hang-up to its master,
// and the caller must never see one. Inherited descriptors go the other way
// round, so that each holder saves and restores the board's own terminal
// settings rather than the other holder's raw ones.
class ReleasedLink {
 public:
  explicit ReleasedLink(bool forChild) {
    // A telnet link stays the door's: its protocol state lives in the link,
    // a child reaches the caller only through the door's relay, and a socket
    // has no terminal settings to give back. A call that is over stays
    // over: its device is never opened again.
    if (!doorkit::commIsOpen() || doorkit::commSpeaksTelnet() || doorkit::commCallOver()) return;
    held_ = true;
    port_ = doorkit::callerInfo().commPort;
    name_ = doorkit::configuredLinkName(port_);
    inherited_ = inheritedLink(name_);
    if (forChild && !inherited_) openForChild();
    doorkit::commClose();
    if (forChild && inherited_) openForChild();
    // Letting go of a device drops RTS; a modem with hardware flow control
    // would stop sending to the child.
    if (child_) child_->raiseDtrAndRts();
  }
  ~ReleasedLink() {
    if (!held_) return;
    if (inherited_) child_.reset();
    doorkit::commOpen(port_);
    doorkit::commSetLine(lineSpeed(), 8, 0, 1);
    // Closed without touching the modem lines, which are the door's again.
    if (child_) child_->shutDown();
  }
  ReleasedLink(const ReleasedLink&) = delete;
  ReleasedLink& operator=(const ReleasedLink&) = delete;

  bool held() const { return held_; }
  const platform::CallerLink* child() const { return child_.get(); }

 private:
  void openForChild() {
    std::string reason;
    child_ = platform::CallerLink::open(name_, reason);
    if (!child_) return;
    if (lineSpeed() > 0) child_->setSpeed(lineSpeed());
    child_->setFormat(8, 0, 1);
  }

  bool held_ = false;
  bool inherited_ = false;
  int port_ = 0;
  std::string name_;
  std::unique_ptr<platform::CallerLink> child_;
};

std::string shellCommandNow() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec != nullptr && *comspec != '\0' ? comspec : "COMMAND.COM";
}

// Runs the child on the caller's link as the link's kind asks, its
// standard error going to `messages`.
int runOnLink(const std::string& path, const std::vector<std::string>& words,
              doorkit::ChildMessages& messages) {
  platform::ChildStreams streams;
  streams.errorReader = &messages;
  // After the door's hang-up nothing of the child may reach the caller,
  // whatever the link: on an inherited one, the door's own standard output
  // may be the caller's.
  if (doorkit::commCallOver()) {
    streams.input = streams.output = platform::CHILD_NULL;
    return platform::runChild(path, words, streams);
  }
  // A transfer program knows nothing of telnet: the door carries its
  // stream through the link's telnet layer.
  if (doorkit::commSpeaksTelnet()) return doorkit::commRunChild(path, words, &messages);
  ReleasedLink link(true);
  if (link.held()) {
    // A transfer program without the caller's link could only fail.
    if (link.child() == nullptr) return -1;
    streams.input = link.child()->inputDescriptor();
    streams.output = link.child()->outputDescriptor();
  }
  return platform::runChild(path, words, streams);
}

}  // namespace

int spawnChild(int /*mode*/, const std::string& program,
               const std::vector<std::string>& arguments) {
  const std::string path = platform::findProgram(program);
  if (path.empty()) return -1;
  const std::vector<std::string> words = platform::childArguments(arguments);
  // What the caller was asked to do is on the sysop's screen while the
  // child runs; the child's progress and complaints are the sysop's too,
  // shown on the status line, the local screen staying the door's.
  platform::renderLocalScreen();
  doorkit::ChildMessages messages(doorkit::childLinesOnStandardError());
  const int code = runOnLink(path, words, messages);
  messages.finish();
  return code;
}

void installShellHook() {
  keptShellCommand = shellCommandNow();
  doorkit::doorSettings().shellHook = runCommandShell;
}

std::string commandInterpreter() {
  const std::string command = keptShellCommand ? *keptShellCommand : shellCommandNow();
  const std::size_t separator = command.find_last_of("\\/");
  std::string base = separator == std::string::npos ? command : command.substr(separator + 1);
  if (hostdata::upperCase(base) != "COMMAND.COM") return command;
  const char* shell = std::getenv("SHELL");
  return shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
}

void runCommandShell() {
  const std::string path = platform::findProgram(commandInterpreter());
  if (path.empty()) return;
  // The shell is the sysop's: without a local terminal of its own, or when
  // the only terminal is the caller's, there is nowhere to run it.
  const int terminal = platform::openControllingTerminal();
  if (terminal < 0) return;
  if (!doorkit::commSharesControllingTerminal()) {
    ReleasedLink link(false);
    // The door kit has already stepped the local screen aside for the
    // shell; it draws the screen again itself once it has rebuilt it.
    platform::suspendLocalTerminal();
    platform::runChild(path, {}, {terminal, terminal, terminal});
  }
  platform::closeDescriptor(terminal);
}

}  // namespace door
