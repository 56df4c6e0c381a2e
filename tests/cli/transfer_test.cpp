// Transfers through the real program: the sender and the receiver run as
// two processes, and what arrives is compared with what went in.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "clirun.h"
#include "movers.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;
using tandry_test::kFileThread;
using tandry_test::kLayerMovesTheFile;
using tandry_test::movedBy;
using tandry_test::Mover;

class CliTransfer : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("cli");
};

struct PairCase {
  const char* name;
  std::int64_t bytes;
  const char* ring;   // nullptr: the default
  const char* chunk;  // nullptr: the default; a file thread's alone
  Mover sendMover;
  Mover recvMover;
};

// A row prints as its name in failures and in the test's listing.
void PrintTo(const PairCase& row, std::ostream* out) { *out << row.name; }

class CliPair : public CliTransfer,
                public ::testing::WithParamInterface<PairCase> {};

// The copy is the image, whichever way each side moves it; a side whose
// file thread hashes the bytes prints the image's SHA-256, and a side
// that hashes nothing prints nothing.
TEST_P(CliPair, CopyIsTheImage) {
  const PairCase& c = GetParam();
  const std::string image = file("image.iso");
  const std::string copy = file("copy.iso");
  tandry_test::writePatternFile(image, c.bytes, 11);
  std::vector<std::string> sendArgs = {"send"};
  if (c.ring) sendArgs.insert(sendArgs.end(), {"--ring", c.ring});
  if (c.chunk) sendArgs.insert(sendArgs.end(), {"--chunk", c.chunk});
  sendArgs.insert(sendArgs.end(), {key_, image});
  std::vector<std::string> recvArgs = {"recv"};
  if (c.chunk) recvArgs.insert(recvArgs.end(), {"--chunk", c.chunk});
  recvArgs.insert(recvArgs.end(), {key_, copy});

  Cli sender(movedBy(c.sendMover, sendArgs));
  Cli receiver(movedBy(c.recvMover, recvArgs));
  ASSERT_EQ(receiver.wait(), 0) << receiver.err();
  ASSERT_EQ(sender.wait(), 0) << sender.err();

  const std::string sent = tandry_test::readFile(image);
  const std::string expected = tandry_test::sha256Hex(sent);
  const auto digestLine = [&](const Mover& mover, const std::string& path) {
    return mover.name == std::string(kFileThread.name)
               ? expected + "  " + path + "\n"
               : std::string();
  };
  EXPECT_EQ(sender.out(), digestLine(c.sendMover, image));
  EXPECT_EQ(receiver.out(), digestLine(c.recvMover, copy));
  EXPECT_TRUE(tandry_test::readFile(copy) == sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliPair,
    ::testing::Values(
        PairCase{"DefaultRingLayerMovesTheFile", 3 * 1024 * 1024 + 17, nullptr,
                 nullptr, kLayerMovesTheFile, kLayerMovesTheFile},
        PairCase{"DefaultRingAndChunkFileThreads", 3 * 1024 * 1024 + 17,
                 nullptr, nullptr, kFileThread, kFileThread},
        PairCase{"SmallRingWrapsLayerMovesTheFile", 2 * 1024 * 1024 + 5, "64K",
                 nullptr, kLayerMovesTheFile, kLayerMovesTheFile},
        PairCase{"SmallRingWrapsFileThreads", 2 * 1024 * 1024 + 5, "64K",
                 "24KiB", kFileThread, kFileThread},
        // A chunk of the file thread larger than the ring, against a side
        // whose layer moves the file.
        PairCase{"ChunkLargerThanRingLayerReads", 1024 * 1024 + 3, "40K",
                 "256K", kLayerMovesTheFile, kFileThread},
        PairCase{"ChunkLargerThanRingLayerWrites", 1024 * 1024 + 3, "40K",
                 "256K", kFileThread, kLayerMovesTheFile},
        PairCase{"EmptyImageLayerMovesTheFile", 0, nullptr, nullptr,
                 kLayerMovesTheFile, kLayerMovesTheFile},
        PairCase{"EmptyImageFileThreads", 0, nullptr, nullptr, kFileThread,
                 kFileThread}),
    [](const ::testing::TestParamInfo<PairCase>& param) {
      return std::string(param.param.name);
    });

// --size 0 of a file that holds bytes sends an empty stream, and both
// sides agree that it was one.
TEST_F(CliTransfer, SizeZeroOfAFileSendsAnEmptyStream) {
  const std::string image = file("image.iso");
  const std::string copy = file("copy.iso");
  tandry_test::writePatternFile(image, 300000, 11);
  Cli receiver({"recv", key_, copy});
  Cli sender({"send", "--size", "0", key_, image});
  ASSERT_EQ(receiver.wait(), 0) << receiver.err();
  ASSERT_EQ(sender.wait(), 0) << sender.err();
  EXPECT_TRUE(tandry_test::fileExists(copy));
  EXPECT_EQ(tandry_test::readFile(copy).size(), 0u);
}

struct StdinCase {
  const char* name;
  std::int64_t inputBytes;
  const char* size;  // --size, or nullptr
  std::int64_t arriving;
  int status;  // of both sides
  bool toStandardOutput;
};

// A row prints as its name in failures and in the test's listing.
void PrintTo(const StdinCase& row, std::ostream* out) { *out << row.name; }

class CliStdin : public CliTransfer,
                 public ::testing::WithParamInterface<StdinCase> {};

// The sender reads standard input; --size announces a size, without it the
// receiver ends at the end mark.
TEST_P(CliStdin, StandardInputArrivesWhole) {
  const StdinCase& c = GetParam();
  std::string input(std::size_t(c.inputBytes), '\0');
  tandry_test::fillPattern(&input[0], 0, c.inputBytes, 5);
  std::vector<std::string> sendArgs = {"send", "--chunk", "100K"};
  if (c.size) sendArgs.insert(sendArgs.end(), {"--size", c.size});
  sendArgs.insert(sendArgs.end(), {key_, "-"});
  const std::string copy = c.toStandardOutput ? "-" : file("copy");

  Cli sender(sendArgs, true);
  Cli receiver({"recv", "--sha256", key_, copy});
  sender.write(input);
  sender.closeInput();
  ASSERT_EQ(receiver.wait(), c.status) << receiver.err();
  ASSERT_EQ(sender.wait(), c.status) << sender.err();

  // A stream that fails leaves what arrived in the part beside FILE, and
  // no FILE.
  const std::string expected = input.substr(0, std::size_t(c.arriving));
  const std::string arrived =
      c.toStandardOutput
          ? receiver.out()
          : tandry_test::readFile(c.status == 0 ? copy : copy + ".part");
  if (!c.toStandardOutput) {
    EXPECT_EQ(tandry_test::fileExists(copy), c.status == 0);
    EXPECT_EQ(tandry_test::fileExists(copy + ".part"),
              c.status != 0 && c.arriving > 0);
  }
  EXPECT_TRUE(arrived == expected) << arrived.size() << " bytes arrived";
  if (c.status == 0 && c.toStandardOutput) {
    // The data owns standard output, so the digest goes to standard error,
    // a text stream (whose lines end in CR LF on Windows).
    std::string err = receiver.err();
    err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
    EXPECT_EQ(err, tandry_test::sha256Hex(expected) + "  -\n");
  }
  if (c.status == 4) {
    EXPECT_NE(receiver.err().find("ended after " + std::to_string(c.arriving) +
                                  " byte"),
              std::string::npos)
        << receiver.err();
    EXPECT_NE(receiver.err().find("of the announced"), std::string::npos)
        << receiver.err();
    EXPECT_NE(sender.err().find("short of the announced"), std::string::npos)
        << sender.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliStdin,
    ::testing::Values(
        StdinCase{"WithoutSize", 1000 * 1000 + 1, nullptr, 1000 * 1000 + 1, 0,
                  false},
        StdinCase{"WithSize", 1000 * 1000 + 1, "1000001", 1000 * 1000 + 1, 0,
                  false},
        StdinCase{"SizeBelowInputSendsThatMuch", 300000, "200K", 200 * 1024, 0,
                  false},
        StdinCase{"InputShortOfSize", 150000, "1M", 150000, 4, false},
        // 1.5 KiB, with a fraction of a byte left out.
        StdinCase{"FractionalSize", 3000, "1.4999K", 1535, 0, false},
        // Nothing in the ring to drain: the sender ends only
        // on the receiver's acknowledgement.
        StdinCase{"EmptyInputShortOfSize", 0, "1K", 0, 4, false},
        StdinCase{"ExactChunkMultipleWithoutSize", 4 * 102400, nullptr,
                  4 * 102400, 0, false},
        StdinCase{"ReceiverWritesStandardOutput", 700000, nullptr, 700000, 0,
                  true}),
    [](const ::testing::TestParamInfo<StdinCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(CliTransfer, ReceiverStartedBeforeTheSenderWaitsForIt) {
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 500000, 3);
  Cli receiver({"recv", key_, file("copy")});
  ASSERT_TRUE(receiver.stillRunningAfter(500)) << receiver.err();
  Cli sender({"send", key_, image});
  ASSERT_EQ(receiver.wait(), 0) << receiver.err();
  ASSERT_EQ(sender.wait(), 0) << sender.err();
  EXPECT_TRUE(tandry_test::readFile(file("copy")) ==
              tandry_test::readFile(image));
}

// A producer other than `tandry send` (the test peer) decides when the
// marks are set, so the receiver's own ending rules show. Any object's
// release sets the end mark, so an end mark without the announced size
// reached ends the receiver only once the producer has left.
struct EndCase {
  const char* name;
  std::vector<std::string> producer;  // peer operations after create
  Mover mover;                        // of the receiver
  bool endsWhileHeld;                 // else only after the producer leaves
  std::int64_t arriving;
  int status;
};

// A row prints as its name in failures and in the test's listing.
void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }

class CliEnd : public CliTransfer,
               public ::testing::WithParamInterface<EndCase> {};

TEST_P(CliEnd, ReceiverEndsByTheMarksAndTheSize) {
  const EndCase& c = GetParam();
  std::vector<std::string> ops = {"create", key_, "65536"};
  ops.insert(ops.end(), c.producer.begin(), c.producer.end());
  ops.push_back("hold");  // keeps the channel, and sets no mark, until told
  tandry_test::Process producer(tandry_test::peerProgram(), ops);
  ASSERT_EQ(producer.waitForLine("hold"), "hold");

  const std::string copy = file("copy");
  Cli receiver(movedBy(c.mover, {"recv", "--chunk", "4096", key_, copy}));
  if (!c.endsWhileHeld) {
    ASSERT_TRUE(
        tandry_test::waitForFileSize(copy + ".part", c.arriving, 10000));
    EXPECT_TRUE(receiver.stillRunningAfter(500)) << receiver.err();
    producer.writeLine("");
    EXPECT_EQ(producer.wait(), 0);
  }
  EXPECT_EQ(receiver.wait(10000), c.status) << receiver.err();
  const std::string arrived =
      tandry_test::readFile(c.status == 0 ? copy : copy + ".part");
  ASSERT_EQ(std::int64_t(arrived.size()), c.arriving);
  EXPECT_EQ(tandry_test::checkPattern(arrived.data(), 0, c.arriving, 9), -1);
  if (c.endsWhileHeld) {
    producer.writeLine("");
    EXPECT_EQ(producer.wait(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliEnd,
    ::testing::Values(
        // The announced size is reached while the producer holds the
        // channel open without an end mark.
        EndCase{"AtAnnouncedSizeWithoutEndMark",
                {"setsize", "5000", "write", "5000", "1000", "1", "9"},
                kLayerMovesTheFile,
                true,
                5000,
                0},
        // The size announced after the bytes, as a sender of a stream of
        // unknown size does, on a ring that a whole number of reads has
        // emptied, whichever way the receiver writes the file.
        EndCase{"AtSizeAnnouncedLastLayerMovesTheFile",
                {"write", "8192", "4096", "1", "9", "setsize", "8192", "flush"},
                kLayerMovesTheFile,
                true,
                8192,
                0},
        EndCase{"AtSizeAnnouncedLastFileThread",
                {"write", "8192", "4096", "1", "9", "setsize", "8192", "flush"},
                kFileThread,
                true,
                8192,
                0},
        // An end mark without a size is what a process that only opens and
        // releases the channel leaves: no proof that the stream is whole.
        EndCase{"EndMarkWithoutSizeIsNoSuccess",
                {"write", "8192", "4096", "1", "9", "flush"},
                kFileThread,
                false,
                8192,
                4},
        EndCase{
            "EndMarkShortOfTheSizeKeepsThePart",
            {"setsize", "10000", "write", "6000", "1000", "1", "9", "flush"},
            kLayerMovesTheFile,
            false,
            6000,
            4}),
    [](const ::testing::TestParamInfo<EndCase>& param) {
      return std::string(param.param.name);
    });

// A --size below what a pipe gives: only the first SIZE bytes go, as with
// a regular file, and a note says that the input had more once the bytes
// past SIZE are there to see (here the whole input is in the pipe before
// the send starts). An input that ends at SIZE gets no note.
TEST_F(CliTransfer, SizeBelowAPipesInputIsNoted) {
#if defined(_WIN32)
  GTEST_SKIP() << "the look for more input after SIZE is POSIX only";
#endif
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 300000, 5);
  for (const bool more : {true, false}) {
    SCOPED_TRACE(more ? "more input" : "input of SIZE");
    const std::string key = key_ + (more ? "m" : "e");
    Cli sender("cat '" + image + "' | \"$0\" \"$@\"",
               {"send", "-s", more ? "200000" : "300000", key, "-"});
    Cli receiver({"recv", key, file("copy.iso")});
    ASSERT_EQ(receiver.wait(), 0) << receiver.err();
    ASSERT_EQ(sender.wait(), 0) << sender.err();
    EXPECT_EQ(tandry_test::fileSize(file("copy.iso")), more ? 200000 : 300000);
    EXPECT_EQ(
        tandry_test::joinWrapped(sender.err())
                .find("note: --size sent only the first") != std::string::npos,
        more)
        << sender.err();
  }
}

// --json: one object on standard output on each side, and nothing else
// there, whose counts and digest are those of the stream; with --sha256 the
// digest is in the object instead of a line of its own, and without it the
// sender has none to give. A --size below the file's is said in a note,
// which -q keeps back.
TEST_F(CliTransfer, JsonSummaryAndTheNoteOfACutFile) {
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 300000, 3);
  const std::string sent = tandry_test::readFile(image).substr(0, 200 * 1024);
  const QString digest = QString::fromStdString(tandry_test::sha256Hex(sent));
  // The whole of a standard output, which must be one JSON object.
  const auto onlyObject = [](const std::string& out) {
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out;
    EXPECT_TRUE(document.isObject()) << out;
    return document.object();
  };
  struct Side {
    std::vector<std::string> sendArgs;
    bool noted;
    bool hashed;
  };
  for (const Side& side :
       {Side{{"send", "--json", "-s", "200K", key_, image}, true, false},
        Side{{"send", "--json", "--sha256", "-q", "-s", "200K", key_, image},
             false,
             true}}) {
    Cli sender(side.sendArgs);
    Cli receiver({"recv", "--json", "--sha256", key_, file("copy.iso")});
    ASSERT_EQ(receiver.wait(), 0) << receiver.err();
    ASSERT_EQ(sender.wait(), 0) << sender.err();
    EXPECT_EQ(
        tandry_test::joinWrapped(sender.err())
                .find("note: --size sends only the first 200 KiB of "
                      "'" +
                      image + "', which holds 293 KiB") != std::string::npos,
        side.noted)
        << sender.err();
    const QJsonObject fromSender = onlyObject(sender.out());
    const QJsonObject fromReceiver = onlyObject(receiver.out());
    for (const QJsonObject& object : {fromSender, fromReceiver}) {
      EXPECT_EQ(object.value(QStringLiteral("bytes")).toDouble(), 200 * 1024);
      EXPECT_EQ(object.value(QStringLiteral("status")).toInt(-1), 0);
      EXPECT_TRUE(object.value(QStringLiteral("ok")).toBool());
      EXPECT_GE(object.value(QStringLiteral("seconds")).toDouble(), 0.0);
    }
    if (side.hashed) {
      EXPECT_EQ(fromSender.value(QStringLiteral("sha256")).toString(), digest);
    } else {
      EXPECT_TRUE(fromSender.value(QStringLiteral("sha256")).isNull());
    }
    EXPECT_EQ(fromReceiver.value(QStringLiteral("sha256")).toString(), digest);
    EXPECT_EQ(fromReceiver.value(QStringLiteral("command")).toString(),
              QStringLiteral("recv"));
    // The digest went nowhere else either.
    EXPECT_EQ(receiver.err().find(digest.toStdString()), std::string::npos);
  }
  // A failure has its object too, with the status it ends with.
  Cli lonely({"recv", "--json", "--timeout", "0.2", key_, file("c2.iso")});
  EXPECT_EQ(lonely.wait(), 2);
  const QJsonObject failed =
      QJsonDocument::fromJson(QByteArray::fromStdString(lonely.out())).object();
  EXPECT_EQ(failed.value(QStringLiteral("status")).toInt(), 2) << lonely.out();
  EXPECT_FALSE(failed.value(QStringLiteral("ok")).toBool(true));
}

// The sender's clock starts with its receiver, also when the stream fits
// the ring whole and the receiver takes it and confirms between two of the
// sender's looks: the wait for the receiver is never counted as time of
// the transfer. A few rounds, since the receiver is not always that quick.
TEST_F(CliTransfer, SendersTimeLeavesOutTheWaitForTheReceiver) {
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 100000, 9);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string key = key_ + std::to_string(round);
    Cli sender({"send", "--json", key, image});
    ASSERT_TRUE(sender.stillRunningAfter(600)) << sender.err();
    Cli receiver({"recv", key, file("copy.iso")});
    ASSERT_EQ(receiver.wait(), 0) << receiver.err();
    ASSERT_EQ(sender.wait(), 0) << sender.err();
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(sender.out()))
            .object();
    EXPECT_LT(summary.value(QStringLiteral("seconds")).toDouble(1e9), 0.5)
        << sender.out();
  }
}

// --rate-limit: the file goes in small paced reads, every byte in order,
// both when the bytes pass the hash and when a plain file could go from the
// page cache straight into the ring. Of 192 KiB at 1 MiB a second, all but
// the last step of 51 KiB wait for the rate: the send cannot take less than
// 0.13 s, however fast the machine (a bound of the pacing, not a measure of
// speed).
TEST_F(CliTransfer, RateLimitedSenderDeliversEveryByte) {
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 192 * 1024, 8);
  for (const bool hashed : {true, false}) {
    SCOPED_TRACE(hashed ? "with --sha256" : "without --sha256");
    const std::string key = key_ + (hashed ? "h" : "p");
    const std::string copy = file(hashed ? "copy-h.iso" : "copy-p.iso");
    std::vector<std::string> sending{"send", "--rate-limit", "1M"};
    std::vector<std::string> receiving{"recv"};
    if (hashed) {
      sending.push_back("--sha256");
      receiving.push_back("--sha256");
    }
    sending.insert(sending.end(), {key, image});
    receiving.insert(receiving.end(), {key, copy});
    QElapsedTimer clock;
    clock.start();
    Cli sender(sending);
    Cli receiver(receiving);
    ASSERT_EQ(receiver.wait(), 0) << receiver.err();
    ASSERT_EQ(sender.wait(), 0) << sender.err();
    EXPECT_GE(clock.elapsed(), 130);
    EXPECT_TRUE(tandry_test::readFile(copy) == tandry_test::readFile(image));
    if (hashed) {
      EXPECT_EQ(sender.out().substr(0, 64), receiver.out().substr(0, 64));
    }
  }
}

}  // namespace
