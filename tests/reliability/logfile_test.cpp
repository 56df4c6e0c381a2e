// The log lives in the temporary directory, which every user shares. A
// symbolic link planted at the log's name must not be followed, a FIFO
// there must not make a report wait, and a log file that belongs to another
// user or has a second name must not be written to.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>

#include "channel.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

#if !defined(_WIN32)
constexpr int kNobody = 65534;

void writeText(const std::string& path, const std::string& text) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.data(), static_cast<qint64>(text.size()));
}
#endif

// A report the library always writes: Flush on an object with no channel.
void makeOneReport() {
  Channel channel;
  EXPECT_EQ(channel->Flush(), 0);
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links and file owners are POSIX matters here";
#endif
  }
  PrivateTempDir tmp_;
};

// The control case: with nothing planted the report arrives, so the refusals
// below are the log writer's and not a missing report.
TEST_F(LogFileTest, OwnLogFileReceivesTheReport) {
  makeOneReport();
  EXPECT_EQ(readLines(tmp_.firstLog()).size(), 2u);
}

TEST_F(LogFileTest, PlantedSymbolicLinkIsNotFollowed) {
#if !defined(_WIN32)
  const std::string target = tmp_.path() + "/target";
  writeText(target, "kept\n");
  ASSERT_EQ(::symlink(target.c_str(), tmp_.firstLog().c_str()), 0);
  // Planted by another user where this process may change owners.
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(tmp_.firstLog().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  }
  makeOneReport();
  EXPECT_EQ(readFile(target), "kept\n");
  struct stat st {};
  ASSERT_EQ(::lstat(tmp_.firstLog().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_FALSE(fileExists(tmp_.secondLog()));
#endif
}

TEST_F(LogFileTest, LogFileOfAnotherUserIsNotWritten) {
#if !defined(_WIN32)
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string text(9000, 'x');  // past the copy threshold
  writeText(tmp_.firstLog(), text);
  ASSERT_EQ(::chown(tmp_.firstLog().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(tmp_.firstLog().c_str(), 0666), 0);
  makeOneReport();
  EXPECT_EQ(readFile(tmp_.firstLog()), text);
  EXPECT_FALSE(fileExists(tmp_.secondLog()));
#endif
}

// What somebody may have put at the log's name before the first report,
// and what must still be there, unchanged, after it. The report is made in a
// second process, so that a report that waits fails the test instead of
// hanging it.
struct PlantedLog {
  const char* name;
  std::function<void(const std::string& log, const std::string& other)> plant;
};

void PrintTo(const PlantedLog& c, std::ostream* out) { *out << c.name; }

class PlantedAtTheLogsName : public LogFileTest,
                             public ::testing::WithParamInterface<PlantedLog> {
};

TEST_P(PlantedAtTheLogsName, ReportReturnsAtOnceAndWritesNothing) {
#if !defined(_WIN32)
  const std::string log = tmp_.firstLog();
  const std::string other = tmp_.path() + "/other";
  GetParam().plant(log, other);
  struct stat before {};
  ASSERT_EQ(::lstat(log.c_str(), &before), 0);

  Process reporter(peerProgram(), {"flush"});
  EXPECT_EQ(reporter.readLine(10000), "flush=0");
  EXPECT_EQ(reporter.wait(10000), 0) << "the report waited";

  struct stat after {};
  ASSERT_EQ(::lstat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ((after.st_mode & S_IFMT), (before.st_mode & S_IFMT));
  EXPECT_FALSE(fileExists(tmp_.secondLog()));
#endif
}

#if !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(
    Log, PlantedAtTheLogsName,
    ::testing::Values(
        // Opening a FIFO for writing waits for a reader, for ever.
        PlantedLog{"Fifo",
                   [](const std::string& log, const std::string&) {
                     ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
                   }},
        // A file of this user's with a second name elsewhere: writing the
        // log would change that file.
        PlantedLog{"SecondNameOfAnotherFile",
                   [](const std::string& log, const std::string& other) {
                     writeText(other, std::string(9000, 'k'));
                     ASSERT_EQ(::link(other.c_str(), log.c_str()), 0);
                   }}),
    [](const ::testing::TestParamInfo<PlantedLog>& param) {
      return std::string(param.param.name);
    });
#else
// No FIFO or second name can be planted at a Windows log's path here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PlantedAtTheLogsName);
#endif

}  // namespace
}  // namespace tandry_test
