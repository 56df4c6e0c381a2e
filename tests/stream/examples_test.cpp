// The two example hosts run against each other: the producer streams a file,
// the consumer writes what it receives, and the two files must be equal.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <string>

#include "testsupport.h"

namespace {

TEST(Examples, ProducerAndConsumerCopyAFile) {
  tandry_test::PrivateTempDir temp;
  const std::string key = tandry_test::uniqueKey("example");
  const std::string input = temp.path() + "/input.bin";
  const std::string output = temp.path() + "/output.bin";
  // Not a multiple of the examples' 1 MiB piece, so the last piece is short.
  QByteArray bytes(2 * 1024 * 1024 + 4321, '\0');
  tandry_test::fillPattern(bytes.data(), 0, bytes.size(), 0xe8u);
  {
    QFile file(QString::fromStdString(input));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  tandry_test::Process producer(TANDRY_EXAMPLE_PRODUCER_PATH,
                                {key, input, "2097152"});
  tandry_test::Process consumer(TANDRY_EXAMPLE_CONSUMER_PATH, {key, output});
  const std::string size = std::to_string(bytes.size());
  EXPECT_EQ(consumer.waitForLine("received", 60000),
            "received " + size + " of " + size + " bytes");
  EXPECT_EQ(consumer.wait(10000), 0);
  EXPECT_EQ(producer.waitForLine("sent", 10000),
            "sent " + size + " of " + size + " bytes");
  EXPECT_EQ(producer.wait(10000), 0);
  EXPECT_TRUE(tandry_test::readFile(output) == bytes.toStdString());
}

// A consumer that takes every byte and leaves without a stop, as a host may
// do: the producer sees the ring emptied and ends, instead of waiting for a
// stop that never comes.
TEST(Examples, ProducerEndsAfterAConsumerThatLeftWithoutStop) {
  tandry_test::PrivateTempDir temp;
  const std::string key = tandry_test::uniqueKey("examplegone");
  const std::string input = temp.path() + "/input.bin";
  constexpr int kBytes = 100 * 1000;
  QByteArray bytes(kBytes, '\0');
  tandry_test::fillPattern(bytes.data(), 0, bytes.size(), 0xe9u);
  {
    QFile file(QString::fromStdString(input));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  tandry_test::Process producer(TANDRY_EXAMPLE_PRODUCER_PATH, {key, input});
  tandry_test::Process consumer(tandry_test::peerProgram(),
                                {"open-wait", key, "10000", "readbytes",
                                 std::to_string(kBytes), "1", "release"});
  EXPECT_EQ(consumer.wait(20000), 0);
  const std::string size = std::to_string(kBytes);
  EXPECT_EQ(producer.waitForLine("sent", 20000),
            "sent " + size + " of " + size + " bytes");
  EXPECT_EQ(producer.wait(10000), 0);
}

}  // namespace
