#include "platform/stop_signals.h"

#include <signal.h>

namespace platform {
namespace {

// Written by the handler, read by the program's main line.
volatile sig_atomic_t stopSignal = 0;

void noteStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

void setAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the work looks at the note where it can
  // stop, not at every read and write.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void holdStopSignals() {
  // Caught, not ignored: back at their defaults in children.
  setAction(SIGTERM, noteStop);
  setAction(SIGINT, noteStop);
}

void releaseStopSignals() {
  setAction(SIGTERM, SIG_DFL);
  setAction(SIGINT, SIG_DFL);
}

void ignoreHangUpSignals() {
  // Ignored, not caught: an ignored SIGHUP stays ignored in children, so a
  // de-archiver started after the hang-up survives it as well.
  setAction(SIGHUP, SIG_IGN);
  setAction(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
  return stopSignal != 0;
}

const char* stopSignalName() {
  switch (stopSignal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return stopSignal == 0 ? "" : "a signal";
  }
}

}  // namespace platform
