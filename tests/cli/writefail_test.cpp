// What recv says when FILE stops taking bytes: a file size limit, a full
// disc, /dev/full, a pipe or FIFO whose reader stopped, a closed standard
// stream. The status is 5 (3 when a signal ended it), the system's own
// words say why, and the count in the message is what FILE took, not what
// came from the channel.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <cstdint>
#include <ostream>
#include <regex>
#include <string>

#include "clirun.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using tandry_test::Cli;

// More than any limit below, less than the default ring, so that the
// sender has passed on everything before the receiver's writes fail.
constexpr std::int64_t kImageBytes = 3 * 1000 * 1000;

class CliWriteFails : public ::testing::Test {
 protected:
  void SetUp() override {
    tandry_test::writePatternFile(image(), kImageBytes, 11);
  }
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  std::string image() const { return file("image"); }

  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("writefail");
};

#if !defined(_WIN32)
// The first number of bytes in `text` after `before` (a pattern), or -1.
std::int64_t countAfter(const std::string& text, const std::string& before) {
  const std::regex pattern(before + "([0-9]+) bytes?");
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return -1;
  return std::stoll(match[match.size() - 1].str());
}
#endif

struct FullCase {
  const char* name;
  const char* script;  // runs "$0" "$@", the receiver
  const char* words;   // the system's
};

void PrintTo(const FullCase& row, std::ostream* out) { *out << row.name; }

class CliFileFull : public CliWriteFails,
                    public ::testing::WithParamInterface<FullCase> {};

// The part holds what the writes put into it, which the message gives;
// FILE is not made, and the sender is told.
TEST_P(CliFileFull, PartHoldsWhatTheMessageSays) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX limits and mounts";
#else
  const FullCase& c = GetParam();
  std::string folder = tmp_.path();
  std::string mounted;
  if (std::string(c.name) == "FullDisc") {
    // A file system of 1 MiB of its own; only root may mount one.
    folder = file("small");
    ::mkdir(folder.c_str(), 0700);
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                 QStringLiteral("-o"), QStringLiteral("size=1m"),
                 QStringLiteral("tmpfs"), QString::fromStdString(folder)});
    if (::geteuid() != 0 || !mount.waitForFinished(10000) ||
        mount.exitCode() != 0)
      GTEST_SKIP() << "needs root to mount a small tmpfs";
    mounted = folder;
  }
  const std::string copy = folder + "/copy";
  Cli sender({"send", key_, image()});
  Cli receiver(c.script, {"recv", key_, copy});
  EXPECT_EQ(receiver.wait(10000), 5) << receiver.err();
  EXPECT_EQ(sender.wait(10000), 3) << sender.err();
  const std::string said = tandry_test::joinWrapped(receiver.err());
  EXPECT_NE(said.find(c.words), std::string::npos) << said;
  const std::int64_t held = tandry_test::fileSize(copy + ".part");
  EXPECT_GT(held, 0);
  EXPECT_LT(held, kImageBytes);
  // Written from the ring, the part holds all that left it; through the
  // file thread, the chunks behind the failed write arrived too.
  EXPECT_EQ(countAfter(said, "'" + copy + ".part' holds the (first )?"), held)
      << said;
  EXPECT_NE(said.find("'" + copy + "' was not made"), std::string::npos)
      << said;
  EXPECT_FALSE(tandry_test::fileExists(copy));
  if (!mounted.empty()) {
    QProcess::execute(QStringLiteral("umount"),
                      {QString::fromStdString(mounted)});
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFileFull,
    ::testing::Values(
        // ulimit -f counts blocks of 512 bytes in a POSIX shell: 100 KiB.
        // Without SIGXFSZ ignored the receiver would die of it (153).
        FullCase{"FileSizeLimit", "ulimit -f 200; exec \"$0\" \"$@\"",
                 "File too large"},
        FullCase{"FullDisc", "exec \"$0\" \"$@\"", "No space left on device"}),
    [](const ::testing::TestParamInfo<FullCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(CliWriteFails, DevFullSaysWhatWasWrittenNotHolds) {
#if defined(_WIN32)
  GTEST_SKIP() << "/dev/full";
#else
  Cli sender({"send", key_, image()});
  Cli receiver({"recv", key_, "/dev/full"});
  EXPECT_EQ(receiver.wait(10000), 5) << receiver.err();
  EXPECT_EQ(sender.wait(10000), 3) << sender.err();
  EXPECT_NE(
      tandry_test::joinWrapped(receiver.err()).find("No space left on device"),
      std::string::npos);
  EXPECT_NE(tandry_test::joinWrapped(receiver.err())
                .find("Wrote 0 bytes to '/dev/full'"),
            std::string::npos)
      << receiver.err();
  EXPECT_EQ(tandry_test::joinWrapped(receiver.err()).find("holds"),
            std::string::npos)
      << receiver.err();
#endif
}

// What --sha256 and --json print on standard output is part of what the
// user asked for, as sha256sum's line is: on a full disc (or a closed pipe)
// it is lost, and the status says so, as sha256sum's does, though the
// transfer itself ended well and FILE is in its place.
TEST_F(CliWriteFails, StandardOutputThatTakesNothingFailsTheCommand) {
#if defined(_WIN32)
  GTEST_SKIP() << "/dev/full";
#else
  for (const char* option : {"--sha256", "--json"}) {
    SCOPED_TRACE(option);
    const std::string key = key_ + option;
    const std::string copy = file("copy") + option;
    Cli sender("exec \"$0\" \"$@\" > /dev/full",
               {"send", option, key, image()});
    Cli receiver("exec \"$0\" \"$@\" > /dev/full", {"recv", option, key, copy});
    EXPECT_EQ(receiver.wait(10000), 5) << receiver.err();
    EXPECT_EQ(sender.wait(10000), 5) << sender.err();
    EXPECT_EQ(tandry_test::fileSize(copy), kImageBytes);
    for (Cli* side : {&sender, &receiver}) {
      const std::string said = tandry_test::joinWrapped(side->err());
      EXPECT_NE(said.find("cannot write standard output: No space left on "
                          "device"),
                std::string::npos)
          << said;
    }
  }
#endif
}

// A reader that opened the FIFO and reads nothing: the receiver's write
// waits for ever with the pipe's 64 KiB in it. Ctrl-C ends it, and the
// message counts what the FIFO took, never the 3 MB that came from the
// channel; what the reader finds afterwards is within what it says.
TEST_F(CliWriteFails, InterruptedOverAStalledFifoCountsWhatItTook) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs";
#else
  const std::string fifo = file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Cli sender({"send", key_, image()});
  Cli receiver({"recv", key_, fifo});
  // The sender has passed on the whole image once the receiver asked for
  // its size: the ring holds it all. Give the receiver time to fill the
  // pipe and block.
  ASSERT_TRUE(receiver.stillRunningAfter(1000)) << receiver.err();
  receiver.kill(SIGINT);
  EXPECT_EQ(receiver.wait(5000), 3) << receiver.err();
  std::int64_t drained = 0;
  char buffer[65536];
  for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
    drained += got;
  ::close(reader);
  const std::string said = tandry_test::joinWrapped(receiver.err());
  const std::int64_t written = countAfter(said, "Wrote ");
  std::int64_t underWay = countAfter(said, "and up to ");
  if (underWay < 0) underWay = 0;
  ASSERT_GE(written, 0) << said;
  EXPECT_LE(written, drained) << said;
  EXPECT_LE(drained, written + underWay) << said;
  EXPECT_LT(written + underWay, kImageBytes) << said;
  EXPECT_GT(drained, 0);
  EXPECT_EQ(said.find("holds"), std::string::npos) << said;
#endif
}

// A FIFO that nobody opens for reading: the receiver waits for a reader
// where a signal or --timeout still reaches it, and says what it waited
// for.
TEST_F(CliWriteFails, FifoWithoutAReaderIsNamedWhenTheWaitEnds) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs";
#else
  const std::string fifo = file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string waited =
      " while waiting to open '" + fifo + "', a FIFO with no reader";
  Cli receiver({"recv", key_, fifo});
  ASSERT_TRUE(receiver.stillRunningAfter(300)) << receiver.err();
  receiver.kill(SIGTERM);
  EXPECT_EQ(receiver.wait(5000), 3) << receiver.err();
  EXPECT_NE(tandry_test::joinWrapped(receiver.err())
                .find("terminated (SIGTERM)" + waited),
            std::string::npos)
      << receiver.err();
  Cli timed({"recv", "--timeout", "0.3", key_, fifo});
  EXPECT_EQ(timed.wait(5000), 3) << timed.err();
  EXPECT_NE(tandry_test::joinWrapped(timed.err())
                .find("no progress within --timeout" + waited),
            std::string::npos)
      << timed.err();
  EXPECT_EQ(tandry_test::joinWrapped(receiver.err()).find("library"),
            std::string::npos)
      << receiver.err();
#endif
}

// A standard stream closed before the command started: its number is the
// first that the process opens next, so the stream must be told closed
// from the start, not read or written as whatever took its place.
struct ClosedCase {
  const char* name;
  const char* script;
  bool send;
  const char* said;
};

void PrintTo(const ClosedCase& row, std::ostream* out) { *out << row.name; }

class CliClosedStream : public CliWriteFails,
                        public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(CliClosedStream, SaysItIsClosed) {
#if defined(_WIN32)
  GTEST_SKIP() << "closing a standard stream for a child";
#else
  const ClosedCase& c = GetParam();
  const std::vector<std::string> args =
      c.send ? std::vector<std::string>{"send", key_, "-"}
             : std::vector<std::string>{"recv", "-f", key_, "-"};
  Cli side(c.script, args);
  EXPECT_EQ(side.wait(5000), 5) << side.err();
  EXPECT_NE(tandry_test::joinWrapped(side.err()).find(c.said),
            std::string::npos)
      << side.err();
  EXPECT_EQ(QDir(QString::fromStdString(tmp_.path()))
                .entryList({QStringLiteral("qipc_*")}, QDir::Files)
                .size(),
            0);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliClosedStream,
    ::testing::Values(ClosedCase{"SendInput", "exec \"$0\" \"$@\" <&-", true,
                                 "cannot read standard input: standard input "
                                 "is closed"},
                      ClosedCase{"RecvOutput", "exec \"$0\" \"$@\" >&-", false,
                                 "cannot write standard output Standard "
                                 "output is closed"}),
    [](const ::testing::TestParamInfo<ClosedCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
