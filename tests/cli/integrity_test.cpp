// What a status of 0 proves, tried against the processes that could fake
// it: a second receiver, a process that opens and releases the channel in
// the middle of a stream, a receiver that takes every byte but does not
// confirm it. Then the inputs whose size is known only at their end, and a
// block device, whose size the device tells.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <cctype>
#include <csignal>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "clirun.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using tandry_test::Cli;

// Two halves of a stream fed through the sender's standard input, so that
// the test decides what happens in between.
constexpr std::int64_t kHalfBytes = 256 * 1024;

class CliIntegrity : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("cliwhole");
};

enum class Intruder { SecondReceiver, Looker };

struct IntruderCase {
  const char* name;
  Intruder intruder;
  bool sizeAnnounced;  // --size on the sender, else announced at the end
};

void PrintTo(const IntruderCase& row, std::ostream* out) { *out << row.name; }

class CliIntruder : public CliIntegrity,
                    public ::testing::WithParamInterface<IntruderCase> {};

// Another process on the channel in the middle of the stream neither
// takes part of it nor ends it: the first receiver gets every byte and
// both sides end with 0; a second receiver is refused and writes nothing.
TEST_P(CliIntruder, OneReceiverGetsTheWholeStream) {
  const IntruderCase& c = GetParam();
  std::string input(std::size_t(2 * kHalfBytes), '\0');
  tandry_test::fillPattern(&input[0], 0, 2 * kHalfBytes, 21);
  std::vector<std::string> sendArgs = {"send", "--chunk", "64K"};
  if (c.sizeAnnounced) {
    sendArgs.insert(sendArgs.end(), {"--size", std::to_string(input.size())});
  }
  sendArgs.insert(sendArgs.end(), {key_, "-"});
  const std::string copy = file("copy");
  Cli sender(sendArgs, true);
  Cli receiver({"recv", "--chunk", "64K", key_, copy});
  sender.write(input.substr(0, std::size_t(kHalfBytes)));
  ASSERT_TRUE(tandry_test::waitForFileSize(copy + ".part", kHalfBytes, 10000))
      << sender.err() << receiver.err();

  if (c.intruder == Intruder::SecondReceiver) {
    const std::string other = file("other");
    Cli second({"recv", "--chunk", "64K", key_, other});
    EXPECT_EQ(second.wait(5000), 2) << second.err();
    EXPECT_NE(
        tandry_test::joinWrapped(second.err()).find("already has a receiver"),
        std::string::npos)
        << second.err();
    EXPECT_FALSE(tandry_test::fileExists(other));
    EXPECT_FALSE(tandry_test::fileExists(other + ".part"));
  } else {
    tandry_test::Process looker(tandry_test::peerProgram(),
                                {"open", key_, "isend", "release"});
    EXPECT_EQ(looker.wait(5000), 0);
  }

  sender.write(input.substr(std::size_t(kHalfBytes)));
  sender.closeInput();
  EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
  EXPECT_EQ(sender.wait(10000), 0) << sender.err();
  EXPECT_TRUE(tandry_test::readFile(copy) == input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliIntruder,
    ::testing::Values(
        IntruderCase{"SecondReceiverSizeAtTheEnd", Intruder::SecondReceiver,
                     false},
        IntruderCase{"SecondReceiverSizeAnnounced", Intruder::SecondReceiver,
                     true},
        IntruderCase{"LookerSizeAtTheEnd", Intruder::Looker, false},
        IntruderCase{"LookerSizeAnnounced", Intruder::Looker, true}),
    [](const ::testing::TestParamInfo<IntruderCase>& param) {
      return std::string(param.param.name);
    });

struct UnconfirmedCase {
  const char* name;
  const char* afterReading;  // the peer's last operation
  const char* said;          // by the sender
};

void PrintTo(const UnconfirmedCase& row, std::ostream* out) {
  *out << row.name;
}

class CliUnconfirmed : public CliIntegrity,
                       public ::testing::WithParamInterface<UnconfirmedCase> {};

// A consumer of another make takes every byte but confirms nothing: the
// sender cannot know that the bytes were kept and does not say 0.
TEST_P(CliUnconfirmed, SenderWithoutConfirmationFails) {
  const UnconfirmedCase& c = GetParam();
  constexpr std::int64_t kBytes = 300000;
  const std::string image = file("image");
  tandry_test::writePatternFile(image, kBytes, 8);
  Cli sender({"send", "--chunk", "64K", key_, image});
  tandry_test::Process consumer(
      tandry_test::peerProgram(),
      {"open-wait", key_, "10000", "read", std::to_string(kBytes), "65536", "1",
       "8", c.afterReading, "hold"});
  EXPECT_EQ(consumer.waitForLine("read=").rfind(
                "read=" + std::to_string(kBytes) + " bad=-1", 0),
            0u)
      << sender.err();
  EXPECT_EQ(sender.wait(5000), 3) << sender.err();
  EXPECT_NE(sender.err().find(c.said), std::string::npos) << sender.err();
  // Nothing was stopped: every byte went, and none was confirmed.
  EXPECT_EQ(tandry_test::joinWrapped(sender.err()).find("stopped after"),
            std::string::npos)
      << sender.err();
  consumer.writeLine("");
  EXPECT_EQ(consumer.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUnconfirmed,
    ::testing::Values(UnconfirmedCase{"StopsAfterReading", "stop",
                                      "without confirming"},
                      UnconfirmedCase{"LeavesAfterReading", "release",
                                      "the receiver is gone"}),
    [](const ::testing::TestParamInfo<UnconfirmedCase>& param) {
      return std::string(param.param.name);
    });

#if !defined(_WIN32)

// Runs `command` in a shell; its exit status, or -1 after `timeoutMs`.
int runShell(const std::string& command, int timeoutMs = 20000) {
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), QString::fromStdString(command)});
  if (!shell.waitForFinished(timeoutMs)) {
    shell.kill();
    shell.waitForFinished(5000);
    return -1;
  }
  return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : 128;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Inputs that are not regular files of a known size: each is read to its
// end and arrives whole.
struct InputCase {
  const char* name;
  const char* path;  // nullptr: a FIFO that the test feeds
  std::int64_t fifoBytes;
};

void PrintTo(const InputCase& row, std::ostream* out) { *out << row.name; }

class CliInput : public CliIntegrity,
                 public ::testing::WithParamInterface<InputCase> {};

TEST_P(CliInput, StreamsToItsEnd) {
  const InputCase& c = GetParam();
  std::string input = c.path != nullptr ? tandry_test::readFile(c.path) : "";
  std::string source = c.path != nullptr ? c.path : file("fifo");
  std::thread feeder;
  if (c.path == nullptr) {
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    input.assign(std::size_t(c.fifoBytes), '\0');
    tandry_test::fillPattern(&input[0], 0, c.fifoBytes, 13);
    // O_CLOEXEC: a command started while the FIFO is open for writing must
    // not inherit the write end, or the sender never reads its end.
    feeder = std::thread([&source, &input] {
      const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (std::size_t done = 0; done < input.size();) {
        const ssize_t put =
            ::write(fd, input.data() + done, input.size() - done);
        if (put <= 0) break;
        done += std::size_t(put);
      }
      ::close(fd);
    });
  }
  const std::string copy = file("copy");
  Cli sender({"send", key_, source});
  Cli receiver({"recv", key_, copy});
  EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
  EXPECT_EQ(sender.wait(10000), 0) << sender.err();
  if (feeder.joinable()) feeder.join();
  EXPECT_TRUE(tandry_test::readFile(copy) == input)
      << tandry_test::readFile(copy).size() << " of " << input.size();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliInput,
    ::testing::Values(InputCase{"Fifo", nullptr, 3 * 1024 * 1024 + 7},
                      InputCase{"EmptyFifo", nullptr, 0},
                      // A regular file that says 0 bytes and holds text.
                      InputCase{"ProcFile", "/proc/version", 0},
                      // A character device that ends at once.
                      InputCase{"CharacterDevice", "/dev/null", 0}),
    [](const ::testing::TestParamInfo<InputCase>& param) {
      return std::string(param.param.name);
    });

// A read-only loop device over an image: its size is the device's, the
// receiver learns it before the first byte, and every byte arrives.
TEST_F(CliIntegrity, BlockDeviceSendsItsWholeSize) {
  if (::geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
  const QString losetup = QStandardPaths::findExecutable(
      QStringLiteral("losetup"),
      {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
       QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
  if (losetup.isEmpty()) GTEST_SKIP() << "losetup is not installed";
  constexpr std::int64_t kBytes = 4 * 1024 * 1024;
  const std::string image = file("disc.img");
  tandry_test::writePatternFile(image, kBytes, 17);
  QProcess attach;
  attach.start(losetup,
               {QStringLiteral("-r"), QStringLiteral("-f"),
                QStringLiteral("--show"), QString::fromStdString(image)});
  attach.waitForFinished(10000);
  const std::string device =
      attach.readAllStandardOutput().trimmed().toStdString();
  if (attach.exitCode() != 0 || device.empty()) {
    GTEST_SKIP() << "no loop device here: "
                 << attach.readAllStandardError().toStdString();
  }
  {
    const std::string copy = file("copy");
    Cli sender({"send", key_, device});
    Cli receiver({"recv", key_, copy});
    EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
    EXPECT_EQ(sender.wait(10000), 0) << sender.err();
    EXPECT_TRUE(tandry_test::readFile(copy) == tandry_test::readFile(image));
  }
  QProcess detach;
  detach.start(losetup, {QStringLiteral("-d"), QString::fromStdString(device)});
  detach.waitForFinished(10000);
}

// A reader that closes its end of the pipe early: the receiver says
// "Broken pipe", ends with the I/O status and stops the sender.
TEST_F(CliIntegrity, ClosedPipeOnStandardOutputSaysBrokenPipe) {
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 8 * 1024 * 1024, 3);
  Cli sender({"send", key_, image});
  const std::string err = file("recv.err");
  const std::string status = file("recv.status");
  const int pipeline =
      runShell("{ " + quoted(tandry_test::cliPath()) + " recv " + quoted(key_) +
               " - 2>" + quoted(err) + "; echo $? >" + quoted(status) +
               "; } | head -c 1000 >/dev/null");
  EXPECT_EQ(pipeline, 0);
  EXPECT_EQ(tandry_test::readFile(status), "5\n");
  EXPECT_NE(tandry_test::readFile(err).find("Broken pipe"), std::string::npos)
      << tandry_test::readFile(err);
  EXPECT_EQ(sender.wait(5000), 3) << sender.err();
}

// Two chunks of 2 GiB less a MiB cannot be had under a limit of 1 GiB of
// address space: a message and the usage status, not an abort.
TEST_F(CliIntegrity, ChunkTooLargeForTheMemoryLimitIsAUsageError) {
  if (tandry_test::kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot start under a "
                    "limit of address space";
  }
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 1000, 3);
  for (const std::string side : {"send", "recv"}) {
    const std::string err = file(side + ".err");
    const std::string last = side == "send" ? image : file("copy");
    const int status =
        runShell("ulimit -v 1048576; exec " + quoted(tandry_test::cliPath()) +
                 " " + side + " --chunk 2047M " + quoted(key_) + " " +
                 quoted(last) + " 2>" + quoted(err));
    EXPECT_EQ(status, 1) << side << ": " << tandry_test::readFile(err);
    EXPECT_NE(tandry_test::readFile(err).find("smaller --chunk"),
              std::string::npos)
        << tandry_test::readFile(err);
  }
}

// A ring that the address space cannot hold: the system's reason and the
// option to change, not the message for a key that another sender holds.
TEST_F(CliIntegrity, RingTooLargeForTheMemoryLimitSaysSo) {
  if (tandry_test::kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot start under a "
                    "limit of address space";
  }
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 1000, 3);
  const std::string err = file("send.err");
  const int status =
      runShell("ulimit -v 400000; exec " + quoted(tandry_test::cliPath()) +
               " send --ring 1G " + quoted(key_) + " " + quoted(image) + " 2>" +
               quoted(err));
  const std::string said = tandry_test::joinWrapped(tandry_test::readFile(err));
  EXPECT_EQ(status, 2) << said;
  EXPECT_NE(said.find("gives no ring of 1.00 GiB"), std::string::npos) << said;
  EXPECT_NE(said.find("smaller --ring"), std::string::npos) << said;
  EXPECT_EQ(said.find("may still hold this key"), std::string::npos) << said;
}

// A receiver whose address space has no room for the sender's ring finds
// the channel but can never map it, however long it waits: it ends well
// before its --timeout with the channel's status and says why, and leaves
// no copy.
TEST_F(CliIntegrity, RingTooLargeForTheReceiversMemoryLimitEndsItsWait) {
  if (tandry_test::kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot start under a "
                    "limit of address space";
  }
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 1000, 3);
  Cli sender({"send", "--ring", "1G", "--timeout", "60", key_, image});
  const std::string copy = file("copy");
  Cli receiver("ulimit -v 400000; exec \"$0\" \"$@\"",
               {"recv", "--timeout", "60", key_, copy});
  EXPECT_EQ(receiver.wait(30000), 2) << receiver.err();
  const std::string said = tandry_test::joinWrapped(receiver.err());
  EXPECT_NE(said.find("does not fit in this process's memory"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("smaller --ring"), std::string::npos) << said;
  EXPECT_FALSE(tandry_test::fileExists(copy));
  sender.kill(SIGTERM);
  sender.wait();
}

#endif  // !_WIN32

// FILE is replaced only by a whole stream; a failure leaves it as it was.
TEST_F(CliIntegrity, FailedTransferLeavesFileAsItWasAndSaysWhereThePartIs) {
  const std::string target = file("important.iso");
  tandry_test::writePatternFile(target, 10000, 1);
  const std::string before = tandry_test::readFile(target);
  std::string input(300000, '\0');
  tandry_test::fillPattern(&input[0], 0, 300000, 2);
  Cli sender({"send", "--size", "1M", key_, "-"}, true);
  Cli receiver({"recv", key_, target});
  sender.write(input);
  sender.closeInput();
  EXPECT_EQ(receiver.wait(10000), 4) << receiver.err();
  EXPECT_EQ(sender.wait(10000), 4) << sender.err();
  EXPECT_TRUE(tandry_test::readFile(target) == before);
  EXPECT_TRUE(tandry_test::readFile(target + ".part") == input);
  const std::string said = tandry_test::joinWrapped(receiver.err());
  EXPECT_NE(said.find("'" + target + ".part' holds the 300000 bytes"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("'" + target + "' is as it was before"),
            std::string::npos)
      << said;
}

#if !defined(_WIN32)

struct OutputCase {
  const char* name;
  // Prepares the folder; the receiver then writes "copy" there.
  void (*prepare)(const std::string& folder);
  int status;
  const char* said;  // by the receiver, or nullptr
};

void PrintTo(const OutputCase& row, std::ostream* out) { *out << row.name; }

class CliOutput : public CliIntegrity,
                  public ::testing::WithParamInterface<OutputCase> {};

// What the receiver finds at FILE and FILE.part before a transfer of an
// image, and what is there after it: the image at FILE (through a link at
// FILE, in the file that it names) and nothing at FILE.part, or, when the
// part's name is taken by what no earlier transfer left, a refusal that
// touches nothing.
TEST_P(CliOutput, FileAndPartAfterATransfer) {
  const OutputCase& c = GetParam();
  const std::string folder = tmp_.path();
  c.prepare(folder);
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 200000, 6);
  Cli sender({"send", "--timeout", "1", key_, image});
  Cli receiver({"recv", key_, file("copy")});
  EXPECT_EQ(receiver.wait(10000), c.status) << receiver.err();
  if (c.said != nullptr) {
    EXPECT_NE(tandry_test::joinWrapped(receiver.err()).find(c.said),
              std::string::npos)
        << receiver.err();
  }
  if (c.status != 0) {
    sender.wait(10000);
    EXPECT_EQ(tandry_test::readFile(file("victim")), "keep me");
    return;
  }
  EXPECT_EQ(sender.wait(10000), 0) << sender.err();
  struct stat st {};
  ASSERT_EQ(::stat(file("copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the mode of the file replaced";
  EXPECT_TRUE(tandry_test::readFile(file("copy")) ==
              tandry_test::readFile(image));
  EXPECT_FALSE(tandry_test::fileExists(file("copy.part")));
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutput,
    ::testing::Values(OutputCase{"ReplacesFileKeepingItsMode",
                                 [](const std::string& dir) {
                                   writeText(dir + "/copy", "an older copy");
                                   ::chmod((dir + "/copy").c_str(), 0640);
                                 },
                                 0, nullptr},
                      OutputCase{"StartsAnEarlierPartAnew",
                                 [](const std::string& dir) {
                                   writeText(dir + "/copy", "old");
                                   ::chmod((dir + "/copy").c_str(), 0640);
                                   writeText(dir + "/copy.part",
                                             "left by a failed run");
                                 },
                                 0, nullptr},
                      OutputCase{"WritesThroughALinkAtFile",
                                 [](const std::string& dir) {
                                   writeText(dir + "/real", "old");
                                   ::chmod((dir + "/real").c_str(), 0640);
                                   ::symlink((dir + "/real").c_str(),
                                             (dir + "/copy").c_str());
                                 },
                                 0, nullptr},
                      OutputCase{"RefusesALinkAtThePartName",
                                 [](const std::string& dir) {
                                   writeText(dir + "/victim", "keep me");
                                   ::symlink((dir + "/victim").c_str(),
                                             (dir + "/copy.part").c_str());
                                 },
                                 5, "is in the way of the part file"}),
    [](const ::testing::TestParamInfo<OutputCase>& param) {
      return std::string(param.param.name);
    });

// One file named on both sides: the receiver finds it locked by the sender
// and refuses before a byte is written; the file stays whole.
TEST_F(CliIntegrity, SameFileOnBothSidesIsRefused) {
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 500000, 7);
  const std::string before = tandry_test::readFile(image);
  Cli sender({"send", key_, image});
  ASSERT_TRUE(sender.stillRunningAfter(300)) << sender.err();
  Cli receiver({"recv", key_, image});
  EXPECT_EQ(receiver.wait(10000), 5) << receiver.err();
  EXPECT_NE(receiver.err().find("the same file on both sides is refused"),
            std::string::npos)
      << receiver.err();
  EXPECT_EQ(sender.wait(10000), 3) << sender.err();
  EXPECT_TRUE(tandry_test::readFile(image) == before);
  EXPECT_FALSE(tandry_test::fileExists(image + ".part"));
}

#endif  // !_WIN32

// A key whose letters make a system name too long is refused by both
// sides at once, with the limit; one letter less still works.
TEST_F(CliIntegrity, KeyTooLongIsRefusedAtOnceByBothSides) {
  const std::string tooLong = key_ + std::string(195, 'k');
  for (const char* side : {"send", "recv"}) {
    Cli command(
        {side, tooLong, side == std::string("send") ? "-" : file("copy")});
    EXPECT_EQ(command.wait(3000), 1) << side << ": " << command.err();
    EXPECT_NE(command.err().find("at most 194"), std::string::npos)
        << command.err();
  }
  // The letters of the unique part count too.
  std::string longest = key_;
  int letters = 0;
  for (const char ch : longest) letters += std::isalpha(ch) ? 1 : 0;
  longest += std::string(std::size_t(194 - letters), 'k');
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 5000, 4);
  Cli sender({"send", longest, image});
  Cli receiver({"recv", longest, file("copy")});
  EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
  EXPECT_EQ(sender.wait(10000), 0) << sender.err();
}

}  // namespace
