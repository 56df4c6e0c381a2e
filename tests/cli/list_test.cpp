// `tandry list`: the live channels of this user with their record, read
// without taking part, so that a transfer looked at goes on unchanged.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <csignal>
#include <string>

#include "clirun.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

// A key unique to the run, of letters alone: digits become letters.
std::string lettersOnly(const std::string& key) {
  std::string letters;
  for (const char c : key) {
    if (c >= '0' && c <= '9') letters += char('a' + (c - '0'));
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += c;
  }
  return letters;
}

class CliList : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  // The channels that `list --json` shows.
  QJsonArray listed() {
    Cli list({"list", "--json"});
    EXPECT_EQ(list.wait(5000), 0) << list.err();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(list.out()));
    EXPECT_TRUE(document.isArray()) << list.out();
    return document.array();
  }
  static QJsonObject withLetters(const QJsonArray& channels,
                                 const std::string& letters) {
    for (const QJsonValue& channel : channels) {
      if (channel.toObject().value(QStringLiteral("letters")).toString() ==
          QString::fromStdString(letters)) {
        return channel.toObject();
      }
    }
    return QJsonObject();
  }
  tandry_test::PrivateTempDir tmp_;
};

// A sender whose ring is full, before and after a receiver: the list shows
// its size, what the ring holds and who is attached, and the transfer that
// was looked at still delivers every byte.
TEST_F(CliList, ShowsTheRecordAndLeavesTheTransferAlone) {
  // Letters only, so that the key comes back whole from the names.
  const std::string key = lettersOnly(tandry_test::uniqueKey("clilist"));
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 3 << 20, 9);
  Cli sender({"send", "--ring", "1M", key, image});
  ASSERT_TRUE(sender.stillRunningAfter(300)) << sender.err();
  QJsonObject channel;
  for (int look = 0; look < 100; ++look) {
    channel = withLetters(listed(), key);
    if (channel.value(QStringLiteral("held")).toDouble() == (1 << 20)) break;
    ASSERT_TRUE(sender.stillRunningAfter(20)) << sender.err();
  }
  EXPECT_EQ(channel.value(QStringLiteral("key")).toString().toStdString(), key);
  EXPECT_EQ(channel.value(QStringLiteral("size")).toDouble(), 3 << 20);
  EXPECT_EQ(channel.value(QStringLiteral("held")).toDouble(), 1 << 20);
  EXPECT_EQ(channel.value(QStringLiteral("ring")).toDouble(), 1 << 20);
  EXPECT_EQ(channel.value(QStringLiteral("attached")).toInt(), 1);
  EXPECT_EQ(channel.value(QStringLiteral("state")).toString(),
            QStringLiteral("open"));
  // Looks while nobody but the sender is there change nothing it watches:
  // it neither takes a look for a receiver that left nor sees an end mark.
  for (int look = 0; look < 5; ++look) listed();
  ASSERT_TRUE(sender.stillRunningAfter(300)) << sender.err();

  Cli receiver({"recv", "--sha256", key, file("copy.iso")});
  for (int look = 0; look < 5; ++look) listed();
  ASSERT_EQ(receiver.wait(15000), 0) << receiver.err();
  ASSERT_EQ(sender.wait(15000), 0) << sender.err();
  EXPECT_TRUE(tandry_test::readFile(file("copy.iso")) ==
              tandry_test::readFile(image));
  EXPECT_TRUE(withLetters(listed(), key).isEmpty());
}

// A key with characters that the names drop shows as its letters, and the
// table says so.
TEST_F(CliList, KeyOfMoreThanLettersShowsItsLetters) {
  const std::string key = tandry_test::uniqueKey("clilist");
  std::string letters;
  for (const char c : key) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += c;
  }
  Cli sender({"send", key, "-"}, true);
  ASSERT_TRUE(sender.stillRunningAfter(300)) << sender.err();
  const QJsonObject channel = withLetters(listed(), letters);
  ASSERT_FALSE(channel.isEmpty());
  EXPECT_TRUE(channel.value(QStringLiteral("key")).isNull());
  EXPECT_TRUE(channel.value(QStringLiteral("size")).isNull());
  Cli table({"list"});
  EXPECT_EQ(table.wait(5000), 0);
  EXPECT_NE(table.out().find(letters + "*"), std::string::npos) << table.out();
  EXPECT_NE(table.out().find("the key's letters"), std::string::npos);
  sender.signal(SIGTERM);
  EXPECT_EQ(sender.wait(5000), 3);
}

}  // namespace
