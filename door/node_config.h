// VRNKn.CFG, node n's configuration: after the five door-kit lines, the
// host's main directory, the node directory and the packet identifier.
#pragma once

#include <string>

namespace door {

struct NodeConfig {
  // The host's main directory and this node's directory, as written (no
  // trailing separator expected; blanks are kept).
  std::string mainDirectory;
  std::string nodeDirectory;
  // At most 8 characters; the door upper-cases it after the busy test.
  std::string packetId;
};

// Reads "VRNK<node>.CFG" from the current directory. A file that cannot be
// opened or lacks one of lines 6 to 8 ends the program with its message on
// the local console (exit code 1).
void readNodeConfig(int nodeNumber);
NodeConfig& nodeConfig();

}  // namespace door
