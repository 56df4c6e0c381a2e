#include "filestreams.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define fileno _fileno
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

void addToHash(QCryptographicHash& hash, const char* data, int length) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  hash.addData(QByteArrayView(data, length));
#else
  hash.addData(data, length);
#endif
}

void readLoop(const std::shared_ptr<FileSide>& side, std::int64_t limit) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::int64_t remaining = limit;
  for (;;) {
    Chunk* chunk = side->queue.takeEmpty(-1);
    if (chunk == nullptr) break;
    std::int64_t want = std::int64_t(chunk->bytes.size());
    if (remaining >= 0) want = std::min(want, remaining);
    const qint64 got =
        want > 0 ? side->file.read(chunk->bytes.data(), want) : 0;
    if (got < 0) {
      side->error = side->file.errorString();
      chunk->last = true;
      side->failed = true;
      side->queue.putFilled(chunk);
      break;
    }
    chunk->length = int(got);
    if (remaining >= 0) remaining -= got;
    if (side->hashing) addToHash(hash, chunk->bytes.data(), chunk->length);
    chunk->last = got == 0 || remaining == 0;
    const bool last = chunk->last;
    if (last) side->digest = hash.result();
    side->queue.putFilled(chunk);
    if (last) break;
  }
  side->markFinished();
}

void writeLoop(const std::shared_ptr<FileSide>& side) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (;;) {
    Chunk* chunk = side->queue.takeFilled(-1);
    if (chunk == nullptr) break;
    const bool last = chunk->last;
    if (chunk->length > 0 &&
        side->file.write(chunk->bytes.data(), chunk->length) != chunk->length) {
      side->error = side->file.errorString();
      side->failed = true;
      side->queue.cancel();
      break;
    }
    if (side->hashing) addToHash(hash, chunk->bytes.data(), chunk->length);
    side->queue.putEmpty(chunk);
    if (last) {
      side->digest = hash.result();
      if (!side->file.flush()) {
        side->error = side->file.errorString();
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

bool openOutput(QFile& file, const QString& name, QString* error) {
  if (name == QLatin1String("-")) {
    useBinaryMode(stdout);
    if (file.open(fileno(stdout),
                  QIODevice::WriteOnly | QIODevice::Unbuffered)) {
      return true;
    }
    *error = file.errorString();
    return false;
  }
  if (QFileInfo(name).isDir()) {
    *error = QStringLiteral("it is a folder, not a file");
    return false;
  }
  file.setFileName(name);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate |
                QIODevice::Unbuffered)) {
    return true;
  }
  *error = file.errorString();
  return false;
}

std::thread startReading(std::shared_ptr<FileSide> side, std::int64_t limit) {
  return std::thread([side, limit] { readLoop(side, limit); });
}

std::thread startWriting(std::shared_ptr<FileSide> side) {
  return std::thread([side] { writeLoop(side); });
}

}  // namespace tool
