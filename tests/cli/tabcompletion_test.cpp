// TAB in a real interactive bash with the command's completion loaded, as
// a person meets it: plain bash breaks words at '@' (bash-completion takes
// it out of the word breaks), so a completion that reads its words as bash
// gives them offers nothing after "--expect-sha256 @" and counts "@SUMS" as
// two arguments after it. Both setups, with the completed line read back
// through `echo`.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "clirun.h"
#include "ptyrun.h"
#include "testsupport.h"

namespace {

using tandry_test::PtyRun;
using tandry_test::PtySetup;

constexpr const char* kBashCompletion =
    "/usr/share/bash-completion/bash_completion";

struct TabCase {
  const char* name;
  bool bashCompletion;    // loaded before the command's completion
  const char* typed;      // before the TAB
  const char* completed;  // the line after it
};

void PrintTo(const TabCase& row, std::ostream* out) { *out << row.name; }

class CliTabCompletion : public ::testing::TestWithParam<TabCase> {
 protected:
  tandry_test::PrivateTempDir tmp_;
};

TEST_P(CliTabCompletion, CompletesTheLineInBash) {
  const TabCase& c = GetParam();
  if (c.bashCompletion && !tandry_test::fileExists(kBashCompletion))
    GTEST_SKIP() << "bash-completion is not installed";
  for (const char* name : {"SHA256SUMS", "image.iso"})
    std::ofstream(tmp_.path() + "/" + name) << "x\n";
  PtySetup setup;
  setup.columns = 200;
  setup.program = "/bin/bash";
  setup.environment = {{"HOME", tmp_.path()},
                       {"INPUTRC", "/dev/null"},
                       {"TERM", "dumb"},
                       {"PS1", "$ "}};
  PtyRun bash({"--norc", "--noprofile", "-i"}, setup);
  const std::string loadFirst =
      c.bashCompletion ? std::string("source ") + kBashCompletion + "; " : "";
  bash.type(loadFirst + "source '" + TANDRY_COMPLETION_SCRIPT + "'; cd '" +
            tmp_.path() + "'; PS1='load''ed$ '\n");
  ASSERT_TRUE(bash.waitForOutput("loaded$ ", 10000)) << bash.output();
  // TAB, then to the start of the line (Ctrl-A) to make it an echo.
  bash.type(std::string(c.typed) + "\t");
  bash.type(
      "\x01"
      "echo completed:\n");
  const std::string shown = std::string("\ncompleted:") + c.completed;
  EXPECT_TRUE(bash.waitForOutput(shown, 10000)) << bash.output();
  bash.type("exit\n");
  EXPECT_EQ(bash.wait(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliTabCompletion,
    ::testing::Values(
        TabCase{"SumFileAfterTheAt", false,
                "tandry recv k out --expect-sha256 @SH",
                "tandry recv k out --expect-sha256 @SHA256SUMS\r\n"},
        TabCase{"FileAfterASumFile", false,
                "tandry recv --expect-sha256 @SHA256SUMS k ima",
                "tandry recv --expect-sha256 @SHA256SUMS k image.iso\r\n"},
        TabCase{"SumFileAfterTheAtWithBashCompletion", true,
                "tandry recv k out --expect-sha256 @SH",
                "tandry recv k out --expect-sha256 @SHA256SUMS\r\n"},
        TabCase{"FileAfterASumFileWithBashCompletion", true,
                "tandry recv --expect-sha256 @SHA256SUMS k ima",
                "tandry recv --expect-sha256 @SHA256SUMS k image.iso\r\n"}),
    [](const ::testing::TestParamInfo<TabCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
