// A terminal that closes or a session that drops sends SIGHUP; Ctrl-\ sends
// SIGQUIT. A side that waits alone when either comes gives back everything
// it holds in the system: a sender its channel's segments, locks and key
// files (a large ring would otherwise stay in memory until the key's next
// use), a receiver the empty part it made.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <ostream>
#include <string>

#include "clirun.h"
#include "sysvipc.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace {

using tandry_test::Cli;

struct HangUpCase {
  const char* name;
  int signal;
  const char* said;
  int status;  // as a shell shows it
};

void PrintTo(const HangUpCase& row, std::ostream* out) { *out << row.name; }

class LoneSide : public ::testing::TestWithParam<HangUpCase> {
 protected:
  // Qt's key files of every channel in the test's temporary folder.
  QStringList keyFiles() const {
    return QDir(QString::fromStdString(tmp_.path()))
        .entryList({QStringLiteral("qipc_*")}, QDir::Files | QDir::System);
  }

  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("hangup");
};

TEST_P(LoneSide, SenderWithALargeRingLeavesNothingInTheSystem) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals, System V objects";
#else
  const HangUpCase& c = GetParam();
  const std::string image = tmp_.path() + "/image";
  tandry_test::writePatternFile(image, 100000, 3);
  Cli sender({"send", "--ring", "256M", key_, image});
  // The channel is there once its segment has its one process attached.
  for (int i = 0; i < 500 && tandry_test::segmentAttachCount(key_) != 1; ++i)
    sender.stillRunningAfter(10);
  ASSERT_EQ(tandry_test::segmentAttachCount(key_), 1) << sender.err();
  std::vector<int> segments;
  std::vector<int> locks;
  for (const std::string& k : {key_, key_ + "_cmd"}) {
    segments.push_back(
        tandry_test::segmentObject(tandry_test::segmentKeyFile(k)).id);
    locks.push_back(
        tandry_test::semaphoreObject(tandry_test::semaphoreKeyFile(k)).id);
  }
  ASSERT_FALSE(keyFiles().isEmpty());

  sender.kill(c.signal);
  EXPECT_EQ(sender.wait(5000), c.status) << sender.err();
  EXPECT_NE(sender.err().find(c.said), std::string::npos) << sender.err();
  for (const int id : segments) EXPECT_FALSE(tandry_test::segmentIdExists(id));
  for (const int id : locks) EXPECT_FALSE(tandry_test::semaphoreIdExists(id));
  EXPECT_EQ(keyFiles(), QStringList()) << tandry_test::ipcsListing();
#endif
}

TEST_P(LoneSide, ReceiverLeavesNoEmptyPart) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals";
#else
  const HangUpCase& c = GetParam();
  const std::string copy = tmp_.path() + "/copy";
  Cli receiver({"recv", key_, copy});
  for (int i = 0; i < 500 && !tandry_test::fileExists(copy + ".part"); ++i)
    receiver.stillRunningAfter(10);
  ASSERT_TRUE(tandry_test::fileExists(copy + ".part")) << receiver.err();
  ASSERT_TRUE(receiver.stillRunningAfter(100)) << receiver.err();

  receiver.kill(c.signal);
  EXPECT_EQ(receiver.wait(5000), c.status) << receiver.err();
  EXPECT_NE(receiver.err().find(c.said), std::string::npos) << receiver.err();
  EXPECT_FALSE(tandry_test::fileExists(copy + ".part"));
  EXPECT_FALSE(tandry_test::fileExists(copy));
  EXPECT_EQ(keyFiles(), QStringList());
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LoneSide,
    ::testing::Values(HangUpCase{"HangUp", 1, "hung up (SIGHUP)", 3},
                      HangUpCase{"Quit", 3, "quit (SIGQUIT)", 128 + 3}),
    [](const ::testing::TestParamInfo<HangUpCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
