// The hub's settings file as the programs take it: the real hubtool makes the
// demo hub (with varnok.conf at every default), the real ostrel builds its
// packets and the real varnok answers a call, each started with a plain
// PATH, so what a setting does is seen in the packets they leave: a file
// value, an environment value that wins over it, a bad value that is named
// with its line while the default is used.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bin/bin_support.h"
#include "hub/hub_settings.h"
#include "support/exchange_hub.h"
#include "support/temp_dir.h"

namespace {

using testing_support::NINA_NAME;
using testing_support::packetBaseNameOf;
using testing_support::ProgramRun;
using testing_support::TempDir;

constexpr int SECONDS = testing_support::PROGRAM_SECONDS;
const std::string CLEAN_PATH = "/usr/bin:/bin";

// A demo hub whose programs run as a scheduled job would: a plain PATH, no
// setting of the hub in the environment unless the case gives it.
class SettingsHub {
 public:
  SettingsHub() {
    bin_testing::Launch demo;
    demo.argv = {HUBTOOL_PATH, "demo", dir.file("hub")};
    made_ = bin_testing::run(demo, SECONDS).exitCode == 0;
  }
  bool made() const { return made_; }
  std::string file(const std::string& name) const { return dir.file("hub/" + name); }

  ProgramRun run(std::vector<std::string> argv,
                 std::vector<std::pair<std::string, std::string>> environment = {},
                 int input = -1) const {
    bin_testing::Launch launch;
    launch.argv = std::move(argv);
    launch.directory = dir.file("hub");
    environment.emplace_back("PATH", CLEAN_PATH);
    environment.emplace_back("VARNOK_HEADLESS", "1");
    launch.environment = environment;
    launch.unset = {"VARNOK_LIBEXEC", "VARNOK_LOCAL_DIR"};
    for (const hub::SettingSpec& spec : hub::hubSettings()) {
      bool given = false;
      for (const auto& [name, value] : environment) given = given || name == spec.name;
      if (!given) launch.unset.push_back(spec.name);
    }
    launch.input = input;
    return bin_testing::run(launch, SECONDS);
  }

  // The compression method Info-ZIP lists for MESSAGES.DAT in Nina's packet
  // ("Stored", "Defl:N", ...), "" when the packet or the member is missing.
  std::string messagesMethod() const {
    for (const std::string& line : listing()) {
      if (line.size() > 13 && line.ends_with(" MESSAGES.DAT")) {
        std::istringstream fields(line);
        std::string length, method;
        fields >> length >> method;
        return method;
      }
    }
    return "";
  }
  bool packetHolds(const std::string& member) const {
    for (const std::string& line : listing()) {
      if (line.ends_with(" " + member)) return true;
    }
    return false;
  }

  TempDir dir;

 private:
  std::vector<std::string> listing() const {
    std::vector<std::string> lines;
    const std::string command =
        "unzip -v '" + file(packetBaseNameOf(NINA_NAME) + ".QWK") + "' 2>/dev/null";
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
      std::string line = buffer;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      lines.push_back(line);
    }
    pclose(out);
    return lines;
  }

  bool made_ = false;
};

std::string skipReason() {
  return bin_testing::missing({"zip", "unzip"}, "Debian: zip unzip");
}

TEST(Settings, TheFileTheEnvironmentAndBadValuesAsTheBuilderTakesThem) {
  if (std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* method;  // MESSAGES.DAT's in the packet
    bool readerFiles;    // TOREADER.EXT in the packet
    std::string note;    // on ostrel's standard error ("" for none)
  } cases[] = {
      {"the file's level and QWKE",
       "VARNOK_ZIP_LEVEL=0\nOSTREL_QWKE=off\n",
       {},
       "Stored",
       false,
       ""},
      {"the environment wins over the file",
       "VARNOK_ZIP_LEVEL=0\nOSTREL_QWKE=off\n",
       {{"VARNOK_ZIP_LEVEL", "9"}, {"OSTREL_QWKE", "on"}},
       "Defl:X",
       true,
       ""},
      {"a bad value: named with its line, the default used",
       "# the level\nVARNOK_ZIP_LEVEL=12\n",
       {},
       "Defl:N",
       true,
       "ostrel: varnok.conf line 2: VARNOK_ZIP_LEVEL=12 is not a level from 0 to 9; "
       "the default (6) is used\n"},
      {"the demo's own file: every default", "", {}, "Defl:N", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsHub hub;
    ASSERT_TRUE(hub.made());
    if (!c.file.empty()) hub.dir.write("hub/varnok.conf", c.file);
    ProgramRun build = hub.run({OSTREL_PATH}, c.environment);
    ASSERT_EQ(build.exitCode, 0) << build.output << build.errors;
    EXPECT_EQ(hub.messagesMethod(), c.method);
    EXPECT_EQ(hub.packetHolds("TOREADER.EXT"), c.readerFiles);
    EXPECT_EQ(build.errors, c.note);  // pkzip took nothing bad either
  }
}

// hubtool reads the same file and says where each setting in force comes
// from.
TEST(Settings, HubtoolShowsWhereEachSettingComesFrom) {
  SettingsHub hub;
  ASSERT_TRUE(hub.made());
  hub.dir.write("hub/varnok.conf",
                "VARNOK_ZIP_LEVEL=0\n"
                "VARNOK_TELNET=on\n"
                "VARNOK_REP_LIMIT=lots\n");
  ProgramRun shown = hub.run({HUBTOOL_PATH, "settings"}, {{"VARNOK_TELNET", "off"}});
  ASSERT_EQ(shown.exitCode, 0) << shown.errors;
  EXPECT_EQ(shown.errors,
            "hubtool: varnok.conf line 3: VARNOK_REP_LIMIT=lots is not a number of bytes, or of "
            "K, M or G; the default (64M) is used\n");
  auto origin = [&](const std::string& assignment) {
    std::istringstream lines(shown.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(assignment + " ")) {
        return line.substr(line.find_first_not_of(' ', assignment.size()));
      }
    }
    return "<" + assignment + " not shown>";
  };
  EXPECT_EQ(origin("VARNOK_ZIP_LEVEL=0"), "varnok.conf line 1");
  EXPECT_EQ(origin("VARNOK_TELNET=off"), "environment");
  EXPECT_EQ(origin("VARNOK_REP_LIMIT=64M"), "default");
  EXPECT_EQ(origin("OSTREL_JOBS="), "default: one per processor, at most 64");

  // settings init never replaces the sysop's file.
  ProgramRun init = hub.run({HUBTOOL_PATH, "settings", "init"});
  EXPECT_EQ(init.exitCode, 1);
  EXPECT_EQ(hub.dir.read("hub/varnok.conf").substr(0, 19), "VARNOK_ZIP_LEVEL=0\n");
}

// The door takes the file too: a line it cannot take is told on the console
// and in VARNOK.LOG for the sysop, and the call goes on with the defaults;
// a line that names anything but a setting of the hub sets nothing.
TEST(Settings, TheDoorNamesBadLinesAndGoesOn) {
  if (std::string why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  SettingsHub hub;
  ASSERT_TRUE(hub.made());
  ASSERT_EQ(hub.run({OSTREL_PATH}).exitCode, 0);
  hub.dir.write("hub/varnok.conf", "VARNOK_LOCAL_DIR=" + hub.dir.file("elsewhere") +
                                       "\n"
                                       "VARNOK_REPLY_WAIT=soon\n");
  const std::string name = hub.dir.write("name", NINA_NAME + "\nn\n");
  std::FILE* typed = std::fopen(name.c_str(), "rb");
  ProgramRun call = hub.run({VARNOK_PATH, "VRNK1.CFG", "LOCAL"}, {}, fileno(typed));
  std::fclose(typed);
  EXPECT_EQ(call.exitCode, 0) << call.output << call.errors;

  const std::string first =
      "varnok: varnok.conf line 1: VARNOK_LOCAL_DIR is not a setting of the hub; ignored";
  const std::string second =
      "varnok: varnok.conf line 2: VARNOK_REPLY_WAIT=soon is not a number of seconds from 0 to "
      "86400; the default (60) is used";
  EXPECT_NE(call.errors.find(first + "\n" + second + "\n"), std::string::npos) << call.errors;
  const std::string log = hub.dir.read("hub/VARNOK.LOG");
  EXPECT_NE(log.find(first), std::string::npos) << log;
  EXPECT_NE(log.find(second), std::string::npos) << log;
  // The packet went to the caller's own folder, not the one the file named.
  EXPECT_TRUE(
      std::filesystem::exists(hub.file("LOCAL/" + packetBaseNameOf(NINA_NAME) + "/DEMOHUB.QWK")));
  EXPECT_FALSE(std::filesystem::exists(hub.dir.file("elsewhere")));
}

}  // namespace
