// The file side's system calls on a POSIX system.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/filecalls.h"
#include "platform/openretry.h"

namespace tool {

namespace {

// Whether standard input and output were open when the process started,
// looked at before main: once the first descriptor that Qt opens (its event
// dispatcher's) has taken the number of a closed one, "standard input"
// would read that instead, and fail with a reason that has nothing to do
// with it.
bool closedAtStart(int fd) {
  return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}
const bool g_inputClosedAtStart = closedAtStart(0);
const bool g_outputClosedAtStart = closedAtStart(1);

QString systemText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// A folder where every user may make files that only their owner may
// remove (/tmp): another user may have put something at FILE's name there
// beforehand. The kernel guards links in such a folder when it is
// writable by all, FIFOs and files (at its strictest setting) also when it
// is writable by a group.
bool othersMayPlantIn(const struct stat& folder, bool link) {
  const mode_t writers = link ? S_IWOTH : (S_IWOTH | S_IWGRP);
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & writers) != 0;
}

QString ownerText(uid_t uid) { return QStringLiteral("uid %1").arg(uid); }

}  // namespace

bool openStandardStream(QFile& file, bool output, QString* error) {
  if (output ? g_outputClosedAtStart : g_inputClosedAtStart) {
    *error = output ? QStringLiteral("standard output is closed")
                    : QStringLiteral("standard input is closed");
    return false;
  }
  const QIODevice::OpenMode mode =
      output ? QIODevice::WriteOnly : QIODevice::ReadOnly;
  if (file.open(output ? STDOUT_FILENO : STDIN_FILENO,
                mode | QIODevice::Unbuffered)) {
    return true;
  }
  *error = file.errorString();
  return false;
}

bool syncToDisc(QFile& file, QString* error) {
  if (::fsync(file.handle()) == 0 || errno == EINVAL || errno == EROFS) {
    return true;
  }
  *error = systemText(errno);
  return false;
}

bool resolveOutput(const QString& name, QString* target, QString* error) {
  QString path = name;
  for (int hop = 0; hop < 40; ++hop) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
      // Nothing there yet: the part is made and renamed to this name.
      *target = path;
      return true;
    }
    const QString folder = QFileInfo(path).absolutePath();
    struct stat dir {};
    const bool lookedAtFolder =
        ::stat(QFile::encodeName(folder).constData(), &dir) == 0;
    const bool othersOwn =
        lookedAtFolder && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid;
    const bool link = S_ISLNK(st.st_mode);
    if (othersOwn && othersMayPlantIn(dir, link) &&
        (link || S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode))) {
      const QString what = link ? QStringLiteral("a symbolic link")
                           : S_ISFIFO(st.st_mode) ? QStringLiteral("a FIFO")
                                                  : QStringLiteral("a file");
      *error = QStringLiteral(
                   "'%1' is %2 of another user (%3) in '%4', a sticky folder "
                   "that others may write to: it may have been put there to "
                   "catch what is written, so it is not %5")
                   .arg(path, what, ownerText(st.st_uid), folder,
                        link ? QStringLiteral("followed")
                             : QStringLiteral("written or replaced"));
      return false;
    }
    if (!link) {
      *target = path;
      return true;
    }
    const QString next = QFileInfo(path).symLinkTarget();
    if (next.isEmpty()) break;
    path = next;
  }
  *error = QStringLiteral("too many levels of symbolic links");
  return false;
}

bool mayReplace(const QString& target, QString* error) {
  const QString folder = QFileInfo(target).absolutePath();
  struct stat st {};
  struct stat dir {};
  if (::lstat(QFile::encodeName(target).constData(), &st) != 0 ||
      ::stat(QFile::encodeName(folder).constData(), &dir) != 0) {
    return true;  // the part's creation or the rename says what is wrong
  }
  const uid_t user = ::geteuid();
  if ((dir.st_mode & S_ISVTX) == 0 || user == 0 || st.st_uid == user ||
      dir.st_uid == user) {
    return true;
  }
  *error = QStringLiteral(
               "'%1' belongs to another user (%2) in '%3', a sticky folder "
               "where only a file's owner or the folder's may replace it: "
               "the stream could never take its place")
               .arg(target, ownerText(st.st_uid), folder);
  return false;
}

void takeOverPermissions(QFile& part, const QString& target) {
  struct stat st {};
  if (::stat(QFile::encodeName(target).constData(), &st) != 0) return;
  mode_t mode = st.st_mode & 0777;
  if (st.st_uid != ::geteuid()) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  ::fchmod(part.handle(), mode);
}

EarlierPart removeEarlierPart(const QString& partName, QString* reason) {
  const QByteArray path = QFile::encodeName(partName);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) {
    if (errno == ENOENT) return EarlierPart::Gone;
    // A folder that cannot be searched or a name that cannot be: the
    // part cannot be made either, and the reason is the system's.
    *reason = systemText(errno);
    return EarlierPart::Unreachable;
  }
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
      ::unlink(path.constData()) == 0) {
    return EarlierPart::Gone;
  }
  return EarlierPart::InTheWay;
}

FifoOpen openFifoInPlace(QFile& file, const QString& name,
                         bool* waitedForReader, QString* error,
                         const std::function<bool()>& stopped) {
  const QByteArray native = QFile::encodeName(name);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return FifoOpen::NotAFifo;
  }
  const int fd = openFifoWhenRead(native, stopped);
  if (fd < 0) {
    *waitedForReader = errno == ECANCELED;
    *error = systemText(errno);
    return FifoOpen::Failed;
  }
  if (file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                QFileDevice::AutoCloseHandle)) {
    return FifoOpen::Opened;
  }
  ::close(fd);
  *error = file.errorString();
  return FifoOpen::Failed;
}

void failWritesPastSizeLimit() { signal(SIGXFSZ, SIG_IGN); }

bool renameOver(const QString& part, const QString& target, QString* error) {
  const QByteArray from = QFile::encodeName(part);
  const QByteArray to = QFile::encodeName(target);
  if (::rename(from.constData(), to.constData()) != 0) {
    *error = QStringLiteral("cannot rename '%1' to '%2': %3")
                 .arg(part, target, systemText(errno));
    return false;
  }
  // The rename itself lasts only once the folder is synced.
  const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

bool openRegularToRead(QFile& file, const QString& name, QString* error) {
  // O_NONBLOCK: a FIFO's open returns at once instead of waiting for a
  // writer, so that fstat can tell what it is.
  const int fd = ::open(QFile::encodeName(name).constData(),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = systemText(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = errno;
    ::close(fd);
    *error =
        S_ISFIFO(st.st_mode)   ? QStringLiteral("it is a FIFO, not a file")
        : S_ISDIR(st.st_mode)  ? QStringLiteral("it is a folder, not a file")
        : S_ISSOCK(st.st_mode) ? QStringLiteral("it is a socket, not a file")
        : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)
            ? QStringLiteral("it is a device, not a file")
        : st.st_mode == 0 ? systemText(why)
                          : QStringLiteral("it is not a regular file");
    return false;
  }
  if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    return true;
  }
  ::close(fd);
  *error = file.errorString();
  return false;
}

bool lockedByAnotherProcess(const QString& name) {
  if (name == QLatin1String("-")) return false;
  const QByteArray path = QFile::encodeName(name);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return false;
  const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool locked =
      ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

void lockSharedWhileReading(QFile& file) {
  struct stat st {};
  const int fd = file.handle();
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
    ::flock(fd, LOCK_SH | LOCK_NB);
}

}  // namespace tool
