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
  // Not a multiple of the examples' 64 KiB piece, so the last piece is short.
  QByteArray bytes(2 * 1024 * 1024 + 4321, '\0');
  tandry_test::fillPattern(bytes.data(), 0, bytes.size(), 0xe8u);
  {
    QFile file(QString::fromStdString(input));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  tandry_test::Process producer(TANDRY_EXAMPLE_PRODUCER_PATH,
                                {key, input, "131072"});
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

}  // namespace
