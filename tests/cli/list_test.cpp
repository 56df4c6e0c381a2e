// `tandry list`: this user's channels with their record, read without
// taking part, so that a transfer looked at goes on unchanged; the
// leftovers of killed processes, flagged; and `list --remove`, which
// removes a leftover of this user's and nothing else.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clirun.h"
#include "otheruser.h"
#include "sysvipc.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

constexpr int kKilled = 128 + 9;

class CliList : public ::testing::Test {
 protected:
  ~CliList() override { tandry_test::removeLeftovers(tmp_.path()); }

  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  // The channels that `list --json` shows.
  static QJsonArray listed() {
    Cli list({"list", "--json"});
    EXPECT_EQ(list.wait(5000), 0) << list.err();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(list.out()));
    EXPECT_TRUE(document.isArray()) << list.out();
    return document.array();
  }
  static QJsonObject withField(const QJsonArray& channels, const char* field,
                               const std::string& value) {
    for (const QJsonValue& channel : channels) {
      if (channel.toObject().value(QLatin1String(field)).toString() ==
          QString::fromStdString(value)) {
        return channel.toObject();
      }
    }
    return QJsonObject();
  }
  static QJsonObject withKey(const QJsonArray& channels,
                             const std::string& key) {
    return withField(channels, "key", key);
  }
  // The channel of `key` once `list` shows it, or an empty object.
  static QJsonObject waitListed(const std::string& key) {
    for (int look = 0; look < 200; ++look) {
      const QJsonObject channel = withKey(listed(), key);
      if (!channel.isEmpty()) return channel;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return QJsonObject();
  }
  static std::string lettersOf(const std::string& key) {
    std::string letters;
    for (const char c : key) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += c;
    }
    return letters;
  }
  tandry_test::PrivateTempDir tmp_;
};

// A sender whose ring is full, before and after a receiver: the list shows
// its whole key (digits and all), its size, what the ring holds and who is
// attached, and the transfer that was looked at still delivers every byte.
TEST_F(CliList, ShowsTheRecordAndLeavesTheTransferAlone) {
  const std::string key = tandry_test::uniqueKey("clilist") + "-7 #";
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 3 << 20, 9);
  Cli sender({"send", "--ring", "1M", key, image});
  ASSERT_TRUE(sender.stillRunningAfter(300)) << sender.err();
  QJsonObject channel;
  for (int look = 0; look < 100; ++look) {
    channel = withKey(listed(), key);
    if (channel.value(QStringLiteral("held")).toDouble() == (1 << 20)) break;
    ASSERT_TRUE(sender.stillRunningAfter(20)) << sender.err();
  }
  EXPECT_EQ(channel.value(QStringLiteral("key")).toString().toStdString(), key);
  EXPECT_EQ(channel.value(QStringLiteral("letters")).toString().toStdString(),
            lettersOf(key));
  EXPECT_EQ(channel.value(QStringLiteral("size")).toDouble(), 3 << 20);
  EXPECT_EQ(channel.value(QStringLiteral("held")).toDouble(), 1 << 20);
  EXPECT_EQ(channel.value(QStringLiteral("ring")).toDouble(), 1 << 20);
  EXPECT_EQ(channel.value(QStringLiteral("attached")).toInt(), 1);
  EXPECT_EQ(channel.value(QStringLiteral("state")).toString(),
            QStringLiteral("open"));
  EXPECT_FALSE(channel.value(QStringLiteral("leftover")).toBool());
  Cli table({"list"});
  EXPECT_EQ(table.wait(5000), 0);
  EXPECT_NE(table.out().find(key), std::string::npos) << table.out();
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
  EXPECT_TRUE(withKey(listed(), key).isEmpty());
}

// A channel that ends leaves nothing in the temporary folder, its record
// of the key included, even when no listing comes to find it stale.
TEST_F(CliList, NothingOfAnEndedChannelStaysBehind) {
  const std::string key = tandry_test::uniqueKey("clilist");
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 100000, 2);
  Cli sender({"send", "-q", key, image});
  Cli receiver({"recv", "-q", key, file("copy.iso")});
  ASSERT_EQ(receiver.wait(15000), 0) << receiver.err();
  ASSERT_EQ(sender.wait(15000), 0) << sender.err();
  const QStringList left =
      QDir(QString::fromStdString(tmp_.path()))
          .entryList(QDir::Files | QDir::Hidden | QDir::System);
  EXPECT_EQ(left.join(QLatin1Char(' ')).toStdString(), "copy.iso image.iso");
}

// The key is shown only as its record gives it back with the hash of the
// objects' names: a record of another key with the same letters, a part of
// the key (a write under way), or none at all (an older build's channel)
// shows the letters with a mark, never a false key.
TEST_F(CliList, ARecordThatIsNotTheKeysShowsTheLettersOnly) {
  if (!tandry_test::systemVAvailable()) GTEST_SKIP() << "no key files here";
  const std::string key = tandry_test::uniqueKey("clilist");
  Cli sender({"send", key, "-"}, true);
  ASSERT_FALSE(waitListed(key).isEmpty()) << sender.err();
  const std::string keyFile = tandry_test::segmentKeyFile(key);
  const struct {
    const char* what;
    std::string record;
  } cases[] = {
      {"another key of the same letters", key + "0"},
      {"a part of the key", key.substr(0, key.size() / 2)},
      {"no record", ""},
  };
  for (const auto& recorded : cases) {
    SCOPED_TRACE(recorded.what);
    std::ofstream(keyFile, std::ios::trunc) << recorded.record;
    const QJsonObject channel = withField(listed(), "letters", lettersOf(key));
    ASSERT_FALSE(channel.isEmpty());
    EXPECT_TRUE(channel.value(QStringLiteral("key")).isNull());
    Cli table({"list"});
    EXPECT_EQ(table.wait(5000), 0);
    EXPECT_NE(table.out().find(lettersOf(key) + "* "), std::string::npos)
        << table.out();
    EXPECT_NE(table.out().find("the key's letters"), std::string::npos);
  }
  sender.kill(SIGTERM);
  EXPECT_EQ(sender.wait(5000), 3);
}

// Both ends of a transfer killed leave the ring, the record, their locks
// and four key files: the list shows them as a leftover with the whole
// key, and `list --remove` removes every one of them and says so.
TEST_F(CliList, ALeftoverIsListedAndRemoved) {
  if (!tandry_test::systemVAvailable()) GTEST_SKIP() << "no leftovers here";
  const std::string key = tandry_test::uniqueKey("clilist") + ".iso";
  Cli sender({"send", "-q", "--ring", "1M", key, "/dev/zero"});
  ASSERT_FALSE(waitListed(key).isEmpty()) << sender.err();
  Cli receiver({"recv", "-q", key, file("copy.iso")});
  for (int look = 0; look < 200; ++look) {
    if (withKey(listed(), key).value(QStringLiteral("attached")).toInt() == 2)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const tandry_test::IpcObject ring =
      tandry_test::segmentObject(tandry_test::segmentKeyFile(key));
  const tandry_test::IpcObject lock =
      tandry_test::semaphoreObject(tandry_test::semaphoreKeyFile(key));
  ASSERT_TRUE(ring.exists && lock.exists);
  sender.kill(9);
  receiver.kill(9);
  EXPECT_EQ(sender.wait(5000), kKilled);
  EXPECT_EQ(receiver.wait(5000), kKilled);

  const QJsonObject leftover = withKey(listed(), key);
  ASSERT_FALSE(leftover.isEmpty()) << "the leftover is not listed";
  EXPECT_TRUE(leftover.value(QStringLiteral("leftover")).toBool());
  EXPECT_EQ(leftover.value(QStringLiteral("state")).toString(),
            QStringLiteral("leftover"));
  EXPECT_EQ(leftover.value(QStringLiteral("attached")).toInt(), 0);
  EXPECT_EQ(leftover.value(QStringLiteral("ring")).toDouble(), 1 << 20);
  Cli table({"list"});
  EXPECT_EQ(table.wait(5000), 0);
  EXPECT_NE(table.out().find("--remove KEY"), std::string::npos) << table.out();

  Cli remove({"list", "--remove", key});
  EXPECT_EQ(remove.wait(5000), 0) << remove.err();
  EXPECT_EQ(remove.out(), "removed " + key +
                              ": 2 segments (1.00MiB), 2 semaphores, 4 key "
                              "files\n");
  EXPECT_FALSE(tandry_test::segmentIdExists(ring.id));
  EXPECT_FALSE(tandry_test::semaphoreIdExists(lock.id));
  EXPECT_FALSE(tandry_test::fileExists(tandry_test::segmentKeyFile(key)));
  EXPECT_FALSE(tandry_test::fileExists(tandry_test::semaphoreKeyFile(key)));
  EXPECT_TRUE(withKey(listed(), key).isEmpty());

  Cli again({"list", "--remove", key});
  EXPECT_EQ(again.wait(5000), 2);
  EXPECT_NE(again.err().find("no leftover"), std::string::npos) << again.err();
}

// A live channel is never removed: the command says so and fails, and the
// transfer it was asked about still delivers every byte.
TEST_F(CliList, RemoveLeavesALiveChannelAlone) {
  const std::string key = tandry_test::uniqueKey("clilist");
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 2 << 20, 4);
  Cli sender({"send", "--ring", "1M", key, image});
  ASSERT_FALSE(waitListed(key).isEmpty()) << sender.err();
  Cli remove({"list", "--remove", key});
  EXPECT_EQ(remove.wait(5000), 2);
  EXPECT_NE(remove.err().find("live channel"), std::string::npos)
      << remove.err();
  EXPECT_EQ(remove.out(), "");
  Cli receiver({"recv", key, file("copy.iso")});
  ASSERT_EQ(receiver.wait(15000), 0) << receiver.err();
  ASSERT_EQ(sender.wait(15000), 0) << sender.err();
  EXPECT_TRUE(tandry_test::readFile(file("copy.iso")) ==
              tandry_test::readFile(image));
}

// What --remove takes, and the exit status of what it cannot do.
TEST_F(CliList, RemoveArguments) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      {{"list", "somekey"}, 1, "unexpected argument 'somekey'"},
      {{"list", "--remove"}, 1, "needs a KEY"},
      {{"list", "--remove", "--json", "k"}, 1, "exclude each other"},
      {{"list", "--remove", ""}, 1, "must not be empty"},
      {{"list", "--remove", std::string(300, 'k')}, 1, "letters"},
      {{"list", "--remove", tandry_test::uniqueKey("clilistnone")},
       2,
       "no leftover of this user"},
  };
  for (const auto& given : cases) {
    SCOPED_TRACE(given.args.back());
    Cli command(given.args);
    EXPECT_EQ(command.wait(5000), given.status);
    EXPECT_NE(command.err().find(given.error), std::string::npos)
        << command.err();
  }
}

// Each user sees only channels of its own: a sender of user nobody in the
// same folder is in nobody's list and not in this user's, and this user's
// sender is in this user's list and not in nobody's.
TEST_F(CliList, ShowsOnlyThisUsersChannels) {
  tandry_test::OtherUser other(tmp_.path(), {tandry_test::cliPath()});
  if (!other.reason().empty()) GTEST_SKIP() << other.reason();
  const std::string mine = tandry_test::uniqueKey("clilistmine");
  const std::string theirs = tandry_test::uniqueKey("clilisttheirs");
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
  EXPECT_FALSE(withKey(mineListed, mine).isEmpty());
  EXPECT_TRUE(withField(mineListed, "letters", lettersOf(theirs)).isEmpty());
  theirSender->kill(SIGTERM);
  EXPECT_EQ(theirSender->wait(5000), 3);
  mySender.kill(SIGTERM);
  EXPECT_EQ(mySender.wait(5000), 3);
}

// Another user's leftover is not this user's to see or remove, even for
// root, whom the system would let: `list --remove` refuses it and leaves
// every object in place, and its owner still finds and removes it.
TEST_F(CliList, AnotherUsersLeftoverIsNeverRemoved) {
  tandry_test::OtherUser other(tmp_.path(), {tandry_test::cliPath()});
  if (!other.reason().empty()) GTEST_SKIP() << other.reason();
  const std::string theirs = tandry_test::uniqueKey("clilisttheirs");
  auto asNobody = [&](const std::vector<std::string>& args) {
    return std::unique_ptr<tandry_test::Process>(
        new tandry_test::Process(other.program(), other.helperArgs(args)));
  };
  auto theirSender = asNobody(
      {"send", "-q", "--ring", "1M", "--timeout", "20", theirs, "/dev/zero"});
  int ringId = -1;
  for (int look = 0; look < 200 && ringId == -1; ++look) {
    const tandry_test::IpcObject ring =
        tandry_test::segmentObject(tandry_test::segmentKeyFile(theirs));
    if (ring.exists && ring.attached == 1) ringId = ring.id;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(ringId, -1) << "nobody's sender made no channel";
  // Past the record's setup, which follows the ring's.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  theirSender->kill(9);
  EXPECT_EQ(theirSender->wait(5000), kKilled);

  EXPECT_TRUE(withField(listed(), "letters", lettersOf(theirs)).isEmpty());
  Cli remove({"list", "--remove", theirs});
  EXPECT_EQ(remove.wait(5000), 2);
  EXPECT_NE(remove.err().find("another user"), std::string::npos)
      << remove.err();
  EXPECT_TRUE(tandry_test::segmentIdExists(ringId));
  EXPECT_TRUE(tandry_test::fileExists(tandry_test::segmentKeyFile(theirs)));

  auto theirList = asNobody({"list", "--json"});
  const std::string line = theirList->readLine(5000);
  EXPECT_EQ(theirList->wait(5000), 0);
  EXPECT_NE(line.find("\"key\":\"" + theirs + "\",\"leftover\":true"),
            std::string::npos)
      << line;
  auto theirRemove = asNobody({"list", "--remove", theirs});
  EXPECT_EQ(theirRemove->wait(5000), 0);
  EXPECT_FALSE(tandry_test::segmentIdExists(ringId));
}

}  // namespace
