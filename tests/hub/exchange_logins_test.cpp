// The exchange's logins and folders: login names, the passwd-style lines the
// FTP server reads, the password hashes, and how packets are put in place,
// collected and kept.
#include "hub/exchange_logins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hub/exchange_folder.h"
#include "platform/accounts.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The login is the account name in upper case with everything but letters and digits dropped, cut
// to eight characters: "Remote Hub" gives REMOTEHU, and an all-punctuation name gives an empty
// login.
TEST(ExchangeLogins, NamesFollowTheQwkIdConvention) {
  struct Case {
    const char* account;
    const char* login;
  };
  for (const Case& c : {Case{"Remote Hub", "REMOTEHU"}, Case{"Nina Kestrel", "NINAKEST"},
                        Case{"a.b-c 9", "ABC9"}, Case{"***", ""}}) {
    EXPECT_EQ(hub::defaultLoginName(c.account), c.login) << c.account;
  }
  for (const char* good : {"REMOTEHU", "node-1", "x_y", "A"}) {
    EXPECT_TRUE(hub::validLoginName(good)) << good;
  }
  // Refused: an empty name, a leading hyphen, a colon, a space, a path, a non-ASCII letter and a
  // name 33 characters long.
  for (const char* bad :
       {"", "-x", "a:b", "a b", "../x", "ä", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    EXPECT_FALSE(hub::validLoginName(bad)) << bad;
  }
  // The account name is a field of a colon-separated line, so a colon or a newline in it would
  // split or add fields.
  EXPECT_FALSE(hub::accountFitsLoginLine("Evil:0:0"));
  EXPECT_FALSE(hub::accountFitsLoginLine("Two\nLines"));
  EXPECT_TRUE(hub::accountFitsLoginLine("Remote Hub"));
}

TEST(ExchangeLogins, LinesRoundTripAndMalformedOnesAreRefused) {
  hub::ExchangeLogin login{"REMOTEHU", "$6$salt$hash", 1000,
                           1000,       "Remote Hub",   "/srv/hub/LOCAL/90A13AE5"};
  // Seven colon-separated fields: login, hash, uid, gid, account, folder and a shell that is
  // always /bin/false.
  const std::string line = hub::loginLine(login);
  EXPECT_EQ(line, "REMOTEHU:$6$salt$hash:1000:1000:Remote Hub:/srv/hub/LOCAL/90A13AE5:/bin/false");
  hub::ExchangeLogin back;
  ASSERT_TRUE(hub::parseLoginLine(line, back));
  EXPECT_EQ(back.login, login.login);
  EXPECT_EQ(back.account, login.account);
  EXPECT_EQ(back.uid, 1000u);
  EXPECT_EQ(back.folder, login.folder);
  // Refused: an empty line, only six fields, a uid that is not a number, a relative folder and an
  // invalid login name.
  for (const char* bad : {"", "X:h:1:1:A:/f", "X:h:one:1:A:/f:/bin/false",
                          "X:h:1:1:A:relative:/bin/false", "bad name:h:1:1:A:/f:/bin/false"}) {
    EXPECT_FALSE(hub::parseLoginLine(bad, back)) << bad;
  }
}

TEST(ExchangeLogins, TheFileIsWrittenWholeAndPrivate) {
  TempDir hubDir;
  fs::create_directories(hub::exchangeDirectory(hubDir.path()));
  std::vector<hub::ExchangeLogin> logins;
  std::string problem;
  // With no logins file, the read still succeeds and gives an empty list.
  ASSERT_TRUE(hub::readExchangeLogins(hubDir.path(), logins, problem)) << "no file: no logins";
  EXPECT_TRUE(logins.empty());
  logins.push_back({"A1", "$6$x$y", 0, 0, "Account One", hubDir.path() + "/LOCAL/1"});
  logins.push_back({"B2", "$6$x$z", 0, 0, "Account Two", hubDir.path() + "/LOCAL/2"});
  ASSERT_TRUE(hub::writeExchangeLogins(hubDir.path(), logins));
  const auto mode = fs::status(hub::exchangeLoginsPath(hubDir.path())).permissions();
  // Only the owner may read or write the file, since it holds password hashes.
  EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<hub::ExchangeLogin> back;
  ASSERT_TRUE(hub::readExchangeLogins(hubDir.path(), back, problem)) << problem;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(hub::findExchangeLogin(back, "B2")->account, "Account Two");
  EXPECT_EQ(hub::findExchangeLogin(back, "b2"), nullptr) << "logins are matched exactly";
  hubDir.write("EXCHANGE/logins", "A1:$6$x$y:0:0:Account One:/x:/bin/false\ngarbage\n");
  EXPECT_FALSE(hub::readExchangeLogins(hubDir.path(), back, problem));
  // One bad line fails the whole read, and problem names that line, counted from 1.
  EXPECT_NE(problem.find("line 2"), std::string::npos) << problem;
}

TEST(ExchangeLogins, PasswordsAreSaltedSha512CryptHashes) {
  const std::string first = platform::hashPassword("node secret");
  const std::string second = platform::hashPassword("node secret");
  ASSERT_EQ(first.rfind("$6$", 0), 0u) << first;
  EXPECT_NE(first, second) << "each hash has its own salt";
  EXPECT_TRUE(platform::passwordMatches("node secret", first));
  EXPECT_TRUE(platform::passwordMatches("node secret", second));
  EXPECT_FALSE(platform::passwordMatches("node secreT", first));
  // An empty stored hash matches no password.
  EXPECT_FALSE(platform::passwordMatches("node secret", ""));
  const std::string made = platform::randomPassword(16);
  EXPECT_EQ(made.size(), 16u);
  EXPECT_NE(made, platform::randomPassword(16));
}

// The packet goes into the folder at login and never over one waiting
// there; a download collects only the account's packet; uploads are kept
// behind the ones waiting, never over them.
TEST(ExchangeFolder, PacketsArePlacedCollectedAndRepliesKeptInOrder) {
  TempDir hubDir;
  const std::string hub = hubDir.path();
  const std::string folder = hub::exchangeFolderPath(hub, "AAAA0001");
  // NONE when the hub directory holds no packet for the account.
  EXPECT_EQ(hub::placeWaitingPacket(hub, "AAAA0001", "DEMOHUB"), hub::Placement::NONE);
  hubDir.write("AAAA0001.QWK", "first packet");
  // Placing moves the packet out of the hub directory into LOCAL/<id>/ under the hub's packet
  // name.
  EXPECT_EQ(hub::placeWaitingPacket(hub, "AAAA0001", "DEMOHUB"), hub::Placement::PLACED);
  EXPECT_FALSE(fs::exists(hubDir.file("AAAA0001.QWK")));
  EXPECT_EQ(hubDir.read("LOCAL/AAAA0001/DEMOHUB.QWK"), "first packet");
  hubDir.write("AAAA0001.QWK", "second packet");
  EXPECT_EQ(hub::placeWaitingPacket(hub, "AAAA0001", "DEMOHUB"), hub::Placement::WAITING);
  EXPECT_EQ(hubDir.read("LOCAL/AAAA0001/DEMOHUB.QWK"), "first packet") << "never replaced";

  // Only the path of the account's own placed packet is collected; a path in the hub directory or
  // another account's id is refused.
  EXPECT_FALSE(hub::collectPacket(hub, "AAAA0001", "DEMOHUB", hub + "/AAAA0001.QWK"));
  EXPECT_FALSE(hub::collectPacket(hub, "AAAA0002", "DEMOHUB", folder + "/DEMOHUB.QWK"));
  EXPECT_TRUE(hub::collectPacket(hub, "AAAA0001", "DEMOHUB", folder + "/DEMOHUB.QWK"));
  // Folder lookups ignore case, so the collected packet is gone under any spelling.
  EXPECT_TRUE(hub::findFolderFile(folder, "demohub.qwk").empty());
  // The second packet, left waiting earlier, is placed now that the folder is empty.
  EXPECT_EQ(hub::placeWaitingPacket(hub, "AAAA0001", "DEMOHUB"), hub::Placement::PLACED);

  hubDir.write("AAAA0001.R01", "kept earlier");
  hubDir.write("LOCAL/AAAA0001/demohub.rep", "uploaded");
  EXPECT_EQ(hub::findFolderFile(folder, "DEMOHUB.REP"), folder + "/demohub.rep");
  // A kept reply takes the next free number after the ones already kept, R01 giving R02, and the
  // earlier one is left untouched.
  EXPECT_EQ(hub::keepUploadedReply(hub, "AAAA0001", folder + "/demohub.rep"),
            hub + "/AAAA0001.R02");
  EXPECT_EQ(hubDir.read("AAAA0001.R02"), "uploaded");
  EXPECT_EQ(hubDir.read("AAAA0001.R01"), "kept earlier");
  // An upload that does not exist is kept nowhere, and an empty path reports it.
  EXPECT_TRUE(hub::keepUploadedReply(hub, "AAAA0001", folder + "/gone.rep").empty());

  hubDir.write("LOCAL/AAAA0001/.in.DEMOHUB.REP.", "half");
  hub::removeHiddenUploads(folder);
  EXPECT_FALSE(fs::exists(folder + "/.in.DEMOHUB.REP."));
  // The file name is matched without regard to case, but the extension must be exactly the one
  // given, so ".rep.txt" does not match.
  EXPECT_TRUE(hub::namesPacketFile("/x/y/demohub.Rep", "DEMOHUB", ".REP"));
  EXPECT_FALSE(hub::namesPacketFile("/x/y/demohub.rep.txt", "DEMOHUB", ".REP"));
}

}  // namespace
