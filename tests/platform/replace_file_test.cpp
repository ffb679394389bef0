/*
 * Tests replacing a file through a temporary that is renamed over the target. The old contents
 * survive a failure at any step, and no temporary is left behind whether the replacement is
 * dropped or the program ends mid-write. Temporary names carry the process id of the program that
 * owns them.
 */
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using Operation = testing_support::FaultyFileSystem::Operation;
using testing_support::TempDir;

TEST(ReplaceFile, ReplacesWholeAndLeavesNothingElse) {
  TempDir dir;
  dir.write("HUB.DAT", "old");
  // The target is found whatever the letter case it is named in.
  ASSERT_TRUE(platform::replaceFile(dir.file("hub.dat"), "new contents"));
  EXPECT_EQ(dir.read("HUB.DAT"), "new contents");
  // Only the target remains, so the temporary used on the way is gone.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"HUB.DAT"});

  // Text mode writes DOS line ends; a new target takes the spelling given.
  ASSERT_TRUE(platform::replaceFile(dir.file("Lines.TXT"), "a\nb\n", "wt"));
  EXPECT_EQ(dir.read("Lines.TXT"), "a\r\nb\r\n");
}

TEST(ReplaceFile, AFailureAtAnyStepKeepsTheOldFile) {
  // Each step is failed once on the paths matching ".tmp", the temporary. A fresh directory per
  // step keeps one step's leftovers from hiding another's.
  const Operation steps[] = {Operation::OPEN, Operation::WRITE, Operation::SYNC, Operation::CLOSE,
                             Operation::RENAME};
  for (Operation step : steps) {
    TempDir dir;
    dir.write("TABLE.CRC", "old");
    testing_support::FaultyFileSystem disk;
    disk.fail(step, ".tmp");
    EXPECT_FALSE(platform::replaceFile(dir.file("TABLE.CRC"), std::string(10000, 'n')))
        << static_cast<int>(step);
    EXPECT_EQ(disk.failures(step), 1) << static_cast<int>(step);
    EXPECT_EQ(dir.read("TABLE.CRC"), "old") << static_cast<int>(step);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"TABLE.CRC"}) << static_cast<int>(step);
  }
}

TEST(ReplaceFile, AnUncommittedReplacementLeavesNoTemporaryFile) {
  TempDir dir;
  {
    platform::FileReplacement replacement(dir.file("A.DAT"));
    ASSERT_TRUE(replacement.ready());
    ASSERT_TRUE(replacement.write("half"));
    // The one entry is the temporary, since A.DAT did not exist before.
    EXPECT_EQ(dir.entries().size(), 1u);
  }
  EXPECT_TRUE(dir.entries().empty());

  // Nor does a program that ends while writing one.
  testing_support::ChildExit run = testing_support::runInChild([&] {
    // The child ends with std::exit while this replacement is still uncommitted. The check below
    // shows its temporary does not outlive the process.
    static platform::FileReplacement replacement(dir.file("B.DAT"));
    replacement.write("half");
    std::exit(1);
  });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(dir.entries().empty());
}

TEST(ReplaceFile, TemporaryNamesTellTheirOwner) {
  // The name is built from the target's directory, a dot, the base name, the owner id 4711 and
  // ".tmp", giving "/hub/TEMP/.1234ABCD.QWK.4711.tmp".
  const std::string name = platform::temporaryNameFor("/hub/TEMP/1234ABCD.QWK", 4711);
  EXPECT_EQ(name, "/hub/TEMP/.1234ABCD.QWK.4711.tmp");
  long owner = 0;
  EXPECT_TRUE(platform::isTemporaryName(".1234ABCD.QWK.4711.tmp", owner));
  EXPECT_EQ(owner, 4711);
  // Rejected: no leading dot, no id, a non-numeric id, an empty base name, and other programs'
  // temporary styles.
  for (const char* other : {"1234ABCD.QWK.4711.tmp", ".1234ABCD.QWK.tmp", ".x.47a1.tmp", "..1.tmp",
                            ".pkunzip.AbC123", "HUBINFO.$$$"}) {
    EXPECT_FALSE(platform::isTemporaryName(other, owner)) << other;
  }
}

}  // namespace
