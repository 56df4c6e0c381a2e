// The sender's reads of a regular file with the hash on a thread of its
// own: every size arrives whole with the digest that sha256sum gives, and a
// file cut short under the sender ends the transfer short on both sides
// instead of passing for a success.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <ostream>
#include <string>

#include "clirun.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using tandry_test::Cli;

// What sha256sum prints for the file, the digest only; empty without it.
std::string sha256sumOf(const std::string& path) {
  const QString program =
      QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
  if (program.isEmpty()) return std::string();
  QProcess process;
  process.start(program, {QString::fromStdString(path)});
  if (!process.waitForFinished(30000)) return std::string();
  return process.readAllStandardOutput().left(64).toStdString();
}

struct SizeCase {
  const char* name;
  std::int64_t bytes;
  const char* chunk;
};

void PrintTo(const SizeCase& row, std::ostream* out) { *out << row.name; }

class CliFileRead : public ::testing::TestWithParam<SizeCase> {
 protected:
  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("cli-read");
};

TEST_P(CliFileRead, DigestsOnBothSidesAreSha256sums) {
  const SizeCase& c = GetParam();
  const std::string image = tmp_.path() + "/image.iso";
  const std::string copy = tmp_.path() + "/copy.iso";
  tandry_test::writePatternFile(image, c.bytes, 23);
  const std::string expected = sha256sumOf(image);
  if (expected.empty()) GTEST_SKIP() << "sha256sum is not installed";

  Cli sender(
      {"send", "--sha256", "--ring", "256K", "--chunk", c.chunk, key_, image});
  Cli receiver({"recv", "--sha256", "--chunk", c.chunk, key_, copy});
  ASSERT_EQ(receiver.wait(), 0) << receiver.err();
  ASSERT_EQ(sender.wait(), 0) << sender.err();
  EXPECT_EQ(sender.out(), expected + "  " + image + "\n");
  EXPECT_EQ(receiver.out(), expected + "  " + copy + "\n");
  EXPECT_EQ(sha256sumOf(copy), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CliFileRead,
    ::testing::Values(SizeCase{"Empty", 0, "64KiB"},
                      SizeCase{"OneByte", 1, "64KiB"},
                      SizeCase{"OneByteShortOfAChunk", 65535, "64KiB"},
                      SizeCase{"OneChunk", 65536, "64KiB"},
                      SizeCase{"OneBytePastAChunk", 65537, "64KiB"},
                      SizeCase{"ManyChunksAndAPiece", 40 * 65536 + 5, "64KiB"},
                      // Chunks that start inside a page.
                      SizeCase{"ChunkNoMultipleOfAPage", 3 * 1024 * 1024 + 7,
                               "10000"}));

#if !defined(_WIN32)

// The sender is held at a full ring with chunks of the file read ahead
// when the file is cut to nothing; then the receiver starts reading.
TEST(CliFileShrinks, BothSidesSayTheStreamEndedShort) {
  tandry_test::PrivateTempDir tmp;
  const std::string key = tandry_test::uniqueKey("cli-shrink");
  const std::string image = tmp.path() + "/image.iso";
  const std::string copy = tmp.path() + "/copy.iso";
  tandry_test::writePatternFile(image, 16 * 1024 * 1024, 29);

  Cli sender({"send", "--ring", "64K", "--chunk", "4MiB", key, image});
  // Time to create the channel, read ahead and fill the ring.
  ASSERT_TRUE(sender.stillRunningAfter(500)) << sender.err();
  ASSERT_EQ(::truncate(image.c_str(), 0), 0);
  Cli receiver({"recv", key, copy});
  EXPECT_EQ(sender.wait(), 4) << sender.err();
  EXPECT_NE(
      tandry_test::joinWrapped(sender.err()).find("short of the announced"),
      std::string::npos)
      << sender.err();
  EXPECT_EQ(receiver.wait(), 4) << receiver.err();
  EXPECT_LT(tandry_test::fileSize(copy), 16 * 1024 * 1024);
}

#endif

}  // namespace
