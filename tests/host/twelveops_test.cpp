// Hosts of the twelve operations alone on the other end of the layer: a
// producer that feeds its receiver, one whose size comes after its bytes,
// and a consumer that drains its sender and leaves unconfirmed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <tandry_host.h>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "hostfixture.h"

namespace tandry_host_test {
namespace {

// Where the layer's sender reads: a file, or a callback.
enum class Source { File, Callback };

// A producer that knows only the twelve operations feeds the layer's
// receiver, which confirms into a record that producer never reads.
TEST_F(HostTest, AProducerOfTheTwelveOperationsFeedsTheReceiver) {
  const long long size = 300000;
  Process producer(
      tandry_test::peerProgram(),
      {"create", key_, "65536", "setsize", std::to_string(size), "write",
       std::to_string(size), "10000", "1", "7", "flush", "hold"});
  ASSERT_EQ(producer.readLine(), "create=1");
  Object object;
  const std::string out = file("out");
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveFd(object.file, key_.c_str(), fd, &options_, &result),
            TANDRY_STREAM_CONFIRMED);
  ::close(fd);
  EXPECT_TRUE(holdsPattern(out, size));
  EXPECT_EQ(producer.waitForLine("hold"), "hold");
  producer.writeLine("");
  EXPECT_EQ(producer.wait(), 0);
}

// A producer that announces the size only after its last byte, once the
// receiver has taken them all: the host's progress still learns the size.
TEST_F(HostTest, ASizeThatComesAfterTheBytesReachesTheHostsProgress) {
  Process producer(tandry_test::peerProgram(),
                   {"create", key_, "4096", "writebytes", "hello", "1",
                    "drain-wait", "10000", "setsize", "5", "flush", "hold"});
  ASSERT_EQ(producer.readLine(), "create=1");
  ProgressLog progress;
  options_.progress = ProgressLog::note;
  options_.context = &progress;
  Object object;
  PatternSink sink;
  TandryStreamResult result;
  // The bytes are no pattern: only their count matters here.
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, &result),
            TANDRY_STREAM_CONFIRMED);
  EXPECT_EQ(result.bytes, 5);
  EXPECT_EQ(result.announced, 5);
  EXPECT_EQ(progress.last, 5);
  EXPECT_EQ(progress.size, 5);
  EXPECT_EQ(producer.waitForLine("hold"), "hold");
  producer.writeLine("");
  EXPECT_EQ(producer.wait(), 0);
}

class TwelveOperationsConsumerTest
    : public HostTest,
      public ::testing::WithParamInterface<Source> {};

// A consumer that knows only the twelve operations drains the layer's
// sender and leaves: every byte was taken, in order, and nobody confirmed.
// From a file the sender reads into its part of the ring with the lock
// given back while the consumer copies out of its own part under the lock,
// in pieces that never line up with the sender's passes.
TEST_P(TwelveOperationsConsumerTest, TakesEveryByteAndLeavesUnconfirmed) {
  const long long size = 300000;
  // The consumer's last operation, and whether the sender's object then
  // shows the stop mark: a consumer that stopped is told apart from one
  // that left without a word.
  const std::string in = writePattern("in", size);
  for (const bool stops : {false, true}) {
    SCOPED_TRACE(stops ? "stops after reading" : "leaves after reading");
    const std::string k = key_ + (stops ? "s" : "l");
    Object object;
    TandryStreamResult result;
    PatternSource source;
    source.total = size;
    const int fd = ::open(in.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::future<int> sent = std::async(std::launch::async, [&] {
      if (GetParam() == Source::File)
        return TandrySendFd(object.file, k.c_str(), 65536, fd, &options_,
                            &result);
      return TandrySendCallback(object.file, k.c_str(), 65536,
                                PatternSource::read, &source, &options_,
                                &result);
    });
    ASSERT_TRUE(waitForPeers(object.file, 1));
    Process consumer(tandry_test::peerProgram(),
                     {"open", k, "read", std::to_string(size), "10000", "1",
                      "7", stops ? "stop" : "release"});
    EXPECT_EQ(consumer.readLine(), "open=1");
    EXPECT_EQ(consumer.readLine(),
              "read=" + std::to_string(size) + " bad=-1 last=10000");
    EXPECT_EQ(consumer.wait(), 0);
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(5)),
              std::future_status::ready);
    EXPECT_EQ(sent.get(), TANDRY_STREAM_UNCONFIRMED);
    EXPECT_EQ(result.bytes, size);
    EXPECT_EQ(object.file->IsStoped(), stops ? 1 : 0);
    ::close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, TwelveOperationsConsumerTest,
                         ::testing::Values(Source::File, Source::Callback),
                         [](const ::testing::TestParamInfo<Source>& param) {
                           return std::string(param.param == Source::File
                                                  ? "file"
                                                  : "callback");
                         });

}  // namespace
}  // namespace tandry_host_test
