// Setting a channel up against what else happens under its key: a second
// creator at the same moment, another channel whose key files name the same
// System V objects, objects planted where the key files will point, a ring
// that cannot be mapped, and a temporary directory that is not there.
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "channel.h"
#include "otheruser.h"
#include "sysvipc.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = whyNoPosixProcesses();
    if (!why.empty()) GTEST_SKIP() << why;
    key_ = uniqueKey("setup");
  }
  void TearDown() override {
    for (int id : planted_) removeSemaphore(id);
  }

  // The key files of `key` and of its control segment that exist in `dir`.
  static std::vector<std::string> keyFilesOf(const std::string& key,
                                             const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& k : {key, key + "_cmd"}) {
      for (const std::string& file : {segmentKeyFile(k), semaphoreKeyFile(k)}) {
        const std::string name =
            QFileInfo(QString::fromStdString(file)).fileName().toStdString();
        if (fileExists(dir + "/" + name)) found.push_back(name);
      }
    }
    return found;
  }

  PrivateTempDir tmp_;
  std::string key_;
  std::vector<int> planted_;
};

// Two senders on one key started together: one gets the channel, the other
// fails, and the winner's stream reaches its consumer whole every time. A
// loser that reached Qt's create would reset the lock under the winner, and
// its release would remove it.
TEST_F(SetupTest, OfTwoRacingCreatorsTheWinnersStreamIsIntact) {
  const std::string total = std::to_string(256 << 10);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string k = key_ + "_" + std::to_string(round);
    const std::string pattern = std::to_string(round + 1);
    // Both go on at one moment, well after both have started.
    const std::string at =
        std::to_string(QDateTime::currentMSecsSinceEpoch() + 150);
    const std::vector<std::string> sender = {
        "start-at", at,  "create", k,       "65536",      "write-random", total,
        "4096",     "1", pattern,  "flush", "drain-wait", "20000"};
    Process first(peerProgram(), sender);
    Process second(peerProgram(), sender);
    const std::string a = first.readLine();
    const std::string b = second.readLine();
    ASSERT_TRUE((a == "create=1" && b == "create=0") ||
                (a == "create=0" && b == "create=1"))
        << a << " / " << b;
    Process& winner = a == "create=1" ? first : second;
    Process& loser = a == "create=1" ? second : first;
    EXPECT_EQ(loser.wait(10000), 0);

    Process consumer(peerProgram(), {"open-wait", k, "10000", "read-random",
                                     total, "4096", "1", pattern, "-1"});
    EXPECT_EQ(consumer.readLine(), "open=1");
    const std::string read = consumer.waitForLine("read=", 20000);
    EXPECT_EQ(read.rfind("read=" + total + " bad=-1 ", 0), 0u) << read;
    EXPECT_EQ(consumer.wait(20000), 0);
    EXPECT_EQ(winner.waitForLine("write=", 20000).rfind("write=" + total, 0),
              0u);
    EXPECT_EQ(winner.wait(20000), 0);
    if (HasFailure()) break;
  }
}

#if !defined(_WIN32)
// Makes files in `dir` until one has an inode whose low 16 bits, the part
// that ftok keeps, are those of `like`; returns its path, or "" when none
// came within the bound.
std::string fileWithTheKeyOf(const std::string& like, const std::string& dir) {
  struct stat target {};
  if (::stat(like.c_str(), &target) != 0) return std::string();
  const std::string probe = dir + "/inode-probe";
  for (int i = 0; i < 4 * 65536; ++i) {
    const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return std::string();
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    if (st.st_ino != target.st_ino && st.st_dev == target.st_dev &&
        (st.st_ino & 0xffff) == (target.st_ino & 0xffff))
      return probe;
    ::unlink(probe.c_str());
  }
  return std::string();
}
#endif

// ftok keeps 16 bits of a key file's inode, so a new channel's lock key file
// can name the semaphore of a live channel. Qt's create would take that
// semaphore over, setting it free whoever holds it, and the new channel's
// release would remove it: the new Create fails instead, and the live
// channel keeps its lock.
TEST_F(SetupTest, CreateWhoseLockKeyIsALiveChannelsFailsAndLeavesItAlone) {
#if !defined(_WIN32)
  Channel live;
  ASSERT_EQ(live->Create(key_.c_str(), 4096), 1);
  const IpcObject lock = semaphoreObject(semaphoreKeyFile(key_));
  ASSERT_TRUE(lock.exists);

  const std::string other = uniqueKey("collide");
  const std::string found =
      fileWithTheKeyOf(semaphoreKeyFile(key_), tmp_.path());
  if (found.empty()) GTEST_SKIP() << "no file with a colliding inode came";
  ASSERT_EQ(::rename(found.c_str(), semaphoreKeyFile(other).c_str()), 0);
  ASSERT_EQ(semaphoreObject(semaphoreKeyFile(other)).id, lock.id)
      << "the collision was not made";

  {
    Channel colliding;
    EXPECT_EQ(colliding->Create(other.c_str(), 4096), 0);
  }
  const IpcObject after = semaphoreObject(semaphoreKeyFile(key_));
  EXPECT_EQ(after.id, lock.id) << "the live channel's lock was removed";
  EXPECT_EQ(after.value, 1);
  // The live channel still streams through its lock.
  Process consumer(peerProgram(), {"open", key_, "readbytes", "5", "1"});
  EXPECT_EQ(consumer.readLine(), "open=1");
  EXPECT_EQ(live->WriteBuf("hello", 5, 1), 5);
  EXPECT_EQ(consumer.readLine(), "readbytes=5 hello");
  EXPECT_EQ(consumer.wait(), 0);
#endif
}

// tmpfs hands out inodes in turn, so anybody can tell where the key files
// of the next channel made in the folder will point, and plant held
// semaphores there before they exist. The Create never waits on one: it
// takes further inodes until its key files name nothing, leaving the
// planted semaphores as they are, whoever planted them; and since it makes
// the lock itself, Qt never removes and remakes a checked key file at an
// inode that nobody checked. The planting
// happens in a tmpfs of the test's own, mounted where only the test's
// processes see it, so that no other process on the machine makes a file
// where the semaphores point.
struct PlantAhead {
  const char* name;
  bool asAnotherUser;
  // Inodes left out before the planted ones: 5 spares the setup lock's file
  // and the four key files, so that only files Qt made anew would meet a
  // planted semaphore.
  int skip;
  int created;  // the Create's result
};

void PrintTo(const PlantAhead& c, std::ostream* out) { *out << c.name; }

class PlantedAhead : public SetupTest,
                     public ::testing::WithParamInterface<PlantAhead> {};

#if !defined(_WIN32)
std::string shellWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += " '" + word + "'";
  return line;
}
#endif

TEST_P(PlantedAhead, CreateNeverWaitsOnThem) {
#if !defined(_WIN32)
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a private tmpfs";
  // Inside a chroot, whose root is no mount point, unshare cannot make the
  // new namespace's mounts private, and a tmpfs mounted without that would
  // show outside.
  if (Process("unshare", {"-m", "true"}).wait() != 0)
    GTEST_SKIP() << "cannot make a mount namespace of its own here";
  constexpr int kAhead = 64;
  const std::string dir = tmp_.path() + "/private";
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir)));
  const std::vector<std::string> plant = {"plant-semaphores-ahead",
                                          std::to_string(GetParam().skip),
                                          std::to_string(kAhead), "0666"};
  std::unique_ptr<OtherUser> other;
  std::vector<std::string> planter = {"env", "TMPDIR=" + dir, peerProgram()};
  planter.insert(planter.end(), plant.begin(), plant.end());
  if (GetParam().asAnotherUser) {
    other.reset(new OtherUser(tmp_.path(), {peerProgram()}));
    if (!other->reason().empty()) GTEST_SKIP() << other->reason();
    planter = other->helperArgsIn(dir, plant);
    planter.insert(planter.begin(), other->program());
  }
  const std::string script =
      "mount -t tmpfs -o size=4m,mode=1777 tandry-test '" + dir +
      "' || exit 90;" + shellWords(planter) +
      "; timeout 10 env 'TMPDIR=" + dir + "'" +
      shellWords({peerProgram(), "create", key_, "4096", "writebytes", "abc",
                  "0", "readbytes", "3", "0", "release"}) +
      "; echo exit=$?; ls -A '" + dir + "' | grep -E '^(qipc|tandry)_'; true";
  Process run("unshare", {"-m", "sh", "-c", script});
  const std::string line = run.readLine(15000);
  if (line == "<eof>" && run.wait() == 90)
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of its own";
  ASSERT_EQ(line.rfind("planted=", 0), 0u) << line;
  const auto space = line.find(" first=");
  ASSERT_NE(space, std::string::npos) << line;
  for (QString id : QString::fromStdString(line.substr(8, space - 8))
                        .split(QLatin1Char(','), Qt::SkipEmptyParts))
    planted_.push_back(id.toInt());
  EXPECT_EQ(planted_.size(), static_cast<std::size_t>(kAhead)) << line;

  EXPECT_EQ(run.readLine(15000),
            "create=" + std::to_string(GetParam().created));
  const std::string wrote = run.readLine();
  const std::string read = run.readLine();
  if (GetParam().created == 1) {
    EXPECT_EQ(wrote, "writebytes=3");
    EXPECT_EQ(read, "readbytes=3 abc");
  }
  EXPECT_EQ(run.readLine(), "release=0");
  EXPECT_EQ(run.readLine(), "exit=0") << "the Create waited";
  // No key file or lock file is left in the folder.
  EXPECT_EQ(run.readLine(), "<eof>");
  EXPECT_EQ(run.wait(), 0);
  for (int id : planted_) EXPECT_TRUE(semaphoreIdExists(id));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Setup, PlantedAhead,
    ::testing::Values(PlantAhead{"ByAnotherUser", true, 0, 1},
                      PlantAhead{"BySameUser", false, 0, 1},
                      // Beyond the key files: a Create that keeps
                      // the files it checked meets none of them.
                      PlantAhead{"BeyondTheKeyFiles", true, 5, 1}),
    [](const ::testing::TestParamInfo<PlantAhead>& p) {
      return std::string(p.param.name);
    });

// Qt makes the segment before it maps it. A ring that the process has no
// address space for is made and then not mapped; the failed Create leaves
// neither that segment nor a key file behind.
TEST_F(SetupTest, CreateWhoseRingCannotBeMappedLeavesNothing) {
  Process producer(peerProgram(),
                   {"limit-memory-extra", "256", "create", key_, "1200000000",
                    "create", key_ + "_s", "4096"});
  ASSERT_EQ(producer.readLine(), "limit=1");
  EXPECT_EQ(producer.readLine(), "create=0");
  // The same process can still make a channel that fits.
  EXPECT_EQ(producer.readLine(), "create=1");
  EXPECT_EQ(producer.wait(), 0);
  const IpcObject ring = segmentObject(segmentKeyFile(key_));
  EXPECT_FALSE(ring.exists) << describe(ring);
  EXPECT_EQ(keyFilesOf(key_, tmp_.path()), std::vector<std::string>{});
}

// Without a temporary directory that takes files Qt would put the key files
// in the root folder. Create and Open refuse, and make nothing anywhere.
struct UnusableTemp {
  const char* name;
  // Turns `path`, which does not exist, into the unusable directory.
  void (*make)(const std::string& path);
};

void PrintTo(const UnusableTemp& c, std::ostream* out) { *out << c.name; }

class UnusableTemporaryDirectory
    : public SetupTest,
      public ::testing::WithParamInterface<UnusableTemp> {};

TEST_P(UnusableTemporaryDirectory, CreateAndOpenRefuseAndMakeNothing) {
  const std::string temp = tmp_.path() + "/unusable";
  GetParam().make(temp);
  const bool existed = fileExists(temp);
  const QStringList rootBefore =
      QDir(QStringLiteral("/"))
          .entryList({QStringLiteral("qipc_*"), QStringLiteral("tandry_*")},
                     QDir::AllEntries | QDir::Hidden | QDir::System);
  // A channel of the key in the usable directory, so that an Open which
  // looked there would succeed.
  Channel channel;
  ASSERT_EQ(channel->Create(key_.c_str(), 4096), 1);

  Process other("env", {"TMPDIR=" + temp, peerProgram(), "create", key_, "4096",
                        "open", key_});
  EXPECT_EQ(other.readLine(), "create=0");
  EXPECT_EQ(other.readLine(), "open=0");
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(fileExists(temp), existed);
  const QStringList rootAfter =
      QDir(QStringLiteral("/"))
          .entryList({QStringLiteral("qipc_*"), QStringLiteral("tandry_*")},
                     QDir::AllEntries | QDir::Hidden | QDir::System);
  EXPECT_EQ(rootAfter, rootBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Setup, UnusableTemporaryDirectory,
    ::testing::Values(UnusableTemp{"Missing", [](const std::string&) {}},
                      UnusableTemp{"RegularFile",
                                   [](const std::string& path) {
                                     QFile file(QString::fromStdString(path));
                                     ASSERT_TRUE(
                                         file.open(QIODevice::WriteOnly));
                                   }}),
    [](const ::testing::TestParamInfo<UnusableTemp>& p) {
      return std::string(p.param.name);
    });

}  // namespace
}  // namespace tandry_test
