// Many channels at once: 32 producer/consumer pairs of real processes, each
// streaming 64 MiB through its own key in random chunk sizes, in every
// combination of the two wait modes. Every byte is checked at the consumer,
// and no channel may write a report to the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

namespace tandry_test {
namespace {

TEST(Load, ThirtyTwoPairsStreamSixtyFourMiBEachAllVerified) {
  const std::string why = whyNoPosixProcesses();
  if (!why.empty()) GTEST_SKIP() << why;
  PrivateTempDir tmp;
  const int pairs = 32;
  const std::string total = std::to_string(64LL << 20);
  const std::string ring = std::to_string(1 << 20);
  const std::string maxChunk = std::to_string(256 << 10);

  std::vector<std::unique_ptr<Process>> producers, consumers;
  for (int i = 0; i < pairs; ++i) {
    const std::string key = uniqueKey("load");
    const std::string start = std::to_string(1000 + i);
    const std::string producerWait = std::to_string(i % 2);
    const std::string consumerWait = std::to_string((i / 2) % 2);
    producers.emplace_back(new Process(
        peerProgram(), {"create", key, ring, "write-random", total, maxChunk,
                        producerWait, start, "flush", "drain-wait", "200000"}));
    ASSERT_EQ(producers.back()->readLine(), "create=1") << "pair " << i;
    consumers.emplace_back(new Process(
        peerProgram(), {"open-wait", key, "10000", "read-random", total,
                        maxChunk, consumerWait, start, "-1"}));
  }
  for (int i = 0; i < pairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    EXPECT_EQ(consumers[i]->readLine(), "open=1");
    const std::string read = consumers[i]->waitForLine("read=", 200000);
    EXPECT_EQ(read.rfind("read=" + total + " bad=-1 ", 0), 0u) << read;
    const std::string written = producers[i]->waitForLine("write=", 20000);
    EXPECT_EQ(written.rfind("write=" + total + " ", 0), 0u) << written;
    EXPECT_EQ(producers[i]->waitForLine("drained="), "drained=1");
    EXPECT_EQ(consumers[i]->wait(), 0);
    EXPECT_EQ(producers[i]->wait(), 0);
  }
  EXPECT_FALSE(fileExists(tmp.firstLog())) << readFile(tmp.firstLog());
}

}  // namespace
}  // namespace tandry_test
