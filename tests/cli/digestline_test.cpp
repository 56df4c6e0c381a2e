// The --sha256 line is sha256sum's: a name with a newline, a carriage
// return or a backslash in it is escaped behind a leading backslash, as
// sha256sum escapes it, so that the line is one line and sha256sum -c (and
// recv --expect-sha256 @SUMFILE) reads it back.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <fstream>
#include <ostream>
#include <string>

#include "clirun.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

struct NameCase {
  const char* name;
  const char* file;     // the file's name in the test's folder
  const char* printed;  // that name as the line gives it
  bool escaped;         // whether the line starts with a backslash
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class CliDigestLine : public ::testing::TestWithParam<NameCase> {
 protected:
  tandry_test::PrivateTempDir tmp_;
};

TEST_P(CliDigestLine, IsTheLineThatSha256sumWrites) {
  const NameCase& c = GetParam();
#if defined(_WIN32)
  if (c.escaped) GTEST_SKIP() << "no such file names on Windows";
#endif
  const std::string folder = tmp_.path() + "/";
  const std::string image = folder + "image.iso";
  tandry_test::writePatternFile(image, 100000, 4);
  const std::string hex = tandry_test::sha256Hex(tandry_test::readFile(image));
  const std::string key = tandry_test::uniqueKey("clidigestline");
  // From the folder, so that the names are printed as given.
  const tandry_test::InFolder inFolder{tmp_.path()};
  Cli sender({"send", "--sha256", key, "image.iso"}, inFolder);
  Cli receiver({"recv", "--sha256", key, c.file}, inFolder);
  ASSERT_EQ(receiver.wait(15000), 0) << receiver.err();
  ASSERT_EQ(sender.wait(15000), 0) << sender.err();
  const std::string line =
      std::string(c.escaped ? "\\" : "") + hex + "  " + c.printed + "\n";
  EXPECT_EQ(receiver.out(), line);
  EXPECT_EQ(sender.out(), hex + "  image.iso\n");

  const QString sha256sum =
      QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
  if (sha256sum.isEmpty()) return;
  std::ofstream(folder + "SUMS", std::ios::binary) << receiver.out();
  QProcess check;
  check.setWorkingDirectory(QString::fromStdString(tmp_.path()));
  check.start(sha256sum, {QStringLiteral("-c"), QStringLiteral("SUMS")});
  ASSERT_TRUE(check.waitForFinished(30000));
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString()
                                 << check.readAllStandardOutput().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliDigestLine,
    ::testing::Values(
        NameCase{"Plain", "copy.iso", "copy.iso", false},
        NameCase{"Newline", "copy\n.iso", "copy\\n.iso", true},
        NameCase{"CarriageReturn", "copy\r.iso", "copy\\r.iso", true},
        NameCase{"Backslash", "co\\py.iso", "co\\\\py.iso", true},
        NameCase{"AllThree", "a\\b\nc\rd", "a\\\\b\\nc\\rd", true}),
    [](const ::testing::TestParamInfo<NameCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
