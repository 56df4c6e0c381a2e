// The setup lock is an flock on a file beside the key's key files, named
// "tandry_setup_" and the letters and hash that Qt gives the key. The file
// lives only while somebody holds it: its holder removes it before letting
// go, and a process that was waiting for a removed file tries again with
// the file now at the name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "keyobjects.h"
#include "ownfile_posix.h"
#include "setuplock.h"
#include "systemcalls.h"

namespace tandry {

namespace {

const SystemCalls& sys() { return systemCalls(); }

// Setup takes milliseconds; a holder that keeps the lock this long is stuck,
// and waiting on longer would hang the caller.
constexpr int kWaitMs = 10000;
// A holder is usually done within a few tens of microseconds (a consumer
// that found the ring waits here while its producer makes the control
// record), so the retries start short and grow to a millisecond, each by a
// quarter: the lock is then taken at most a quarter of the time waited
// after its holder let go, where a doubling would lose up to as much again.
constexpr unsigned long kFirstRetryUs = 10;
constexpr unsigned long kLongestRetryUs = 1000;
// For about as long as a holder usually keeps the lock, the retries only
// give up the processor: a sleep, however short, wakes tens of
// microseconds late, and a peer that is letting go of its channel holds the
// lock for about a tenth of a millisecond.
constexpr std::int64_t kYieldingNs = 200 * 1000;

constexpr int kRefused = -1;
constexpr int kRemovedMeanwhile = -2;

// Opens the lock file without following a link, and keeps it only when it
// is a regular file of this user with no other name: another user's file
// there could be held by that user for ever. A file that its holder removed
// between this open and the look at it is no refusal: the caller opens the
// name again.
int openLockFile(const QByteArray& path) {
  const OwnFile file = openOwnFile(path.constData(), O_RDWR | O_CREAT);
  if (file.fd >= 0) return file.fd;
  if (file.looked && file.st.st_nlink == 0) return kRemovedMeanwhile;
  // No descriptor, no inode, no permission, or not this user's file.
  noteSetupError(errno);
  return kRefused;
}

// True when `fd` is still the file at `path`: a holder that let go removed
// the file this process waited on, and another may hold the new one.
bool stillAtPath(int fd, const QByteArray& path) {
  struct stat held {};
  struct stat named {};
  return sys().fstat(fd, &held) == 0 &&
         sys().lstat(path.constData(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

SetupLock::SetupLock(const QSharedMemory& ring) {
  const QString file = setupLockFile(ring);
  if (file.isEmpty()) return;
  path_ = QFile::encodeName(file);
  QDeadlineTimer deadline(kWaitMs);
  for (;;) {
    const int fd = openLockFile(path_);
    if (fd == kRemovedMeanwhile && !deadline.hasExpired()) continue;
    if (fd < 0) {
      if (fd == kRemovedMeanwhile) noteSetupError(EBUSY);
      return;
    }
    bool locked = false;
    const QDeadlineTimer yieldTime{std::chrono::nanoseconds(kYieldingNs)};
    for (unsigned long retryUs = kFirstRetryUs;;) {
      if (sys().flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        noteSetupError(errno);
        break;
      }
      if (deadline.hasExpired()) {
        noteSetupError(EBUSY);  // a holder that keeps it past the bound
        break;
      }
      if (!yieldTime.hasExpired()) {
        QThread::yieldCurrentThread();
        continue;
      }
      QThread::usleep(retryUs);
      retryUs = std::min(retryUs + retryUs / 4, kLongestRetryUs);
    }
    if (locked && stillAtPath(fd, path_)) {
      fd_ = fd;
      held_ = true;
      return;
    }
    sys().close(fd);
    if (!locked) return;
    if (deadline.hasExpired()) {
      noteSetupError(EBUSY);
      return;
    }
  }
}

SetupLock::~SetupLock() {
  if (!held_) return;
  // Removed while held, so that no other process can hold this file and a
  // new one at once.
  sys().unlink(path_.constData());
  sys().close(fd_);
}

}  // namespace tandry
