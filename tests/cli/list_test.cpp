// `tandry list`: the live channels of this user with their record, read
// without taking part, so that a transfer looked at goes on unchanged.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <csignal>
#include <memory>
#include <string>

#include "clirun.h"
#include "otheruser.h"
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

// Each user sees only channels of its own: a sender of user nobody in the
// same folder is in nobody's list and not in this user's, and this user's
// sender is in this user's list and not in nobody's.
TEST_F(CliList, ShowsOnlyThisUsersChannels) {
  tandry_test::OtherUser other(tmp_.path(), {tandry_test::cliPath()});
  if (!other.reason().empty()) GTEST_SKIP() << other.reason();
  const std::string mine = lettersOnly(tandry_test::uniqueKey("clilistmine"));
  const std::string theirs =
      lettersOnly(tandry_test::uniqueKey("clilisttheirs"));
  auto asNobody = [&](const std::vector<std::string>& args) {
    return std::unique_ptr<tandry_test::Process>(
        new tandry_test::Process(other.program(), other.helperArgs(args)));
  };
  // A stream that never ends, until its --timeout: nothing takes from it.
  auto theirSender =
      asNobody({"send", "-q", "--timeout", "5", theirs, "/dev/zero"});
  Cli mySender({"send", mine, "-"}, true);
  bool seen = false;
  for (int look = 0; look < 100 && !seen; ++look) {
    auto list = asNobody({"list", "--json"});
    const std::string line = list->readLine(5000);
    EXPECT_EQ(list->wait(5000), 0);
    seen = line.find("\"key\":\"" + theirs + "\"") != std::string::npos;
    if (seen) {
      EXPECT_EQ(line.find(mine), std::string::npos) << line;
    } else {
      ASSERT_TRUE(mySender.stillRunningAfter(20));
    }
  }
  ASSERT_TRUE(seen) << "nobody's list never showed nobody's channel";
  const QJsonArray mineListed = listed();
  EXPECT_FALSE(withLetters(mineListed, mine).isEmpty());
  EXPECT_TRUE(withLetters(mineListed, theirs).isEmpty());
  theirSender->kill(SIGTERM);
  EXPECT_EQ(theirSender->wait(5000), 3);
  mySender.signal(SIGTERM);
  EXPECT_EQ(mySender.wait(5000), 3);
}

}  // namespace
