// ostrel: the hub's packet builder, run in the hub directory between calls
// (typically as a scheduled event of the board). It takes no arguments: any
// argument is wrong usage, shown on standard error.
#include <cstdio>
#include <cstdlib>

#include "builder/builder_driver.h"

int main(int argc, char** /*argv*/) {
  if (argc > 1) {
    std::fputs(
        "usage: ostrel\n"
        "ostrel takes no arguments: run it in the hub directory, where VARNOK.DAT is.\n",
        stderr);
    return builder::EXIT_USAGE;
  }
  std::exit(builder::runBuilder());
}
