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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tool {

namespace {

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
// errno is that of the write that failed.
bool writeChunk(QFile& file, const Chunk& chunk) {
  for (int done = 0; done < chunk.length;) {
    const int piece =
        int(std::min<std::int64_t>(chunk.length - done, kFileWriteBytes));
    errno = 0;
    if (file.write(chunk.bytes.data() + done, piece) != piece) return false;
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
    if (!writeChunk(side->file, *chunk)) {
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

// FILE after a symbolic link at its name, so that the part goes beside
// the file that the link names and the rename replaces that file, not the
// link: the same file that a write through the link would have changed.
QString throughLink(const QString& name) {
  const QFileInfo info(name);
  if (!info.isSymLink()) return name;
  return info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
}

// A FILE.part that a failed transfer of this user left behind is a
// regular file of this user's with no other name; it is removed so that
// the new transfer can create the part afresh. Anything else (a link, a
// folder, another user's file) is left alone and the transfer refused.
bool clearEarlierPart(const QString& partName, QString* error) {
#if !defined(_WIN32)
  const QByteArray path = QFile::encodeName(partName);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return errno == ENOENT;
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

bool openInPlace(QFile& file, const QString& name, QString* error) {
  file.setFileName(name);
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return true;
  *error = file.errorString();
  return false;
}

}  // namespace

bool openOutput(QFile& file, const QString& name, OutputPlan* plan,
                QString* error) {
  plan->target = name;
  plan->partName.clear();
  if (name == QLatin1String("-")) {
    useBinaryMode(stdout);
    if (file.open(fileno(stdout),
                  QIODevice::WriteOnly | QIODevice::Unbuffered)) {
      return true;
    }
    *error = file.errorString();
    return false;
  }
  plan->target = throughLink(name);
  const QFileInfo target(plan->target);
  if (target.isDir()) {
    *error = QStringLiteral("it is a folder, not a file");
    return false;
  }
  // A device or a FIFO cannot be replaced by a rename: written in place.
  if (target.exists() && !target.isFile()) {
    return openInPlace(file, plan->target, error);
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
  // The file that takes FILE's place keeps FILE's permissions.
  if (target.exists()) file.setPermissions(target.permissions());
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
