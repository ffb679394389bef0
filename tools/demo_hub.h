// The demo hub: a small but lively board and a hub set up to serve it, for a
// sysop to try the door and the builder on, and for the integration tests.
#pragma once

#include <string>

namespace hubtool {

// Makes DIR (created when missing; an existing DIR must be empty, else
// nothing is changed) a hub directory:
//   DIR/VARNOK.DAT   roster naming three accounts, the board, packet id DEMOHUB
//   DIR/VRNK1.CFG    node 1's configuration (door lines 1 to 5, then lines 6 to 8)
//   DIR/varnok.conf  the hub's settings, every one at its default (commented out)
//   DIR/board/       the board's main directory with its data files
//   DIR/node1/       node 1's directory (with NWORK)
// Returns "" on success, else what went wrong.
std::string makeDemoHub(const std::string& directory);

}  // namespace hubtool
