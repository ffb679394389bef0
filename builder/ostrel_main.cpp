// ostrel: the hub's packet builder, run in the hub directory between calls
// (typically as a scheduled event of the board). It takes no arguments.
#include <cstdlib>

#include "builder/builder_driver.h"

int main() {
  std::exit(builder::runBuilder());
}
