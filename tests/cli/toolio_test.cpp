// The command's hash thread and its chunk queue on their own: digests
// against fixed values and against Qt's independent SHA-256, whatever the
// cut into pieces; chunks filled out of order reach the emptying side in
// order; the sender's pacing waits exactly as long as the rate asks.
#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "transfer/chunkqueue.h"
#include "transfer/hashthread.h"
#include "transfer/ratepacer.h"

namespace {

std::string hex(const QByteArray& digest) {
  return digest.toHex().toStdString();
}

std::string pattern(std::size_t bytes) {
  std::string data(bytes, '\0');
  tandry_test::fillPattern(&data[0], 0, std::int64_t(bytes), 5);
  return data;
}

TEST(HashThread, KnownDigests) {
  struct Known {
    const char* text;
    const char* digest;
  };
  for (const Known& k :
       {Known{"",
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b"
              "7852b855"},
        Known{"abc",
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff"
              "61f20015ad"}}) {
    tool::HashThread hash;
    const std::string text = k.text;
    if (!text.empty()) hash.add(text.data(), text.size());
    EXPECT_EQ(hex(hash.finish()), k.digest) << '"' << k.text << '"';
  }
}

// The pieces of one stream, queued as the command queues its chunks, give
// the digest of the whole, whatever the cut.
TEST(HashThread, PiecesGiveTheDigestOfTheWhole) {
  const std::string data = pattern(3 * 65536 + 17);
  const std::string expected = hex(QCryptographicHash::hash(
      QByteArray::fromStdString(data), QCryptographicHash::Sha256));
  for (std::size_t piece :
       {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(65536),
        std::size_t(65536 + 1), data.size()}) {
    tool::HashThread hash;
    std::uint64_t ticket = 0;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      ticket = hash.add(data.data() + at, std::min(piece, data.size() - at));
    }
    hash.waitFor(ticket);
    EXPECT_EQ(hex(hash.finish()), expected) << "pieces of " << piece;
  }
}

// waitFor() returns only once the piece is hashed: the buffer may then be
// reused without changing the digest.
TEST(HashThread, ABufferReusedAfterWaitForLeavesTheDigestAlone) {
  std::string buffer = pattern(1 << 20);
  const std::string first = buffer;
  tool::HashThread hash;
  hash.waitFor(hash.add(buffer.data(), buffer.size()));
  buffer.assign(buffer.size(), 'x');
  hash.add(buffer.data(), buffer.size());
  const QByteArray expected = QCryptographicHash::hash(
      QByteArray::fromStdString(first + buffer), QCryptographicHash::Sha256);
  EXPECT_EQ(hex(hash.finish()), hex(expected));
}

// Two fillers at once, the later place finished first, and a place given
// back unfilled: the emptying side gets the places in order and skips the
// one given back.
TEST(ChunkQueue, FilledChunksLeaveInTheOrderOfTheirPlaces) {
  tool::ChunkQueue queue(16);
  queue.addChunks(1);
  tool::Chunk* first = queue.takeEmpty(0);
  tool::Chunk* second = queue.takeEmpty(0);
  tool::Chunk* third = queue.takeEmpty(0);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(queue.takeEmpty(0), nullptr);  // three chunks in all

  third->length = 3;
  queue.putFilled(third);
  EXPECT_EQ(queue.takeFilled(0), nullptr);  // the first place is not in yet
  queue.putEmpty(second);                   // given back unfilled
  EXPECT_EQ(queue.takeFilled(0), nullptr);
  first->length = 1;
  queue.putFilled(first);
  EXPECT_EQ(queue.takeFilled(0), first);
  queue.putEmpty(first);
  EXPECT_EQ(queue.takeFilled(0), third);
  queue.putEmpty(third);

  // The places go on after the skipped one.
  tool::Chunk* next = queue.takeEmpty(0);
  ASSERT_NE(next, nullptr);
  queue.putFilled(next);
  EXPECT_EQ(queue.takeFilled(0), next);
}

// How long the pacer waits after so many bytes so long after its start:
// never before the rate allows them, never once they are due, and without
// overflow for streams far beyond 2^63 nanobytes.
TEST(RatePacer, WaitsUntilTheBytesAreDue) {
  using std::chrono::nanoseconds;
  struct Due {
    std::int64_t bytes, rate;
    std::int64_t elapsedNs, waitNs;
  };
  for (const Due& d :
       {Due{1000, 1000, 0, 1000000000}, Due{1000, 1000, 400000000, 600000000},
        Due{1000, 1000, 1000000000, 0}, Due{1000, 1000, 3000000000, 0},
        Due{0, 1000, 0, 0}, Due{1000, 0, 0, 0},
        Due{std::int64_t(1) << 40, std::int64_t(1) << 30, 1000000000,
            1023000000000}}) {
    EXPECT_EQ(
        tool::RatePacer::due(d.bytes, d.rate, nanoseconds(d.elapsedNs)).count(),
        d.waitNs)
        << d.bytes << " bytes at " << d.rate << "/s";
  }
  // Reads in steps of a twentieth of a second's bytes, at least one.
  EXPECT_EQ(tool::RatePacer(2000).stepBytes(1 << 20), 100);
  EXPECT_EQ(tool::RatePacer(5).stepBytes(1 << 20), 1);
  EXPECT_EQ(tool::RatePacer(2000).stepBytes(50), 50);
  EXPECT_EQ(tool::RatePacer(0).stepBytes(1 << 20), 1 << 20);
}

// A reading held up past its schedule (the sender's chunks and ring full
// before its receiver came) is not made up in a burst afterwards: the rate
// holds from where the reading goes on. At 1000 bytes a second, 50 bytes
// after a hold-up of 300 ms go at once, and the next 50 wait their 50 ms
// (without the restart they would be 250 ms early and go at once too).
TEST(RatePacer, TimeLostIsNotMadeUpInABurst) {
  tool::RatePacer pacer(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  pacer.tookBytes(50);
  pacer.tookBytes(50);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(40));
}

}  // namespace
