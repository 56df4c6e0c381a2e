#include "filestreams.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "defaults.h"
#include "hashthread.h"
#include "inputreader.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define fileno _fileno
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "openretry.h"
#endif

namespace tool {

namespace {

#if !defined(_WIN32)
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
#endif

// The C runtime on Windows opens the standard streams in text mode, which
// would turn every line feed of an image into CR LF and stop at a ^Z.
void useBinaryMode(FILE* stream) {
#if defined(_WIN32)
  _setmode(fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

// The system's own words for the error of the call that just failed, such
// as "Broken pipe" for standard output whose reader has gone; Qt's text for
// a file opened on a descriptor can be "Unknown error".
QString failedCallText(const QFile& file, int savedErrno) {
  if (savedErrno != 0) return QString::fromLocal8Bit(std::strerror(savedErrno));
  return file.errorString();
}

// Syncs what was written to the disc. A FIFO or a terminal cannot be
// synced and need not be.
bool syncToDisc(QFile& file, QString* error) {
#if defined(_WIN32)
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;  // NUL, a console
  if (_commit(file.handle()) == 0) return true;
  *error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
#else
  if (::fsync(file.handle()) == 0 || errno == EINVAL || errno == EROFS) {
    return true;
  }
  *error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
#endif
}

// Writes the chunk in pieces of at most kFileWriteBytes (defaults.h).
// errno is that of the write that failed. `written` grows by what each
// call put into the file, a short one included (a full disc, `ulimit -f`).
bool writeChunk(QFile& file, const Chunk& chunk, FileSide& side) {
  for (int done = 0; done < chunk.length;) {
    const int piece =
        int(std::min<std::int64_t>(chunk.length - done, kFileWriteBytes));
    errno = 0;
    side.writing = piece;
    const qint64 put = file.write(chunk.bytes.data() + done, piece);
    const int saved = errno;
    if (put > 0) side.written += put;
    side.writing = 0;
    errno = saved;
    if (put != piece) return false;
    done += piece;
  }
  return true;
}

void writeLoop(const std::shared_ptr<FileSide>& side) {
  std::unique_ptr<HashThread> hash;
  if (side->hashing) hash.reset(new HashThread);
  for (;;) {
    Chunk* chunk = side->queue.takeFilled(-1);
    if (chunk == nullptr) break;
    const bool last = chunk->last;
    // Hashed while it is written; the chunk goes back once both are done.
    if (hash && chunk->length > 0) {
      chunk->hashTicket =
          hash->add(chunk->bytes.data(), std::size_t(chunk->length));
    }
    if (!writeChunk(side->file, *chunk, *side)) {
      side->error = failedCallText(side->file, errno);
      side->failed = true;
      side->queue.cancel();
      break;
    }
    if (hash) hash->waitFor(chunk->hashTicket);
    side->queue.putEmpty(chunk);
    if (last) {
      if (hash) side->digest = hash->finish();
      errno = 0;
      if (!side->file.flush()) {
        side->error = failedCallText(side->file, errno);
        side->failed = true;
      } else if (side->syncAtEnd && !syncToDisc(side->file, &side->error)) {
        side->failed = true;
      }
      side->file.close();
      break;
    }
  }
  side->markFinished();
}

}  // namespace

void FileSide::markFinished() {
  {
    std::lock_guard<std::mutex> guard(finishMutex_);
    finished = true;
  }
  finishedChanged_.notify_all();
}

bool FileSide::waitFinished(int timeoutMs) {
  std::unique_lock<std::mutex> lock(finishMutex_);
  return finishedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return finished.load(); });
}

std::shared_ptr<FileSide> makeFileSide(int chunkBytes, bool withHash,
                                       QString* error) {
  try {
    return std::make_shared<FileSide>(chunkBytes, withHash);
  } catch (const std::bad_alloc&) {
    *error = QStringLiteral(
                 "not enough memory for two chunks of %1 bytes each; give a "
                 "smaller --chunk")
                 .arg(chunkBytes);
    return nullptr;
  }
}

bool openInput(QFile& file, const QString& name, QString* error) {
  if (name == QLatin1String("-")) {
#if !defined(_WIN32)
    if (g_inputClosedAtStart) {
      *error = QStringLiteral("standard input is closed");
      return false;
    }
#endif
    useBinaryMode(stdin);
    if (file.open(fileno(stdin), QIODevice::ReadOnly | QIODevice::Unbuffered)) {
      return true;
    }
    *error = file.errorString();
    return false;
  }
  const QFileInfo info(name);
  if (!info.exists()) {
    *error = QStringLiteral("no such file");
    return false;
  }
  if (info.isDir()) {
    *error = QStringLiteral("it is a folder, not a file");
    return false;
  }
  file.setFileName(name);
  if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return true;
  *error = file.errorString();
  return false;
}

namespace {

#if !defined(_WIN32)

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

#endif

// FILE after the symbolic links at its name, so that the part goes beside
// the file that they name and the rename replaces that file, not the link:
// the same file that a write through the link would have changed. A link,
// or the file a link leads to, that another user planted in a sticky
// folder open to others is refused (false, with the reason) instead of
// followed or written, as the kernel's protections would refuse it.
bool resolveOutput(const QString& name, QString* target, QString* error) {
#if defined(_WIN32)
  const QFileInfo info(name);
  *target = !info.isSymLink() ? name
            : info.exists()   ? info.canonicalFilePath()
                              : info.symLinkTarget();
  (void)error;
  return true;
#else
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
#endif
}

// The permissions that the new file takes over from FILE: FILE's own when
// it is this user's; within this user's umask when it was another user's,
// so that a file of this user is never more open than the user allows (a
// 0666 file of another user replaced by one of root's).
void takeOverPermissions(QFile& part, const QString& target) {
#if defined(_WIN32)
  const QFileInfo info(target);
  if (info.exists()) part.setPermissions(info.permissions());
#else
  struct stat st {};
  if (::stat(QFile::encodeName(target).constData(), &st) != 0) return;
  mode_t mode = st.st_mode & 0777;
  if (st.st_uid != ::geteuid()) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  ::fchmod(part.handle(), mode);
#endif
}

// A FILE.part that a failed transfer of this user left behind is a
// regular file of this user's with no other name; it is removed so that
// the new transfer can create the part afresh. Anything else (a link, a
// folder, another user's file) is left alone and the transfer refused.
bool clearEarlierPart(const QString& partName, QString* error) {
#if !defined(_WIN32)
  const QByteArray path = QFile::encodeName(partName);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) {
    if (errno == ENOENT) return true;
    // A folder that cannot be searched or a name that cannot be: the
    // part cannot be made either, and the reason is the system's.
    *error = QStringLiteral("cannot create '%1': %2")
                 .arg(partName, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
      ::unlink(path.constData()) == 0) {
    return true;
  }
#else
  const QFileInfo info(partName);
  if (!info.exists() && !info.isSymLink()) return true;
  if (info.isFile() && !info.isSymLink() && QFile::remove(partName)) {
    return true;
  }
#endif
  *error = QStringLiteral(
               "'%1' is in the way of the part file and is not one that an "
               "earlier transfer left: move it away")
               .arg(partName);
  return false;
}

bool openInPlace(QFile& file, const QString& name, OutputPlan* plan,
                 QString* error, const std::function<bool()>& stopped) {
#if !defined(_WIN32)
  const QByteArray native = QFile::encodeName(name);
  struct stat st {};
  if (::stat(native.constData(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    const int fd = openFifoWhenRead(native, stopped);
    if (fd < 0) {
      plan->waitedForReader = errno == ECANCELED;
      *error = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    if (file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::AutoCloseHandle)) {
      return true;
    }
    ::close(fd);
    *error = file.errorString();
    return false;
  }
#else
  (void)plan;
  (void)stopped;
#endif
  file.setFileName(name);
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return true;
  *error = file.errorString();
  return false;
}

}  // namespace

bool openOutput(QFile& file, const QString& name, OutputPlan* plan,
                QString* error, const std::function<bool()>& stopped) {
  plan->target = name;
  plan->partName.clear();
  plan->waitedForReader = false;
#if !defined(_WIN32)
  // A file size limit (`ulimit -f`) would end the process at the write that
  // passes it, with no stop mark and no message; ignored, that write fails
  // with EFBIG and is reported as any write error is.
  signal(SIGXFSZ, SIG_IGN);
#endif
  if (name == QLatin1String("-")) {
#if !defined(_WIN32)
    if (g_outputClosedAtStart) {
      *error = QStringLiteral("standard output is closed");
      return false;
    }
#endif
    useBinaryMode(stdout);
    if (file.open(fileno(stdout),
                  QIODevice::WriteOnly | QIODevice::Unbuffered)) {
      return true;
    }
    *error = file.errorString();
    return false;
  }
  if (!resolveOutput(name, &plan->target, error)) return false;
  const QFileInfo target(plan->target);
  if (target.isDir()) {
    *error = QStringLiteral("it is a folder, not a file");
    return false;
  }
  // A device or a FIFO cannot be replaced by a rename: written in place.
  if (target.exists() && !target.isFile()) {
    return openInPlace(file, plan->target, plan, error, stopped);
  }
  plan->partName = plan->target + QLatin1String(".part");
  if (!clearEarlierPart(plan->partName, error)) return false;
  file.setFileName(plan->partName);
  // NewOnly creates the file or fails, and never follows a link at the name.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly |
                 QIODevice::Unbuffered)) {
    *error = QStringLiteral("cannot create '%1': %2")
                 .arg(plan->partName, file.errorString());
    return false;
  }
  if (target.exists()) takeOverPermissions(file, plan->target);
  return true;
}

bool commitOutput(const OutputPlan& plan, QString* error) {
  if (plan.partName.isEmpty()) return true;
#if defined(_WIN32)
  const std::wstring from =
      QDir::toNativeSeparators(plan.partName).toStdWString();
  const std::wstring to = QDir::toNativeSeparators(plan.target).toStdWString();
  if (MoveFileExW(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  *error = QStringLiteral("cannot rename '%1' to '%2' (error %3)")
               .arg(plan.partName, plan.target)
               .arg(GetLastError());
  return false;
#else
  const QByteArray from = QFile::encodeName(plan.partName);
  const QByteArray to = QFile::encodeName(plan.target);
  if (::rename(from.constData(), to.constData()) != 0) {
    *error = QStringLiteral("cannot rename '%1' to '%2': %3")
                 .arg(plan.partName, plan.target,
                      QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // The rename itself lasts only once the folder is synced.
  const QByteArray folder =
      QFile::encodeName(QFileInfo(plan.target).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
#endif
}

bool lockedByAnotherProcess(const QString& name) {
#if defined(_WIN32)
  (void)name;
  return false;
#else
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
#endif
}

void lockSharedWhileReading(QFile& file) {
#if defined(_WIN32)
  (void)file;
#else
  struct stat st {};
  const int fd = file.handle();
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
    ::flock(fd, LOCK_SH | LOCK_NB);
#endif
}

std::thread startReading(std::shared_ptr<FileSide> side, std::int64_t limit) {
  return std::thread([side, limit] { readInput(side, limit); });
}

std::thread startWriting(std::shared_ptr<FileSide> side) {
  return std::thread([side] { writeLoop(side); });
}

}  // namespace tool
