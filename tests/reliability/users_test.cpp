// Other users. Both ends of a channel run as one user; a process of another
// user (nobody, run through setpriv while the suite runs as root) must get
// nothing from the channel, and objects that it plants under a channel's
// key beforehand must never carry a stream.
#include <gtest/gtest.h>
#include <tandry_host.h>

#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "channel.h"
#include "otheruser.h"
#include "rawrecord.h"
#include "sysvipc.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

class OtherUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    other_.reset(new OtherUser(tmp_.path(), {peerProgram()}));
    if (!other_->reason().empty()) GTEST_SKIP() << other_->reason();
    key_ = uniqueKey("users");
  }
  void TearDown() override {
    for (int id : plantedSegments_) removeSegment(id);
    for (int id : plantedSemaphores_) removeSemaphore(id);
  }

  // Runs the helper as nobody and returns its output lines.
  std::vector<std::string> asNobody(const std::vector<std::string>& ops) {
    Process process(other_->program(), other_->helperArgs(ops));
    std::vector<std::string> lines;
    for (std::string line = process.readLine(); line != "<eof>";
         line = process.readLine()) {
      if (line == "<timeout>") {
        ADD_FAILURE() << "the process of user nobody did not finish";
        break;
      }
      lines.push_back(line);
    }
    process.wait(5000);
    return lines;
  }

  PrivateTempDir tmp_;
  std::unique_ptr<OtherUser> other_;
  std::string key_;
  std::vector<int> plantedSegments_;
  std::vector<int> plantedSemaphores_;
};

bool sameRecord(const CmdBlock& a, const CmdBlock& b) {
  return describe(a) == describe(b);
}

// The channel's two segments and its lock are open to their owner only, so
// neither the library nor a raw shmat or semop of another user reaches
// them; the library refuses the key before asking. The record and the bytes
// held are the same afterwards, and the owner still reads them.
TEST_F(OtherUserTest, CannotOpenReadWriteOrStopAnotherUsersChannel) {
  Channel producer;
  ASSERT_EQ(producer->Create(key_.c_str(), 4096), 1);
  ASSERT_EQ(producer->WriteBuf("hello", 5, 0), 5);
  CmdBlock before;
  ASSERT_TRUE(readRecord(key_, before));

  for (const std::string& k : {key_, key_ + "_cmd"}) {
    const IpcObject segment = segmentObject(segmentKeyFile(k));
    const IpcObject lock = semaphoreObject(semaphoreKeyFile(k));
    std::cout << "segment " << k << ": " << describe(segment) << "\n"
              << "lock    " << k << ": " << describe(lock) << std::endl;
    EXPECT_EQ(segment.mode, 0600u) << describe(segment);
    EXPECT_EQ(lock.mode, 0600u) << describe(lock);
  }

  const std::vector<std::string> raw =
      asNobody({"raw-attach", key_, "raw-attach", key_ + "_cmd"});
  EXPECT_EQ(
      raw, (std::vector<std::string>{"raw-attach=segment:EACCES lock:EACCES",
                                     "raw-attach=segment:EACCES lock:EACCES"}));
  const std::vector<std::string> lib =
      asNobody({"open", key_, "readbytes", "5", "0", "writebytes", "xyz", "0",
                "stop", "data", "create", key_, "4096"});
  EXPECT_EQ(lib,
            (std::vector<std::string>{"open=0", "readbytes=0 ", "writebytes=0",
                                      "stop=0", "data=0", "create=0"}));

  CmdBlock after;
  ASSERT_TRUE(readRecord(key_, after));
  EXPECT_TRUE(sameRecord(before, after)) << describe(after);
  Process consumer(peerProgram(), {"open", key_, "readbytes", "5", "0"});
  EXPECT_EQ(consumer.readLine(), "open=1");
  EXPECT_EQ(consumer.readLine().substr(0, 11), "readbytes=5");
  EXPECT_EQ(consumer.wait(), 0);
}

struct PlantCase {
  const char* name;
  // What nobody plants under the key, with mode 0666 so that any user could
  // use it, as helper operations.
  std::vector<std::string> (*plant)(const std::string& key);
  // The planter stays alive: its segments stay attached, its lock held.
  bool planterStays;
};

void PrintTo(const PlantCase& c, std::ostream* out) { *out << c.name; }

class PlantedObjects : public OtherUserTest,
                       public ::testing::WithParamInterface<PlantCase> {};

// Whatever nobody planted, the root user's Create and Open under that key
// return 0 promptly (a held planted lock would otherwise make them wait for
// ever), and a consumer never reads the planted record's bytes.
TEST_P(PlantedObjects, CreateAndOpenRefuseThemWithoutWaiting) {
  std::vector<std::string> ops = GetParam().plant(key_);
  if (GetParam().planterStays) ops.push_back("hold");
  Process planter(other_->program(), other_->helperArgs(ops));
  const std::size_t plants =
      (ops.size() - (GetParam().planterStays ? 1 : 0)) / 4;
  for (std::size_t i = 0; i < plants; ++i) {
    const std::string line = planter.readLine();
    ASSERT_EQ(line.rfind("planted=", 0), 0u) << line;
    const int id = std::stoi(line.substr(8));
    ASSERT_GE(id, 0) << line;
    if (ops[i * 4] == "plant-segment")
      plantedSegments_.push_back(id);
    else
      plantedSemaphores_.push_back(id);
  }
  if (GetParam().planterStays) {
    ASSERT_EQ(planter.readLine(), "hold");
  }

  Process consumer(peerProgram(), {"open", key_, "readbytes", "16", "0"});
  EXPECT_EQ(consumer.readLine(5000), "open=0");
  EXPECT_EQ(consumer.readLine(5000), "readbytes=0 ");
  EXPECT_EQ(consumer.wait(5000), 0);
  Process producer(peerProgram(), {"create", key_, "4096"});
  EXPECT_EQ(producer.readLine(5000), "create=0");
  EXPECT_EQ(producer.wait(5000), 0);

  // The planted objects are still there: refusing them removed nothing.
  for (int id : plantedSegments_) EXPECT_TRUE(segmentIdExists(id));
  for (int id : plantedSemaphores_) EXPECT_TRUE(semaphoreIdExists(id));
  planter.closeInput();
  EXPECT_EQ(planter.wait(5000), 0);
}

std::vector<std::string> bothSegments(const std::string& key) {
  return {"plant-segment", key,          "64", "0666",
          "plant-segment", key + "_cmd", "40", "0666"};
}
std::vector<std::string> freeLock(const std::string& key) {
  return {"plant-semaphore", key, "0666", "0"};
}
std::vector<std::string> heldLock(const std::string& key) {
  return {"plant-semaphore", key, "0666", "1"};
}
std::vector<std::string> segmentsAndHeldLock(const std::string& key) {
  std::vector<std::string> ops = bothSegments(key);
  const std::vector<std::string> lock = heldLock(key);
  ops.insert(ops.end(), lock.begin(), lock.end());
  return ops;
}

INSTANTIATE_TEST_SUITE_P(
    Users, PlantedObjects,
    ::testing::Values(PlantCase{"SegmentsLeftBehind", bothSegments, false},
                      PlantCase{"SegmentsStillAttached", bothSegments, true},
                      PlantCase{"FreeLock", freeLock, false},
                      PlantCase{"LockHeldByPlanter", heldLock, true},
                      PlantCase{"SegmentsAndHeldLock", segmentsAndHeldLock,
                                true}),
    [](const ::testing::TestParamInfo<PlantCase>& param) {
      return std::string(param.param.name);
    });

// Names that only a hand-over of this user's puts a lock aside under,
// planted by nobody with a semaphore of nobody's at the file's key and a
// segment id that names nothing: the sweeps of the root user's Create,
// release and listing read the folder for them, and leave the file and the
// semaphore alone.
TEST_F(OtherUserTest, LocksPutAsideUnderAKeyByAnotherUserAreLeftAlone) {
  const std::string planted = key_ + "planted";
  Process planter(
      other_->program(),
      other_->helperArgs({"plant-semaphore", planted, "0600", "0"}));
  const std::string line = planter.readLine();
  ASSERT_EQ(line.rfind("planted=", 0), 0u) << line;
  const int id = std::stoi(line.substr(8));
  ASSERT_GE(id, 0) << line;
  plantedSemaphores_.push_back(id);
  EXPECT_EQ(planter.wait(5000), 0);

  const std::string lockFile = semaphoreKeyFile(key_);
  const std::string hash = lockFile.substr(lockFile.size() - 40);
  const std::string aside = tmp_.path() + "/tandry_passed_2147483647_" +
                            std::to_string(id) + "_" + hash;
  const std::string mark = tmp_.path() + "/tandry_passed_" + hash;
  Process move(other_->program(),
               other_->commandArgs({"mv", semaphoreKeyFile(planted), aside}));
  EXPECT_EQ(move.wait(5000), 0);
  Process touch(other_->program(), other_->commandArgs({"touch", mark}));
  EXPECT_EQ(touch.wait(5000), 0);
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(aside)));

  {
    Channel channel;
    EXPECT_EQ(channel->Create(key_.c_str(), 4096), 1);
    EXPECT_EQ(TandryListChannels(
                  [](void*, const TandryChannelInfo*) { return 1; }, nullptr),
              1);
  }
  TandryRemoved removed;
  std::memset(&removed, 0, sizeof removed);
  removed.size = sizeof removed;
  EXPECT_EQ(TandryRemoveLeftover(key_.c_str(), &removed),
            TANDRY_REMOVE_NOT_FOUND);
  EXPECT_EQ(removed.semaphores, 0);
  EXPECT_TRUE(semaphoreIdExists(id));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(aside)));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(mark)));
}

}  // namespace
}  // namespace tandry_test
