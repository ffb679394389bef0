// varnok: the hub's door. The board runs it for one caller:
//   varnok VRNK<node>.CFG [LOCAL | irq]
#include "door/door_driver.h"

int main(int argc, char** argv) {
  door::runDoor(argc, argv);
}
