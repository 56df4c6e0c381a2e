// The log lives in the temporary directory, which every user shares. A
// symbolic link planted at the log's name must not be followed, and a log
// file that belongs to another user must not be written to.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "channelhandle.h"
#include "reliabilitysupport.h"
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
  Channel channel = newChannel();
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

}  // namespace
}  // namespace tandry_test
