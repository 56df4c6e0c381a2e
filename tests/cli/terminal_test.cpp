// The command on a terminal, as a person meets it: the progress line at
// the terminal's width, a Ctrl-C that leaves a clean screen, a job in the
// background that draws nothing and is never stopped for its output, and a
// receiver that will not pour a disc image onto the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "clirun.h"
#include "ptyrun.h"
#include "sysvipc.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;
using tandry_test::PtyRun;
using tandry_test::PtySetup;

// The pieces of output that each redraw of the progress line begins with
// a carriage return; the summary and messages follow the last one.
std::vector<std::string> drawnLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = output.find('\r');
  while (start != std::string::npos) {
    const std::size_t end = output.find_first_of("\r\n", start + 1);
    std::string line = output.substr(start + 1, end - start - 1);
    const std::size_t erase = line.find("\033[K");
    if (erase != std::string::npos) line.erase(erase);
    if (!line.empty()) lines.push_back(line);
    start = end == std::string::npos ? end : output.find('\r', end);
  }
  return lines;
}

class CliTerminal : public ::testing::Test {
 protected:
  std::string image(std::int64_t bytes) {
    const std::string path = tmp_.path() + "/image";
    tandry_test::writePatternFile(path, bytes, 11);
    return path;
  }
  std::string copy() const { return tmp_.path() + "/copy"; }

  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("cliterm");
};

struct WidthCase {
  const char* name;
  int columns;
  bool average;  // whether "(avg ...)" has room
};

void PrintTo(const WidthCase& row, std::ostream* out) { *out << row.name; }

class CliTerminalWidth : public CliTerminal,
                         public ::testing::WithParamInterface<WidthCase> {};

// A transfer slow enough for several redraws: a 64 KiB ring whose receiver
// writes into a FIFO that the test empties at about 3 MiB/s.
TEST_P(CliTerminalWidth, KeepsTheBarAndFitsTheLine) {
  const WidthCase& c = GetParam();
  constexpr std::int64_t kBytes = 4 * 1024 * 1024;
  const std::string file = image(kBytes);
  ASSERT_EQ(::mkfifo(copy().c_str(), 0600), 0);
  std::thread slowReader([this] {
    const int fd = ::open(copy().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char piece[64 * 1024];
    std::int64_t total = 0;
    while (total < kBytes) {
      const ssize_t got = ::read(fd, piece, sizeof piece);
      if (got <= 0) break;
      total += got;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
  });
  PtySetup setup;
  setup.columns = c.columns;
  Cli receiver({"recv", "--chunk", "64K", key_, copy()});
  PtyRun sender({"send", "--ring", "64K", "--chunk", "64K", key_, file}, setup);
  const bool summary =
      sender.waitForOutput("sent 4194304 bytes (4.00 MiB) in ", 30000);
  EXPECT_EQ(sender.wait(10000), 0) << sender.output();
  EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
  slowReader.join();
  ASSERT_TRUE(summary) << sender.output();

  const std::vector<std::string> lines = drawnLines(sender.output());
  ASSERT_GE(lines.size(), 2u) << sender.output();
  // The first line already has a rate to show.
  EXPECT_EQ(lines.front().find(" 0B/s]"), std::string::npos) << lines.front();
  const std::regex bar(R"(\[[=> ]{10,}\] +\d+%)");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {  // the last: summary
    const std::string& line = lines[i];
    EXPECT_LT(int(line.size()), c.columns) << line;
    // At the end the sender waits for the last bytes to be taken, which
    // the line says in place of the rates.
    if (line.find("waiting for") != std::string::npos) continue;
    EXPECT_TRUE(std::regex_search(line, bar)) << line;
    EXPECT_EQ(line.find("(avg ") != std::string::npos, c.average) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliTerminalWidth,
                         ::testing::Values(WidthCase{"Columns80", 80, false},
                                           WidthCase{"Columns120", 120, true}),
                         [](const ::testing::TestParamInfo<WidthCase>& param) {
                           return std::string(param.param.name);
                         });

// A sender that waits says for what, and after Ctrl-C the screen shows the
// message alone: no progress line and no echoed ^C are left behind, also
// when the line fills the terminal's width (the note is cut to fit it).
TEST_F(CliTerminal, CtrlCLeavesTheMessageOnAClearLine) {
  PtySetup setup;
  setup.columns = 80;
  PtyRun sender({"send", key_, image(16 << 20)}, setup);
  ASSERT_TRUE(
      sender.waitForOutput("in the ring, waiting for a receiver on '", 10000))
      << sender.output();
  EXPECT_EQ(sender.output().find("B/s"), std::string::npos) << sender.output();
  sender.type("\x03");
  EXPECT_EQ(sender.wait(10000), 3) << sender.output();
  const std::vector<std::string> drawn = drawnLines(sender.output());
  ASSERT_FALSE(drawn.empty());
  EXPECT_GE(int(drawn.back().size()), setup.columns - 3) << drawn.back();
  std::vector<std::string> screen =
      tandry_test::screenLines(sender.output(), setup.columns);
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  ASSERT_FALSE(screen.empty());
  // The message's first line, and after it only the lines that continue it.
  auto message = std::find_if(screen.begin(), screen.end(), [](const auto& l) {
    return l.rfind("tandry: interrupted (SIGINT)", 0) == 0;
  });
  ASSERT_NE(message, screen.end()) << sender.output();
  for (auto line = message + 1; line != screen.end(); ++line) {
    EXPECT_EQ(line->rfind("  ", 0), 0u) << *line;
  }
  for (const std::string& line : screen) {
    EXPECT_EQ(line.find("^C"), std::string::npos) << line;
    EXPECT_EQ(line.find("waiting for"), std::string::npos) << line;
  }
}

struct BackgroundCase {
  const char* name;
  bool receiverInterrupted;  // else the transfer completes
  int senderStatus;
};

void PrintTo(const BackgroundCase& row, std::ostream* out) { *out << row.name; }

class CliBackground : public CliTerminal,
                      public ::testing::WithParamInterface<BackgroundCase> {};

// `tandry send ... &` with `stty tostop`: the sender waits long enough for
// several redraws, draws none of them and is never stopped for writing;
// an error it must tell still comes through and it ends with its status.
TEST_P(CliBackground, NeverStopsForTheTerminal) {
  const BackgroundCase& c = GetParam();
  PtySetup setup;
  setup.background = true;
  const std::int64_t bytes = c.receiverInterrupted ? 64 << 20 : 1 << 20;
  PtyRun sender({"send", "--ring", "64K", "--chunk", "64K", key_, image(bytes)},
                setup);
  // Once its channel is there, the sender waits for a receiver for three
  // redraws of its line (one each 250 ms in the foreground): time that it
  // must let pass without drawing.
  ASSERT_TRUE(tandry_test::waitUntil([&] {
    return tandry_test::segmentAttachCount(key_) == 1;
  })) << sender.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * 250));
  Cli receiver({"recv", "--chunk", "64K", key_, copy()});
  if (c.receiverInterrupted) {
    // Until the whole stream is there, it arrives in the part beside FILE.
    ASSERT_TRUE(
        tandry_test::waitForFileSize(copy() + ".part", 256 * 1024, 10000))
        << receiver.err();
    receiver.kill(SIGINT);
    EXPECT_EQ(receiver.wait(10000), 3) << receiver.err();
  } else {
    EXPECT_EQ(receiver.wait(30000), 0) << receiver.err();
  }
  EXPECT_EQ(sender.wait(10000), c.senderStatus) << sender.output();
  EXPECT_EQ(sender.output().find("waiting for"), std::string::npos)
      << sender.output();
  EXPECT_EQ(sender.output().find("B/s"), std::string::npos) << sender.output();
  if (c.receiverInterrupted) {
    EXPECT_NE(sender.output().find("the receiver stopped the transfer"),
              std::string::npos)
        << sender.output();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBackground,
    ::testing::Values(BackgroundCase{"TransferCompletes", false, 0},
                      BackgroundCase{"ReceiverInterrupted", true, 3}),
    [](const ::testing::TestParamInfo<BackgroundCase>& param) {
      return std::string(param.param.name);
    });

// Standard output on the terminal: refused as gzip refuses it, unless -f.
// With -f the receiver goes on to look for its channel, which never comes.
TEST_F(CliTerminal, RecvRefusesATerminalUnlessForced) {
  PtyRun refused({"recv", key_}, PtySetup());
  EXPECT_EQ(refused.wait(10000), 1) << refused.output();
  EXPECT_NE(refused.output().find("not written to a terminal"),
            std::string::npos)
      << refused.output();
  EXPECT_NE(refused.output().find("-f"), std::string::npos);

  PtyRun forced({"recv", "-f", "--timeout", "0.3", key_}, PtySetup());
  EXPECT_EQ(forced.wait(10000), 2) << forced.output();
  EXPECT_NE(forced.output().find("no channel '" + key_ + "' appeared"),
            std::string::npos)
      << forced.output();
}

// Standard input on the terminal: what send would read is the keyboard, so
// it refuses as well, unless -f; with -f it creates its channel and waits.
TEST_F(CliTerminal, SendRefusesATerminalUnlessForced) {
  PtyRun refused({"send", key_, "-"}, PtySetup());
  EXPECT_EQ(refused.wait(10000), 1) << refused.output();
  EXPECT_NE(refused.output().find("not read from a terminal"),
            std::string::npos)
      << refused.output();

  PtyRun forced({"send", "-f", "--timeout", "0.3", key_, "-"}, PtySetup());
  EXPECT_EQ(forced.wait(10000), 3) << forced.output();
  EXPECT_NE(forced.output().find("stopped before a receiver took a byte"),
            std::string::npos)
      << forced.output();
}

}  // namespace
