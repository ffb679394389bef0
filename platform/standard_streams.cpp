/*
 * Asks isatty whether the standard output descriptor is a terminal.
 */
#include "platform/standard_streams.h"

#include <unistd.h>

namespace platform {

bool standardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

}  // namespace platform
