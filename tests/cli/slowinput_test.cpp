// A sender whose input comes slowly (a producer that writes as it goes, a
// person at a terminal) passes each piece on as it comes: the receiver
// holds it before the producer writes the next, and --timeout counts those
// pieces as progress. A terminal ends at one Ctrl-D on an empty line, as
// cat does.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "clirun.h"
#include "ptyrun.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

struct SlowCase {
  const char* name;
  bool sha256;  // both sides hash, which takes the file threads' path
};

void PrintTo(const SlowCase& row, std::ostream* out) { *out << row.name; }

class CliSlowInput : public ::testing::TestWithParam<SlowCase> {
 protected:
  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("slowin");
  const std::string copy_ = tmp_.path() + "/copy";
};

TEST_P(CliSlowInput, EachPieceArrivesBeforeTheNextIsWritten) {
  const SlowCase& c = GetParam();
  std::vector<std::string> sendArgs = {"send", "--timeout", "2"};
  std::vector<std::string> recvArgs = {"recv", "--timeout", "2"};
  if (c.sha256) {
    sendArgs.push_back("--sha256");
    recvArgs.push_back("--sha256");
  }
  sendArgs.insert(sendArgs.end(), {key_, "-"});
  recvArgs.insert(recvArgs.end(), {key_, copy_});
  Cli sender(sendArgs, true);
  Cli receiver(recvArgs);

  // Pieces far below a chunk, half a second apart: six of them outlast
  // --timeout three times over, which only the pieces' own moves keep off.
  std::string sent;
  for (int i = 0; i < 6; ++i) {
    const std::string piece = "piece " + std::to_string(i) + "\n";
    sender.write(piece);
    sent += piece;
    // Expected within milliseconds; the bound is only against a hang.
    ASSERT_TRUE(tandry_test::waitForFileSize(copy_ + ".part",
                                             std::int64_t(sent.size()), 10000))
        << "piece " << i << " did not arrive while the producer ran\n"
        << sender.err() << receiver.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  sender.closeInput();
  EXPECT_EQ(receiver.wait(), 0) << receiver.err();
  EXPECT_EQ(sender.wait(), 0) << sender.err();
  EXPECT_EQ(tandry_test::readFile(copy_), sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliSlowInput,
                         ::testing::Values(SlowCase{"Plain", false},
                                           SlowCase{"Hashed", true}),
                         [](const ::testing::TestParamInfo<SlowCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(CliTerminalInput, OneCtrlDOnAnEmptyLineEndsTheStream) {
  tandry_test::PrivateTempDir tmp;
  const std::string key = tandry_test::uniqueKey("ttyin");
  const std::string copy = tmp.path() + "/copy";
  Cli receiver({"recv", key, copy});
  tandry_test::PtyRun sender({"send", "-f", "-q", key, "-"},
                             tandry_test::PtySetup{});
  sender.type("typed line\n");
  // The line is there before the end of input: no chunk waits to fill.
  ASSERT_TRUE(tandry_test::waitForFileSize(copy + ".part", 11, 10000))
      << receiver.err();
  sender.type("\x04");
  EXPECT_EQ(sender.wait(10000), 0) << sender.output();
  EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
  EXPECT_EQ(tandry_test::readFile(copy), "typed line\n");
}

TEST(CliTerminalInput, ReceiverKilledEndsASenderWaitingForKeys) {
  tandry_test::PrivateTempDir tmp;
  const std::string key = tandry_test::uniqueKey("ttykill");
  Cli receiver({"recv", key, tmp.path() + "/copy"});
  tandry_test::PtyRun sender({"send", "-f", "-q", key, "-"},
                             tandry_test::PtySetup{});
  sender.type("typed line\n");
  ASSERT_TRUE(
      tandry_test::waitForFileSize(tmp.path() + "/copy.part", 11, 10000))
      << receiver.err();
  receiver.kill(9);
  receiver.wait(5000);
  // Expected within 2 s of the kill, with no key pressed; the bound is only
  // against a hang.
  EXPECT_EQ(sender.wait(10000), 3) << sender.output();
  EXPECT_NE(sender.output().find("the receiver is gone"), std::string::npos)
      << sender.output();
  // The killed side's channel is taken over and released by a new sender.
  Cli cleanup({"send", "--timeout", "0.2", key, "-"});
  EXPECT_EQ(cleanup.wait(5000), 3) << cleanup.err();
}

}  // namespace
