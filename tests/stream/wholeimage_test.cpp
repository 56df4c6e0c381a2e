// Whole images from this process to a consumer process: a long stream of
// varied bytes and a real ISO 9660 image, each written in requests of random
// sizes and read in requests of random sizes at the other end, where its
// SHA-256 must match what went in, byte for byte.
#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "channel.h"
#include "hashbytes.h"
#include "stopguard.h"
#include "tandry.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

// Fills `out` with `count` bytes of the image from `offset` on.
using ImageSource =
    std::function<bool(char* out, std::int64_t offset, int count)>;

struct StreamSettings {
  int ringSize;
  int maxWrite;  // each write asks for 1 to maxWrite bytes
  int maxRead;   // each read asks for 1 to maxRead bytes
  std::uint32_t rngStart;
};

// What the consumer process reported.
struct Received {
  std::string line;
  std::string expectedLine;
};

// Creates the channel, announces the size, starts the consumer and writes
// the whole image with waiting, then sets the end mark and waits for the
// consumer's report.
Received streamImage(std::int64_t size, const ImageSource& source,
                     const StreamSettings& settings) {
  const std::string key = tandry_test::uniqueKey("image");
  Received received;
  tandry_test::Channel producer;
  if (producer->Create(key.c_str(), settings.ringSize) != 1 ||
      !producer->SetISOSize(size)) {
    ADD_FAILURE() << "channel not set up";
    return received;
  }
  tandry_test::Process consumer(
      tandry_test::peerProgram(),
      {"open-wait", key, "10000", "read-hash", std::to_string(settings.maxRead),
       std::to_string(settings.rngStart ^ 0xa5a5u)});
  QCryptographicHash hash(QCryptographicHash::Sha256);
  {
    // Should the consumer die, the guard ends the waiting write.
    StopGuard guard(key, 120000);
    EXPECT_TRUE(guard.armed());
    QRandomGenerator random(settings.rngStart);
    std::vector<char> buffer(static_cast<std::size_t>(settings.maxWrite));
    std::int64_t done = 0;
    while (done < size) {
      int count = 1 + static_cast<int>(random.bounded(settings.maxWrite));
      if (count > size - done) count = static_cast<int>(size - done);
      if (!source(buffer.data(), done, count)) {
        ADD_FAILURE() << "image source failed at " << done;
        break;
      }
      addBytes(hash, buffer.data(), count);
      const int written = producer->WriteBuf(buffer.data(), count, 1);
      if (written != count) {
        ADD_FAILURE() << "write of " << count << " at " << done << " gave "
                      << written;
        break;
      }
      done += count;
    }
    EXPECT_EQ(producer->Flush(), 1);
    received.line = consumer.waitForLine("consumed=", 120000);
    EXPECT_FALSE(guard.fired());
  }
  received.expectedLine = "consumed=" + std::to_string(size) +
                          " isosize=" + std::to_string(size) + " last=";
  EXPECT_EQ(consumer.wait(10000), 0);
  producer.release();
  // The hash goes at the end of the expected line; `last` lies in between.
  received.expectedLine += "* sha256=" + hash.result().toHex().toStdString();
  return received;
}

// The consumer's line with its `last=` field replaced by "*".
std::string withoutLast(const std::string& line) {
  const std::size_t from = line.find(" last=");
  const std::size_t to = line.find(" sha256=");
  if (from == std::string::npos || to == std::string::npos) return line;
  return line.substr(0, from + 6) + "*" + line.substr(to);
}

TEST(WholeImage, VariedBytesThroughRingOfOneMebibyte) {
  tandry_test::PrivateTempDir temp;
  const std::int64_t size = 256ll * 1024 * 1024 + 12345;
  const std::uint32_t pattern = 0x51a7u;
  const Received r =
      streamImage(size,
                  [pattern](char* out, std::int64_t offset, int count) {
                    tandry_test::fillPattern(out, offset, count, pattern);
                    return true;
                  },
                  {1024 * 1024, 256 * 1024, 256 * 1024, 20240601u});
  EXPECT_EQ(withoutLast(r.line), r.expectedLine);
}

// Fills a folder with files of several kinds and sizes, the stuff of a
// small disc: text, a large binary, an empty file, nested folders.
bool fillImageFolder(const QString& root) {
  QDir dir;
  if (!dir.mkpath(root + QStringLiteral("/DATA/NESTED/DEEPER"))) return false;
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(root + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  QByteArray blob(3 * 1024 * 1024 + 777, '\0');
  tandry_test::fillPattern(blob.data(), 0, blob.size(), 0x150u);
  QByteArray odd(2049, '\0');
  tandry_test::fillPattern(odd.data(), 0, odd.size(), 0x2049u);
  QByteArray text;
  for (int i = 0; i < 500; ++i)
    text += "line " + QByteArray::number(i) + " of a text file on the disc\n";
  return write(QStringLiteral("README.TXT"), text) &&
         write(QStringLiteral("DATA/BLOB.BIN"), blob) &&
         write(QStringLiteral("DATA/ODD.BIN"), odd) &&
         write(QStringLiteral("DATA/EMPTY.TXT"), QByteArray()) &&
         write(QStringLiteral("DATA/NESTED/DEEPER/NOTE.TXT"), text.left(100));
}

TEST(WholeImage, Iso9660ImageMadeByXorriso) {
  const QString xorriso =
      QStandardPaths::findExecutable(QStringLiteral("xorriso"));
  if (xorriso.isEmpty()) {
    GTEST_SKIP() << "xorriso is not installed (Debian package xorriso); it "
                    "makes the ISO 9660 image that this test streams";
  }
  tandry_test::PrivateTempDir temp;
  const QString root = QString::fromStdString(temp.path());
  const QString tree = root + QStringLiteral("/tree");
  const QString image = root + QStringLiteral("/image.iso");
  ASSERT_TRUE(fillImageFolder(tree));
  tandry_test::Process maker(
      xorriso.toStdString(),
      {"-as", "mkisofs", "-quiet", "-R", "-J", "-V", "TANDRY_TEST", "-o",
       image.toStdString(), tree.toStdString()});
  ASSERT_EQ(maker.wait(60000), 0) << maker.allOutput();

  QFile file(image);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // The primary volume descriptor of ISO 9660 sits in sector 16.
  ASSERT_GT(bytes.size(), 16 * 2048 + 6);
  ASSERT_EQ(bytes.mid(16 * 2048 + 1, 5), QByteArray("CD001"));

  const Received r =
      streamImage(bytes.size(),
                  [&bytes](char* out, std::int64_t offset, int count) {
                    std::memcpy(out, bytes.constData() + offset,
                                static_cast<std::size_t>(count));
                    return true;
                  },
                  {64 * 1024, 48 * 1024, 40 * 1024, 9660u});
  EXPECT_EQ(withoutLast(r.line), r.expectedLine);
  // The hash the consumer saw is the file's own.
  EXPECT_NE(
      r.line.find(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString()),
      std::string::npos);
}

}  // namespace
}  // namespace tandry_test
