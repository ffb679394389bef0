// Several processes changing the same host records at once through the
// library, as posting doors, the packet builder and the board do: every
// change must survive. Each process opens the files itself, as a separate
// program would; descriptors inherited over fork would share their locks.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "support/recording_locks.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using hostdata::crc32String;
using testing_support::RecordingLocks;
using testing_support::TempDir;

constexpr long HEADERS = 24;

class HostDataConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    board.addConference({"General"});
    board.addConference({"Chat"});
    board.addFileAreas(2);
    board.addUser({"Sysop", "", 110});
    board.addUser({"Nina Kestrel", "", 20});
    for (long i = 0; i < HEADERS; ++i) {
      board.addMessage({1,
                        "Sysop",
                        "All",
                        "Topic " + std::to_string(i),
                        "12-01-26 20:15",
                        false,
                        false,
                        0,
                        {"Text"}});
    }
    ASSERT_TRUE(board.write(dir.path()));
  }

  // Opens the board as a program of its own would.
  void openBoard() const {
    hostdata::setMainDirectory(dir.path());
    hostdata::openHostFiles();
    hostdata::openConferences();
    hostdata::openMessageHeaders(1);
  }

  // Runs each body in a process of its own, all released at once; true when
  // every one of them ended normally.
  bool runTogether(const std::vector<std::function<void()>>& bodies) const {
    int gate[2];
    if (pipe(gate) != 0) return false;
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
      pid_t pid = fork();
      if (pid == 0) {
        close(gate[1]);
        openBoard();
        char go;
        while (read(gate[0], &go, 1) < 0) {
        }
        body();
        _exit(0);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // the end of file releases them all
    bool allWell = true;
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      allWell = allWell && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return allWell;
  }

  TempDir dir;
  hostfixture::HostBoard board;
};

TEST_F(HostDataConcurrency, EveryIncrementAndEveryFlagSurvives) {
  constexpr int POSTERS = 4;
  constexpr int POSTS = 150;
  const std::uint32_t sysop = crc32String("Sysop");
  const std::uint32_t nina = crc32String("Nina Kestrel");

  // A poster stores a message: it numbers it, counts it for the board, its
  // sender and its addressee, and marks the message it answers.
  auto poster = [&](int which) {
    return [=] {
      for (int i = 0; i < POSTS; ++i) {
        hostdata::updateConference(
            1, [](hostdata::ConferenceRecord& c) { c.setHighMessage(c.highMessage() + 1); });
        hostdata::updateSystemData([](hostdata::SystemData& s) {
          s.setPostedCount(static_cast<std::uint16_t>(s.postedCount() + 1));
        });
        hostdata::creditPostedMessage(sysop, nina, 1);
        long answered = (which * POSTS + i) % HEADERS + 1;
        hostdata::updateMessageHeader(answered,
                                      [](hostdata::MessageHeader& h) { h.setReplied(1); });
      }
    };
  };
  // The builder hands every message to its addressee and moves Nina's read
  // pointer in another conference of the same supplement record.
  auto builder = [&] {
    for (int round = 1; round <= 3; ++round) {
      for (long h = 1; h <= HEADERS; ++h) {
        hostdata::updateMessageHeader(h, [](hostdata::MessageHeader& m) { m.setReceived(1); });
        hostdata::updateUserSupplement(2, [&](hostdata::UserSupplement& s) {
          s.conferences[1].setLastRead(round * 1000 + static_cast<std::int32_t>(h));
          s.conferences[1].setSelected(1);
        });
      }
    }
  };
  std::vector<std::function<void()>> bodies;
  for (int p = 0; p < POSTERS; ++p) bodies.push_back(poster(p));
  bodies.push_back(builder);

  openBoard();
  hostdata::readUser(1);
  const std::uint32_t postedBefore = hostdata::currentUser().messagesPosted();
  hostdata::readSystemData();
  const std::uint16_t countBefore = hostdata::currentSystemData().postedCount();

  ASSERT_TRUE(runTogether(bodies));

  constexpr int TOTAL = POSTERS * POSTS;
  hostdata::readConference(1);
  EXPECT_EQ(hostdata::currentConference().highMessage(), HEADERS + TOTAL);
  hostdata::readSystemData();
  EXPECT_EQ(hostdata::currentSystemData().postedCount(), countBefore + TOTAL);
  hostdata::readUser(1);
  EXPECT_EQ(hostdata::currentUser().messagesPosted(), postedBefore + TOTAL);
  hostdata::readUserSupplement(2);
  const auto& nina1 = hostdata::currentSupplement().conferences[0];
  const auto& nina2 = hostdata::currentSupplement().conferences[1];
  EXPECT_EQ(nina1.addressedCount(), TOTAL);
  EXPECT_EQ(nina2.lastRead(), 3000 + HEADERS);
  EXPECT_EQ(nina2.selected(), 1);
  for (long h = 1; h <= HEADERS; ++h) {
    hostdata::readMessageHeader(h);
    EXPECT_EQ(hostdata::currentHeader().replied(), 1) << h;
    EXPECT_EQ(hostdata::currentHeader().received(), 1) << h;
  }
  hostdata::closeMessageHeaders();
  hostdata::closeConferences();
}

// Each update holds exactly its record's bytes, the ones a read or write of
// the record locks, once, and takes no other lock while it is held.
TEST_F(HostDataConcurrency, EachUpdateHoldsItsRecordOnceAndNothingElse) {
  using Region = RecordingLocks::Region;
  openBoard();
  const std::uint64_t sup = hostdata::supplementSize();
  struct Case {
    const char* what;
    std::function<void(const std::function<void()>& during)> update;
    std::vector<Region> regions;
  } cases[] = {
      {"system data",
       [](const auto& during) { hostdata::updateSystemData([&](auto&) { during(); }); },
       {{0, 256}}},
      {"conference 2",
       [](const auto& during) { hostdata::updateConference(2, [&](auto&) { during(); }); },
       {{256, 256}}},
      {"user 2",
       [](const auto& during) { hostdata::updateUser(2, [&](auto&) { during(); }); },
       {{256, 256}}},
      {"supplement 2",
       [](const auto& during) { hostdata::updateUserSupplement(2, [&](auto&) { during(); }); },
       {{sup, sup}}},
      {"header 3",
       [](const auto& during) { hostdata::updateMessageHeader(3, [&](auto&) { during(); }); },
       {{2 * 239, 239}}},
      {"credit of a posted message",
       [](const auto& during) {
         during();
         hostdata::creditPostedMessage(crc32String("Sysop"), crc32String("Nina Kestrel"), 2);
       },
       {{0, 256}, {sup, sup}}},
  };
  for (const auto& c : cases) {
    RecordingLocks locks;
    std::size_t requestsWhileHeld = 0;
    c.update([&] { requestsWhileHeld = locks.requests.size(); });
    EXPECT_EQ(locks.requests, c.regions) << c.what;
    EXPECT_EQ(locks.unlocks, c.regions) << c.what;
    if (c.regions.size() == 1) {
      EXPECT_EQ(requestsWhileHeld, 1u) << c.what;
    }
  }
  hostdata::closeMessageHeaders();
  hostdata::closeConferences();
}

}  // namespace
