// `tandry demo` end to end with a small image: it needs xorriso.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <regex>
#include <sstream>
#include <string>

#include "clirun.h"
#include "testsupport.h"

namespace {

TEST(CliDemo, SmallImagePassesAndLeavesNothingBehind) {
  if (QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty()) {
    GTEST_SKIP() << "xorriso is not installed";
  }
  tandry_test::PrivateTempDir tmp;
  tandry_test::Cli demo({"demo", "--size", "3M", "--ring", "256K"});
  ASSERT_EQ(demo.wait(50000), 0) << demo.out() << demo.err();
  const std::string& out = demo.out();
  for (const char* expected :
       {"through the channel", "after the transfer",
        "   identical; the check read ", "   /README.TXT\n",
        "   /data/PART01.BIN\n", "all 5 files are there", "Demo passed"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
  // The two digests printed are the same one.
  const auto sent = out.find("   sent      ");
  const auto received = out.find("   received  ");
  ASSERT_NE(sent, std::string::npos);
  ASSERT_NE(received, std::string::npos);
  EXPECT_EQ(out.substr(sent + 13, 64), out.substr(received + 13, 64));
  // Sizes and the one rate in the messages' form ("64.0 MiB", "1.20 GiB/s"),
  // never the progress line's unspaced one.
  EXPECT_FALSE(std::regex_search(out, std::regex("[0-9](KiB|MiB|GiB)"))) << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("moved [0-9.]+ (KiB|MiB) in [0-9.]+ s \\([0-9.]+ "
                      "(B|KiB|MiB|GiB)/s\\) through the channel")))
      << out;
  // Every line fits a terminal of 80 columns.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  // The working folder is gone; only the library's log may remain.
  const QStringList left =
      QDir(QString::fromStdString(tmp.path()))
          .entryList({QStringLiteral("tandry-demo-*")}, QDir::AllEntries);
  EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

// A sender that fails before it has made the channel (here: no address
// space for a ring of 1 GiB) leaves no stop mark for the receiver that the
// demo started, which would wait for the channel. The demo stops it and
// fails within seconds, naming the sender.
TEST(CliDemo, ASenderThatMakesNoChannelEndsTheDemoAtOnce) {
#if defined(_WIN32)
  GTEST_SKIP() << "ulimit";
#else
  if (QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty()) {
    GTEST_SKIP() << "xorriso is not installed";
  }
  if (tandry_test::kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer cannot run under ulimit -v";
  }
  tandry_test::PrivateTempDir tmp;
  tandry_test::Cli demo("ulimit -v 400000 && exec \"$0\" \"$@\"",
                        {"demo", "--size", "3M", "--ring", "1G"});
  EXPECT_EQ(demo.wait(20000), 2) << demo.out() << demo.err();
  EXPECT_NE(demo.err().find("the sender failed"), std::string::npos)
      << demo.err();
  EXPECT_NE(demo.out().find("Demo FAILED"), std::string::npos) << demo.out();
  const QStringList left = QDir(QString::fromStdString(tmp.path()))
                               .entryList({QStringLiteral("tandry-demo-*"),
                                           QStringLiteral("qipc_*")},
                                          QDir::AllEntries | QDir::System);
  EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
#endif
}

}  // namespace
