// The key backend's and the setup lock's system calls fail one at a time,
// through the table that the library makes them through: each failure that
// otherwise only another user, root or an exhausted system could cause.
// A Create or Open that meets one gives up, reports as it reports any
// failure, and leaves nothing under the key: with the real calls back, the
// next attempt on the same key goes through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "keyobjects.h"
#include "logreports.h"
#include "logseam.h"
#include "systemcalls.h"
#include "tandryfileimp.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

using tandry::SystemCalls;

// Replacements that fail as the system would. The lookups of existing
// objects (no IPC_CREAT) keep their real answers where only a creation is
// to fail.
// Every open of the key backend and the setup lock; the log, whose open
// goes through the same table, still takes the report of the failure.
int refuseOpen(const char* path, int flags, mode_t mode) {
  const std::string name(path);
  const std::string log = ".log";
  if (name.size() > log.size() &&
      name.compare(name.size() - log.size(), log.size(), log) == 0)
    return tandry::realSystemCalls().open(path, flags, mode);
  errno = EACCES;
  return -1;
}
int refuseKeyFileOpen(const char* path, int flags, mode_t mode) {
  // Key files are made exclusively; the setup lock's file is not.
  if ((flags & O_EXCL) != 0) return refuseOpen(path, flags, mode);
  return tandry::realSystemCalls().open(path, flags, mode);
}
// Only the control segment's key files ("...cmd<hash>"), made once the
// ring's are in place with the lock that the ring's claim made.
int refuseControlKeyFileOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_EXCL) != 0 && std::strstr(path, "cmd") != nullptr)
    return refuseOpen(path, flags, mode);
  return tandry::realSystemCalls().open(path, flags, mode);
}
int refuseFlock(int, int) {
  errno = ENOLCK;
  return -1;
}
int refuseShmget(key_t, std::size_t, int) {
  errno = ENOMEM;
  return -1;
}
void* refuseShmat(int, const void*, int) {
  errno = ENOMEM;
  return reinterpret_cast<void*>(-1);
}
int refuseSemaphoreCreation(key_t key, int count, int flags) {
  if ((flags & IPC_CREAT) == 0)
    return tandry::realSystemCalls().semget(key, count, flags);
  errno = ENOSPC;
  return -1;
}
int refuseSetValue(int id, int number, int command,
                   tandry::SemaphoreArgument argument) {
  if (command != SETVAL)
    return tandry::realSystemCalls().semctl(id, number, command, argument);
  errno = ERANGE;
  return -1;
}

enum class Step { Create, Open };

struct CallCase {
  const char* name;
  Step step;
  void (*fail)(SystemCalls& calls);
  std::vector<std::string> reports;
  // The system's reason that SegmentError (Create) or OpenError (Open)
  // hands on: the failed call's errno, not what the undoing after it left.
  std::uint32_t error;
  // The setup lock's file stays when it could be opened but not locked:
  // removing a file that this process does not hold could let two holders
  // in at once. It is this user's, names nothing, and its next holder
  // removes it.
  bool leavesSetupFile = false;
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class FailingSystemCall : public LogSeamTest,
                          public ::testing::WithParamInterface<CallCase> {
 protected:
  void TearDown() override {
    tandry::systemCalls() = tandry::realSystemCalls();
    LogSeamTest::TearDown();
  }

  // The key's files in the private temporary directory, the log aside.
  std::vector<std::string> keyFiles() const {
    const QDir folder(QString::fromStdString(tmp.path()));
    std::vector<std::string> names;
    for (const QString& name : folder.entryList(
             {QStringLiteral("qipc_*"), QStringLiteral("tandry_*")},
             QDir::Files | QDir::System))
      names.push_back(name.toStdString());
    return names;
  }

  const std::string key_ = uniqueKey("syscalls");
};

TEST_P(FailingSystemCall, GivesUpAndLeavesTheKeyAsItWas) {
  const CallCase& c = GetParam();
  TandryFileImp producer;
  if (c.step == Step::Open) {
    ASSERT_EQ(producer.Create(key_.c_str(), 64), 1);
    ASSERT_EQ(producer.WriteBuf("held", 4, 0), 4);
  }
  std::vector<std::string> expected = keyFiles();
  if (c.leavesSetupFile) {
    const QString file = tandry::siblingName(
        tandry::segmentKeyFileOf(QString::fromStdString(key_)),
        "tandry_setup_");
    expected.push_back(QFileInfo(file).fileName().toStdString());
    std::sort(expected.begin(), expected.end());
  }

  TandryFileImp attempt;
  c.fail(tandry::systemCalls());
  const int result = c.step == Step::Create ? attempt.Create(key_.c_str(), 64)
                                            : attempt.Open(key_.c_str());
  tandry::systemCalls() = tandry::realSystemCalls();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(reportNames(firstLog()), c.reports);
  EXPECT_EQ(
      c.step == Step::Create ? attempt.SegmentError() : attempt.OpenError(),
      c.error);
  EXPECT_FALSE(attempt.IsHoldingChannel());
  EXPECT_EQ(keyFiles(), expected) << "a key file or the setup lock's stayed";
  if (c.step == Step::Open) {
    EXPECT_EQ(producer.RingAttachCount(), 1);
  }

  // Nothing that the attempt left in place stands in the way of the next.
  TandryFileImp next;
  if (c.step == Step::Create) {
    ASSERT_EQ(next.Create(key_.c_str(), 64), 1);
  } else {
    ASSERT_EQ(next.Open(key_.c_str()), 1);
    char out[4] = {};
    EXPECT_EQ(next.ReadBuf(out, 4, 0), 4);
    EXPECT_EQ(std::string(out, 4), "held");
  }
}

const Names kCreateReport{"TandryFileImp::Create"};

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingSystemCall,
    ::testing::Values(
        // The setup lock's file cannot be opened or locked.
        CallCase{"CreateOpen", Step::Create,
                 [](SystemCalls& s) { s.open = refuseOpen; }, kCreateReport,
                 EACCES},
        CallCase{"CreateFlock", Step::Create,
                 [](SystemCalls& s) { s.flock = refuseFlock; }, kCreateReport,
                 ENOLCK, true},
        // A key file cannot be made.
        CallCase{"CreateKeyFileOpen", Step::Create,
                 [](SystemCalls& s) { s.open = refuseKeyFileOpen; },
                 kCreateReport, EACCES},
        // The ring's claim is undone too: its lock, and with it its files.
        CallCase{"CreateControlKeyFileOpen", Step::Create,
                 [](SystemCalls& s) { s.open = refuseControlKeyFileOpen; },
                 kCreateReport, EACCES},
        // The look at the object behind a key file fails: not trusted.
        CallCase{"CreateShmget", Step::Create,
                 [](SystemCalls& s) { s.shmget = refuseShmget; }, kCreateReport,
                 ENOMEM},
        // The lock that the claim makes cannot be made, or not set free.
        CallCase{"CreateSemget", Step::Create,
                 [](SystemCalls& s) { s.semget = refuseSemaphoreCreation; },
                 kCreateReport, ENOSPC},
        CallCase{"CreateSemctl", Step::Create,
                 [](SystemCalls& s) { s.semctl = refuseSetValue; },
                 kCreateReport, ERANGE},
        // A consumer's look that takes no lock finds no segment it can map,
        // or cannot have the setup lock: no report, and OpenError tells the
        // consumer that it could not look, so that it does not poll on.
        CallCase{"OpenShmat", Step::Open,
                 [](SystemCalls& s) { s.shmat = refuseShmat; }, Names{},
                 ENOMEM},
        CallCase{"OpenShmget", Step::Open,
                 [](SystemCalls& s) { s.shmget = refuseShmget; }, Names{},
                 ENOMEM},
        CallCase{"OpenFlock", Step::Open,
                 [](SystemCalls& s) { s.flock = refuseFlock; }, Names{}, ENOLCK,
                 true},
        CallCase{"OpenOpen", Step::Open,
                 [](SystemCalls& s) { s.open = refuseOpen; }, Names{}, EACCES}),
    [](const ::testing::TestParamInfo<CallCase>& p) {
      return std::string(p.param.name);
    });

// ftok keeps 16 bits of a key file's inode, so a new key file can name the
// System V object of another channel or of a process that died: a suite
// that makes tens of thousands of files on tmpfs meets that now and then.
// Here the object is planted at the key of the first file of one kind that
// a Create makes, at the moment it is made; the Create must take another
// inode and leave the planted object alone, or remove it where it is a
// segment that a killed channel left.
struct Collision {
  const char* name;
  const char* prefix;  // the key file's kind
  bool control;        // the control record's file, or the ring's
  // Planted by a process that has ended, as a killed channel leaves its
  // segment: nobody can use it, and the Create removes it. Else planted
  // by this process, which may still attach: the Create steps around it.
  bool creatorEnded = false;
};

void PrintTo(const Collision& c, std::ostream* out) { *out << c.name; }

// A segment's key file, or else a lock's.
bool forSegment(const Collision& c) {
  return std::strstr(c.prefix, "shared") != nullptr;
}

struct Planted {
  Collision target{};
  int id = -1;
};
Planted planted;

int plantAtFirstKeyFile(const char* path, int flags, mode_t mode) {
  const int fd = tandry::realSystemCalls().open(path, flags, mode);
  const bool control = std::strstr(path, "cmd") != nullptr;
  if (fd < 0 || (flags & O_EXCL) == 0 || planted.id != -1 ||
      std::strstr(path, planted.target.prefix) == nullptr ||
      control != planted.target.control)
    return fd;
  const key_t key = ::ftok(path, 'Q');
  if (planted.target.creatorEnded) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::shmget(key, 64, IPC_CREAT | IPC_EXCL | 0600) < 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    planted.id = ::shmget(key, 0, 0);
    return fd;
  }
  planted.id = forSegment(planted.target)
                   ? ::shmget(key, 64, IPC_CREAT | IPC_EXCL | 0600)
                   : ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  return fd;
}

class CollidingKeyFile : public LogSeamTest,
                         public ::testing::WithParamInterface<Collision> {
 protected:
  void TearDown() override {
    tandry::systemCalls() = tandry::realSystemCalls();
    if (planted.id != -1) {
      if (forSegment(planted.target))
        ::shmctl(planted.id, IPC_RMID, nullptr);
      else
        ::semctl(planted.id, 0, IPC_RMID);
    }
    planted = Planted{};
    LogSeamTest::TearDown();
  }

  bool plantedStillThere() const {
    if (forSegment(planted.target)) {
      struct shmid_ds ds {};
      return ::shmctl(planted.id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 0;
    }
    struct semid_ds ds {};
    tandry::SemaphoreArgument arg;
    arg.buf = &ds;
    return ::semctl(planted.id, 0, IPC_STAT, arg) == 0;
  }

  const std::string key_ = uniqueKey("collide");
};

TEST_P(CollidingKeyFile, StepsAroundTheObjectOrRemovesALeftover) {
  planted.target = GetParam();
  {
    TandryFileImp producer;
    tandry::systemCalls().open = plantAtFirstKeyFile;
    const int made = producer.Create(key_.c_str(), 64);
    tandry::systemCalls() = tandry::realSystemCalls();
    ASSERT_NE(planted.id, -1) << "no key file of that kind was made";
    ASSERT_EQ(made, 1);
    EXPECT_EQ(plantedStillThere(), !planted.target.creatorEnded);

    TandryFileImp consumer;
    ASSERT_EQ(consumer.Open(key_.c_str()), 1);
    ASSERT_EQ(producer.WriteBuf("ring", 4, 0), 4);
    char out[4] = {};
    EXPECT_EQ(consumer.ReadBuf(out, 4, 0), 4);
    EXPECT_EQ(std::string(out, 4), "ring");
    EXPECT_EQ(producer.RingAttachCount(), 2);
  }
  // The channel's own objects went with it; the planted one stays.
  EXPECT_EQ(plantedStillThere(), !planted.target.creatorEnded);
  EXPECT_TRUE(reportNames(firstLog()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    KeyFiles, CollidingKeyFile,
    ::testing::Values(
        Collision{"RingSegment", "qipc_sharedmemory_", false},
        Collision{"RingLock", "qipc_systemsem_", false},
        Collision{"ControlSegment", "qipc_sharedmemory_", true},
        Collision{"ControlLock", "qipc_systemsem_", true},
        Collision{"LeftoverRing", "qipc_sharedmemory_", false, true},
        Collision{"LeftoverControl", "qipc_sharedmemory_", true, true}),
    [](const ::testing::TestParamInfo<Collision>& p) {
      return std::string(p.param.name);
    });

}  // namespace
}  // namespace tandry_test
