/*
 * Checks that door::readNodeConfig takes the main directory, node directory and packet id from
 * lines six to eight of VRNK<node>.CFG, and that a missing file or line ends the process with exit
 * code 1 and a message. Each case writes the file into a fresh temporary directory and reads it in
 * a child process, so an exit ends only the child, and the child's printed fields or message can
 * be compared whole.
 */
#include "door/node_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using testing_support::runInChild;
using testing_support::TempDir;

// Fills the first five lines of the file, so each case's own text starts at line six.
const std::string DOOR_LINES = "MORVAN\r\nC:\\DROP\r\nfree\r\nfree\r\n0\r\n";

// Reads VRNK<node>.CFG holding `text` in a fresh directory, in a child
// process (a missing line ends the program); the child prints the fields.
testing_support::ChildExit readConfig(const std::string& text, int node = 1) {
  TempDir dir;
  std::string name = dir.path() + "/VRNK" + std::to_string(node) + ".CFG";
  hostfixture::writeWholeFile(name, text.data(), text.size());
  return runInChild([&] {
    // Exit code 99 marks a failed chdir, so it cannot be mistaken for the reader's own exit code
    // 1.
    if (chdir(dir.path().c_str()) != 0) _exit(99);
    door::readNodeConfig(node);
    const door::NodeConfig& config = door::nodeConfig();
    std::printf("[%s][%s][%s]", config.mainDirectory.c_str(), config.nodeDirectory.c_str(),
                config.packetId.c_str());
  });
}

TEST(NodeConfig, ReadsLinesSixToEight) {
  struct Case {
    const char* what;
    std::string lines;
    std::string expected;
  } cases[] = {
      {"CR LF lines, id kept as written", "C:\\MORVAN\r\nC:\\MORVAN\\NODE1\r\ndemohub\r\n",
       "[C:\\MORVAN][C:\\MORVAN\\NODE1][demohub]"},
      {"LF lines, a ninth ignored", "/srv/board\n/srv/board/node1\nHUB\nextra\n",
       "[/srv/board][/srv/board/node1][HUB]"},
      {"a ten-character id gives its first eight", "m\nn\nABCDEFGHIJ\n", "[m][n][ABCDEFGH]"},
      {"a trailing blank stays", "/board \n/node\nID", "[/board ][/node][ID]"},
  };
  for (const Case& c : cases) {
    auto run = readConfig(DOOR_LINES + c.lines);
    EXPECT_EQ(run.exitCode, 0) << c.what;
    EXPECT_EQ(run.output, c.expected) << c.what;
  }
}

TEST(NodeConfig, ALongLineIsReadInPieces) {
  std::string longLine(79, 'x');
  // The 79 x's fill one read, so the leftover "yz" becomes the node directory and "/node" moves
  // into the packet id.
  auto run = readConfig(DOOR_LINES + longLine + "yz\n/node\nID\n");
  EXPECT_EQ(run.output, "[" + longLine + "][yz][/node]");
}

TEST(NodeConfig, MissingFileOrLineEndsTheDoor) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {DOOR_LINES, "\nNo Morvan Main Directory in VRNK1.CFG\n\n"},
      {DOOR_LINES + "/board\n", "\nNo Node Directory in VRNK1.CFG\n\n"},
      {DOOR_LINES + "/board\n/node\n", "\nNo Kestrim ID in VRNK1.CFG\n\n"},
      {"only\ntwo\n", "\nNo Morvan Main Directory in VRNK1.CFG\n\n"},
  };
  for (const Case& c : cases) {
    auto run = readConfig(c.text);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, c.message);
  }
  // No config file at all; using node 2 shows that the number goes into both the file name and the
  // message.
  TempDir empty;
  auto run = runInChild([&] {
    if (chdir(empty.path().c_str()) != 0) _exit(99);
    door::readNodeConfig(2);
  });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "\nUnable to find VRNK2.CFG\n\n");
}

}  // namespace
