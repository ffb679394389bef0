/*
 * Tests the roster kept in VARNOK.DAT. Each read runs readHubRoster in a child process and prints
 * the roster's main directory, packet id and first account name, reached through the global
 * hubRoster(). A read that ends the process therefore ends only the child. A missing file is
 * created as SIZE zero bytes. A longer file gives only its first SIZE bytes. A shorter one prints
 * a disk read error, exits with 1 and is left unchanged.
 */
#include "hub/hub_roster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using testing_support::runInChild;
using testing_support::TempDir;

// Reads the roster of `dir` in a child process, which prints the main
// directory, the id and the first account.
testing_support::ChildExit readRoster(const TempDir& dir) {
  return runInChild([&] {
    // Exit code 99 marks a failed chdir, kept apart from the 1 that a failed roster read gives.
    if (chdir(dir.path().c_str()) != 0) _exit(99);
    hub::readHubRoster();
    const hub::HubRoster& roster = hub::hubRoster();
    std::printf("[%s][%s][%s]", roster.mainDirectory().c_str(), roster.packetId().c_str(),
                roster.accountName(0).c_str());
  });
}

TEST(HubRoster, MissingRosterIsCreatedEmpty) {
  TempDir dir;
  auto run = readRoster(dir);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "[][][]");
  // The created file is exactly SIZE zero bytes, which reads as empty strings everywhere.
  EXPECT_EQ(dir.read("VARNOK.DAT"), std::string(hub::HubRoster::SIZE, '\0'));
}

TEST(HubRoster, ReadsExactlyItsBytes) {
  hub::HubRoster roster;
  roster.setMainDirectory("/srv/board");
  roster.setPacketId("HUB");
  roster.setAccountName(0, "Nina Kestrel");
  // The roster built in memory, taken as its raw SIZE bytes, is the file content both reads start
  // from.
  std::string bytes(roster.bytes.begin(), roster.bytes.end());

  TempDir longer;
  longer.write("VARNOK.DAT", bytes + "trailing bytes are not the roster's");
  auto run = readRoster(longer);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "[/srv/board][HUB][Nina Kestrel]");

  TempDir shorter;
  shorter.write("VARNOK.DAT", bytes.substr(0, bytes.size() - 1));
  run = readRoster(shorter);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "\nDisk read error: VARNOK.DAT\n\n");
  // A failed read neither pads nor rewrites the file.
  EXPECT_EQ(shorter.read("VARNOK.DAT").size(), bytes.size() - 1);  // left as it was
}

}  // namespace
