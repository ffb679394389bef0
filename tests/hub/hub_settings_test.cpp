/*
 * Tests the hub's environment settings. It covers each SettingSpec's valid() check, and
 * parseSettings turning NAME=VALUE text into kept lines and problem messages. It checks that
 * settingsFileText lists every default commented out. It checks applySettingsFile, which sets a
 * variable from the file only where the environment gives no non-empty value; settingsInForce then
 * reports each value's origin. The fixture clears every hub variable before each test and restores
 * it afterwards, because setenv changes the whole process and would leak between tests.
 */
#include "hub/hub_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using hub::SettingOrigin;
using testing_support::TempDir;

// Keeps the hub's variables as they were before the test and puts them back.
class SettingsEnvironment : public ::testing::Test {
 protected:
  // Each hub variable is recorded, set or not, and then unset, so a test sees only what it sets
  // itself.
  void SetUp() override {
    for (const hub::SettingSpec& spec : hub::hubSettings()) {
      const char* value = std::getenv(spec.name);
      saved_.push_back(
          {spec.name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
      unsetenv(spec.name);
    }
  }
  // A variable that was unset before the test is unset again rather than set to an empty string.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // "<unset>" tells an unset variable apart from one set to the empty string.
  static std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "<unset>";
  }
  // Looks a setting up by name. If it is missing, the test records a failure and gets a
  // default-constructed setting, so the test goes on instead of stopping.
  static hub::SettingInForce inForce(const char* name) {
    for (const hub::SettingInForce& setting : hub::settingsInForce()) {
      if (std::string(setting.spec->name) == name) return setting;
    }
    ADD_FAILURE() << name << " is not in force";
    return {};
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What each setting takes: what the program reading the variable takes for
// a real choice, nothing it would take for its default without a word.
TEST(HubSettings, EachSettingTakesWhatItsProgramTakes) {
  struct Case {
    const char* name;
    const char* value;
    bool valid;
  } cases[] = {
      {"VARNOK_ZIP_LEVEL", "0", true},
      {"VARNOK_ZIP_LEVEL", "9", true},
      {"VARNOK_ZIP_LEVEL", "10", false},
      {"VARNOK_ZIP_LEVEL", "-1", false},
      {"VARNOK_ZIP_LEVEL", "6 ", false},
      {"OSTREL_JOBS", "1", true},
      {"OSTREL_JOBS", "64", true},
      {"OSTREL_JOBS", "65", false},
      {"OSTREL_JOBS", "0", false},
      {"OSTREL_JOBS", "004", false},
      {"OSTREL_QWKE", "OFF", true},
      {"OSTREL_QWKE", "false", true},
      {"OSTREL_QWKE", "maybe", false},
      {"OSTREL_MAX_MESSAGES", "0", true},
      {"OSTREL_MAX_MESSAGES", "10000", true},
      {"OSTREL_MAX_MESSAGES", "-5", false},
      {"VARNOK_REPLY_WAIT", "0", true},
      {"VARNOK_REPLY_WAIT", "86400", true},
      {"VARNOK_REPLY_WAIT", "86401", false},
      {"VARNOK_REPLY_WAIT", "1m", false},
      {"VARNOK_REP_LIMIT", "16M", true},
      {"VARNOK_REP_LIMIT", "512k", true},
      {"VARNOK_REP_LIMIT", "1048576", true},
      {"VARNOK_REP_LIMIT", "16MB", false},
      {"VARNOK_REP_LIMIT", "M", false},
      {"VARNOK_TELNET", "auto", true},
      {"VARNOK_TELNET", "off", true},
      {"VARNOK_TELNET", "OFF", false},
      {"VARNOK_PORT1", "stdio", true},
      {"VARNOK_PORT2", "fd:3", true},
      {"VARNOK_PORT3", "/dev/ttyUSB0", true},
      {"VARNOK_PORT4", "ttyS0", false},
      {"VARNOK_PORT1", "fd:", false},
      {"VARNOK_PORT1", "/dev/tty\x01", false},
      {"VARNOK_EXCHANGE_PORT", "2121", true},
      {"VARNOK_EXCHANGE_PORT", "0", false},
      {"VARNOK_EXCHANGE_PORT", "65536", false},
      {"VARNOK_EXCHANGE_SFTP_PORT", "22", true},
      {"VARNOK_EXCHANGE_NODE", "1000", false},
      {"VARNOK_EVENTS_MAX_KB", "0", false},
      {"VARNOK_EVENTS_MAX_KB", "1073741824", true},
      {"VARNOK_EVENTS_MAX_KB", "1073741825", false},
  };
  // Worth noting in the table: leading zeros ("004") and a trailing blank are refused. QWKE takes
  // OFF in any case, while TELNET takes lower case only. REP_LIMIT takes a k or M suffix but not
  // MB. Ports take stdio, fd:N or a /dev path without control characters.
  for (const Case& c : cases) {
    const hub::SettingSpec* spec = hub::findSetting(c.name);
    // ASSERT because spec is dereferenced on the next line.
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->valid(c.value), c.valid) << c.name << "=" << c.value;
  }
}

TEST(HubSettings, ReadsNameValueLinesAndNamesEveryOtherLine) {
  const std::string text =
      "# a comment\n"
      "\n"
      "  VARNOK_ZIP_LEVEL = 3  \r\n"  // line 3: blanks and CR LF
      "OSTREL_QWKE=\"off\"\n"         // line 4: quoted
      "just words\n"                  // line 5: sets nothing
      "PATH=/tmp/evil\n"              // line 6: not a setting of the hub
      "VARNOK_TELNET=sometimes\n"     // line 7: a bad value
      "VARNOK_ZIP_LEVEL=\n"           // line 8: back to the default
      "   # VARNOK_REPLY_WAIT=5\n";   // a comment too
  // Kept lines are those naming a hub setting, including ones with a bad or empty value. Comments
  // and blank lines, even indented ones, are silent. Any other line gives a problem naming the
  // file and its 1-based line.
  hub::SettingsFileContents contents = hub::parseSettings(text, "varnok.conf");
  ASSERT_EQ(contents.lines.size(), 4u);
  EXPECT_EQ(contents.lines[0].name, "VARNOK_ZIP_LEVEL");
  EXPECT_EQ(contents.lines[0].value, "3");
  EXPECT_EQ(contents.lines[0].line, 3);
  EXPECT_TRUE(contents.lines[0].valid);
  EXPECT_EQ(contents.lines[1].value, "off");
  EXPECT_TRUE(contents.lines[1].valid);
  EXPECT_EQ(contents.lines[2].name, "VARNOK_TELNET");
  EXPECT_FALSE(contents.lines[2].valid);
  EXPECT_EQ(contents.lines[2].line, 7);
  // An empty value is valid and stands for going back to the default.
  EXPECT_EQ(contents.lines[3].value, "");
  EXPECT_TRUE(contents.lines[3].valid);
  ASSERT_EQ(contents.problems.size(), 2u);
  EXPECT_EQ(contents.problems[0], "varnok.conf line 5: not a setting (NAME=VALUE); ignored");
  EXPECT_EQ(contents.problems[1], "varnok.conf line 6: PATH is not a setting of the hub; ignored");
}

// The file hubtool writes lists every setting once, commented out at its
// default, and each default is a value its own setting takes: uncommented,
// the file is a good one that changes nothing.
TEST(HubSettings, TheWrittenFileHoldsEveryDefaultAndReadsBackClean) {
  // Every setting line in the written file is commented out, so the text as written sets nothing
  // and raises no problem.
  const std::string text = hub::settingsFileText();
  hub::SettingsFileContents asWritten = hub::parseSettings(text, "varnok.conf");
  EXPECT_TRUE(asWritten.lines.empty());
  EXPECT_TRUE(asWritten.problems.empty());

  std::string uncommented;
  // A '#' is removed only when an upper-case letter follows it, which uncomments the setting lines
  // and leaves prose comments as they are.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > 1 && line[0] == '#' && line[1] >= 'A' && line[1] <= 'Z') line.erase(0, 1);
    uncommented += line + "\n";
  }
  hub::SettingsFileContents contents = hub::parseSettings(uncommented, "varnok.conf");
  EXPECT_TRUE(contents.problems.empty()) << contents.problems.front();
  // One kept line per setting, in the order hubSettings lists them, each at its default value.
  ASSERT_EQ(contents.lines.size(), hub::hubSettings().size());
  for (std::size_t i = 0; i < contents.lines.size(); ++i) {
    const hub::SettingSpec& spec = hub::hubSettings()[i];
    EXPECT_EQ(contents.lines[i].name, spec.name);
    EXPECT_EQ(contents.lines[i].value, spec.defaultValue);
    EXPECT_TRUE(contents.lines[i].valid) << spec.name << "=" << spec.defaultValue;
  }
}

// The environment's "on" beats the file's "off". An empty variable counts as unset, so the file's
// 90 applies. The file's empty VARNOK_TELNET sets nothing, and the default "auto" stays in force.
TEST_F(SettingsEnvironment, TheFileGivesWhatTheEnvironmentDoesNot) {
  TempDir dir;
  const std::string file = dir.write("varnok.conf",
                                     "VARNOK_ZIP_LEVEL=1\n"
                                     "OSTREL_QWKE=off\n"
                                     "VARNOK_REPLY_WAIT=90\n"
                                     "VARNOK_TELNET=\n");
  setenv("OSTREL_QWKE", "on", 1);
  setenv("VARNOK_REPLY_WAIT", "", 1);  // empty: not set
  std::vector<std::string> problems = hub::applySettingsFile(file);
  EXPECT_TRUE(problems.empty());

  EXPECT_EQ(variable("VARNOK_ZIP_LEVEL"), "1");
  EXPECT_EQ(variable("OSTREL_QWKE"), "on");
  EXPECT_EQ(variable("VARNOK_REPLY_WAIT"), "90");
  EXPECT_EQ(variable("VARNOK_TELNET"), "<unset>");

  hub::SettingInForce zip = inForce("VARNOK_ZIP_LEVEL");
  EXPECT_EQ(zip.origin, SettingOrigin::FILE);
  // The line recorded is the 1-based line in the file where the value came from.
  EXPECT_EQ(zip.line, 1);
  EXPECT_EQ(inForce("OSTREL_QWKE").origin, SettingOrigin::ENVIRONMENT);
  EXPECT_EQ(inForce("VARNOK_REPLY_WAIT").origin, SettingOrigin::FILE);
  hub::SettingInForce telnet = inForce("VARNOK_TELNET");
  EXPECT_EQ(telnet.origin, SettingOrigin::DEFAULT);
  EXPECT_EQ(telnet.value, "auto");
}

TEST_F(SettingsEnvironment, ABadValueIsNamedWithItsLineAndTheDefaultStays) {
  TempDir dir;
  const std::string file = dir.write("varnok.conf",
                                     "# levels\n"
                                     "VARNOK_ZIP_LEVEL=2\n"
                                     "VARNOK_ZIP_LEVEL=12\n"  // a bad later line
                                     "OSTREL_JOBS=lots\n"
                                     "VARNOK_TELNET=maybe\n");
  setenv("VARNOK_TELNET", "off", 1);
  // Each problem names the file, its line and the refused NAME=VALUE, says what the setting takes,
  // and says what is used instead: the default, or the environment's value when there is one.
  std::vector<std::string> problems = hub::applySettingsFile(file);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], file + " line 3: VARNOK_ZIP_LEVEL=12 is not a level from 0 to 9; " +
                             "the default (6) is used");
  EXPECT_EQ(problems[1], file + " line 4: OSTREL_JOBS=lots is not a number from 1 to 64; " +
                             "the default (one per processor, at most 64) is used");
  EXPECT_EQ(problems[2], file + " line 5: VARNOK_TELNET=maybe is not auto, on or off; " +
                             "the environment's VARNOK_TELNET is used");
  // Neither the bad line nor the good one before it counts.
  EXPECT_EQ(variable("VARNOK_ZIP_LEVEL"), "<unset>");
  EXPECT_EQ(variable("OSTREL_JOBS"), "<unset>");
  EXPECT_EQ(variable("VARNOK_TELNET"), "off");
  EXPECT_EQ(inForce("VARNOK_ZIP_LEVEL").origin, SettingOrigin::DEFAULT);
}

TEST_F(SettingsEnvironment, AnEnvironmentValueTheSettingRefusesIsShownAsSuch) {
  TempDir dir;
  setenv("VARNOK_ZIP_LEVEL", "fast", 1);
  // A missing file is not a problem. A refused environment value is still shown as in force from
  // the environment, with valid false.
  EXPECT_TRUE(hub::applySettingsFile(dir.file("varnok.conf")).empty());  // no file
  hub::SettingInForce zip = inForce("VARNOK_ZIP_LEVEL");
  EXPECT_EQ(zip.origin, SettingOrigin::ENVIRONMENT);
  EXPECT_EQ(zip.value, "fast");
  EXPECT_FALSE(zip.valid);
}

TEST_F(SettingsEnvironment, AFileThatIsNoSettingsFileIsNotRead) {
  TempDir dir;
  // One byte over SETTINGS_FILE_LIMIT is enough, and the line put in front only adds more. The
  // whole file is refused, its good first line included.
  std::string huge(hub::SETTINGS_FILE_LIMIT + 1, '#');
  huge.insert(0, "VARNOK_ZIP_LEVEL=1\n");
  const std::string file = dir.write("varnok.conf", huge);
  std::vector<std::string> problems = hub::applySettingsFile(file);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("longer than 64 KiB"), std::string::npos) << problems[0];
  EXPECT_EQ(variable("VARNOK_ZIP_LEVEL"), "<unset>");
}

}  // namespace
