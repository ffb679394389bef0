// The programs' command lines as a sysop first tries them at a shell:
// --help and --version (first argument) answer on standard output and touch
// nothing; ostrel, which takes no arguments, refuses any other with its usage
// on standard error; the door's other arguments keep its start-up rules.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

TEST(CommandLine, HelpAndVersionAnswerAndOtherArgumentsKeepTheirRules) {
  struct Case {
    const char* program;
    const char* arguments;
    int exitCode;
    std::string out;  // expected in standard output ("" : nothing at all)
    std::string err;  // expected in standard error ("" : nothing at all)
  } cases[] = {
      {VARNOK_PATH, "--help", 0, "usage: varnok CONFIG [LOCAL | IRQ]\n", ""},
      {VARNOK_PATH, "-h", 0, "usage: varnok CONFIG [LOCAL | IRQ]\n", ""},
      {VARNOK_PATH, "--version", 0, "varnok 2.0\n", ""},
      {VARNOK_PATH, "--HELP", 1, "\xfe ERROR: Unable to open file: --HELP!\a\a\n", ""},
      {VARNOK_PATH, "", 1,
       "\xfe ERROR: Config file name not specified on command line!\a\a\n(varnok --help lists", ""},
      {OSTREL_PATH, "--help", 0, "usage: ostrel\n", ""},
      {OSTREL_PATH, "-h", 0, "usage: ostrel\n", ""},
      {OSTREL_PATH, "--version", 0, "ostrel 2.0\n", ""},
      {OSTREL_PATH, "extra", 2, "", "usage: ostrel\n"},
      {OSTREL_PATH, "--help extra", 2, "", "usage: ostrel\n"},
      {HUBTOOL_PATH, "--help", 0, "usage: hubtool COMMAND", ""},
      {HUBTOOL_PATH, "--version", 0, "hubtool 2.0\n", ""},
      {HUBTOOL_PATH, "bogus", 2, "", "hubtool: unknown command: bogus\nusage: hubtool"},
      {HUBTOOL_PATH, "", 2, "", "hubtool: no command given\nusage: hubtool"},
      // A known command with the wrong arguments is not called unknown.
      {HUBTOOL_PATH, "crc32", 2, "", "usage: hubtool"},
      {HUBTOOL_PATH, "--main /nonexistent show messages General", 2, "",
       "hubtool: not a conference number: General\nusage: hubtool"},
  };
  for (const Case& c : cases) {
    const std::string name = std::filesystem::path(c.program).filename().string();
    SCOPED_TRACE(name + " " + c.arguments);
    TempDir dir;
    TempDir output;
    // The bytes as written: the locale must not turn the PC bullet into UTF-8.
    const std::string command = "cd " + dir.path() + " && LC_ALL=C VARNOK_HEADLESS=1 " + c.program +
                                " " + c.arguments + " </dev/null >" + output.file("out") + " 2>" +
                                output.file("err");
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.exitCode);
    const std::string out = output.read("out");
    const std::string err = output.read("err");
    if (c.out.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.find(c.out), 0u) << out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    // Nothing was built, made or logged.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// Each program's --help is where a sysop finds all it takes: its options,
// every environment variable it (or the bin/ programs it starts) reads, and
// what its exit codes mean.
TEST(CommandLine, HelpListsOptionsEnvironmentAndExitCodes) {
  struct Case {
    const char* program;
    std::vector<std::string> mentions;
  } cases[] = {
      {VARNOK_PATH,
       {"--version", "Environment:", "VARNOK_PORTn", "VARNOK_TELNET", "VARNOK_REPLY_WAIT",
        "VARNOK_LOCAL_DIR", "VARNOK_REP_LIMIT", "VARNOK_HEADLESS", "Exit codes:", "  1  "}},
      {OSTREL_PATH,
       {"--version", "Environment:", "OSTREL_JOBS", "OSTREL_QWKE", "VARNOK_ZIP_LEVEL",
        "VARNOK_HEADLESS", "Exit codes:", "  3  "}},
      {HUBTOOL_PATH, {"--version", "Environment:", "Exit codes:", "2 wrong usage"}},
  };
  for (const Case& c : cases) {
    TempDir output;
    const std::string command =
        std::string(c.program) + " --help >" + output.file("out") + " 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << c.program;
    const std::string help = output.read("out");
    for (const std::string& mention : c.mentions) {
      EXPECT_NE(help.find(mention), std::string::npos) << c.program << ": " << mention;
    }
    // Fits a terminal of 80 columns.
    std::size_t start = 0;
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 80u) << c.program << ": " << help.substr(start, end - start);
    }
  }
}

}  // namespace
