// A side started under a small address space (`ulimit -v`) cannot have the
// memory for its chunks, its ring or its threads. Whichever it misses, it
// ends with a message and an exit status, never an abort, and leaves
// nothing behind: no channel objects, no key files, no part.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <string>

#include "clirun.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

class CliAddressLimit : public ::testing::Test {
 protected:
  // What the side left in the test's temporary folder: key files and parts.
  QStringList leftovers() const {
    return QDir(QString::fromStdString(tmp_.path()))
        .entryList({QStringLiteral("qipc_*"), QStringLiteral("*.part")},
                   QDir::Files | QDir::System);
  }

  // A limit for each step from below what the command needs to start its
  // first thread up to where it runs whole: every resource that it takes
  // fails at one of them (which one moves with the build).
  static std::string limitScript(int kib) {
    return "ulimit -v " + std::to_string(kib) +
           " || exit 99; exec \"$0\" \"$@\"";
  }

  // The statuses of an end that was told: bad usage (--chunk), the channel
  // or a thread not had, or the --timeout of a side that ran.
  static bool toldEnd(int status) {
    return status == 1 || status == 2 || status == 3;
  }

  tandry_test::PrivateTempDir tmp_;
};

TEST_F(CliAddressLimit, EachSideEndsWithAMessageAndLeavesNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "ulimit";
#else
  if (tandry_test::kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot start under a "
                    "limit of address space";
  }
  const std::string image = tmp_.path() + "/image";
  tandry_test::writePatternFile(image, 3000000, 11);
  for (int kib = 58000; kib <= 106000; kib += 6000) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    {
      const std::string key = tandry_test::uniqueKey("vsend");
      Cli sender(limitScript(kib),
                 {"send", "--sha256", "--timeout", "1", key, image});
      const int status = sender.wait(20000);
      EXPECT_TRUE(toldEnd(status)) << status << "\n" << sender.err();
      EXPECT_EQ(sender.err().find("terminate"), std::string::npos)
          << sender.err();
      EXPECT_EQ(sender.err().rfind("tandry: ", 0), 0u) << sender.err();
      EXPECT_EQ(leftovers(), QStringList());
    }
    {
      const std::string key = tandry_test::uniqueKey("vrecv");
      const std::string out = tmp_.path() + "/out";
      Cli receiver(limitScript(kib),
                   {"recv", "--sha256", "--timeout", "1", key, out});
      const int status = receiver.wait(20000);
      EXPECT_TRUE(toldEnd(status)) << status << "\n" << receiver.err();
      EXPECT_EQ(receiver.err().find("terminate"), std::string::npos)
          << receiver.err();
      EXPECT_EQ(receiver.err().rfind("tandry: ", 0), 0u) << receiver.err();
      EXPECT_EQ(leftovers(), QStringList());
      EXPECT_EQ(tandry_test::fileSize(out), -1);
    }
  }
#endif
}

}  // namespace
