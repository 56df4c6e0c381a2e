#include "testsupport.h"

#include "sysvipc.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tandry_test {

// The process id separates programs running at once, the atomic counter separates calls and
// threads within one, and the random part separates runs that get the same process id. The first
// call with "ring" in process 4242 gives "tandry_test_ring_4242_0_" and a random number.
std::string uniqueKey(const std::string& tag) {
  static std::atomic<int> counter{0};
  const qint64 pid = QCoreApplication::applicationPid();
  return "tandry_test_" + tag + "_" + std::to_string(pid) + "_" +
         std::to_string(counter++) + "_" +
         std::to_string(QRandomGenerator::global()->generate());
}

PrivateTempDir::PrivateTempDir() {
  const char* old = std::getenv("TMPDIR");
  hadTmpdir_ = old != nullptr;
  // The text is copied now because the qputenv below may invalidate the pointer from getenv.
  if (hadTmpdir_) oldTmpdir_ = old;
  // Qt's System V keys come from ftok, which keeps only 16 bits of a key
  // file's inode. On a disk file system the inodes of files in different
  // folders are far apart, so tests running side by side collide now and
  // then; on tmpfs inodes are handed out in turn and a collision would take
  // 65536 files made in between.
  const QFileInfo shm(QStringLiteral("/dev/shm"));
  const QString base = shm.isDir() && shm.isWritable() ? shm.absoluteFilePath()
                                                       : QDir::tempPath();
  for (;;) {
    const QString candidate =
        base + QStringLiteral("/tandry-test-%1")
                   .arg(QRandomGenerator::global()->generate64(), 16, 16,
                        QLatin1Char('0'));
    // mkdir also fails when the name is taken, so the folder that ends the loop is new and belongs
    // to this object alone.
    if (QDir().mkdir(candidate)) {
      path_ = candidate.toStdString();
      break;
    }
  }
  qputenv("TMPDIR", QByteArray::fromStdString(path_));
#if defined(_WIN32)
  // Windows takes its temporary directory from TMP, then TEMP.
  for (const char* name : {"TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    // The flag kept beside the text tells a variable that was unset from one that was set but
    // empty.
    oldWindowsTemp_.push_back(value != nullptr ? std::string(value) : "");
    oldWindowsTempSet_.push_back(value != nullptr);
    qputenv(name, QByteArray::fromStdString(path_));
  }
#endif
}

// Processes that use the folder must have ended by now: removeLeftovers passes over a segment that
// is still attached, and its key file then goes with the folder. Nested objects must end in
// reverse order, since each restores the values it found.
PrivateTempDir::~PrivateTempDir() {
  // A process that was killed leaves its segments in the system. Once the key
  // files are gone they cannot be found, yet a later key file that reuses the
  // inode names them again and makes that key's Create fail.
  removeLeftovers(path_);
#if defined(_WIN32)
  const char* names[] = {"TMP", "TEMP"};
  for (std::size_t i = 0; i < oldWindowsTemp_.size(); ++i) {
    if (oldWindowsTempSet_[i])
      qputenv(names[i], QByteArray::fromStdString(oldWindowsTemp_[i]));
    else
      qunsetenv(names[i]);
  }
#endif
  if (hadTmpdir_)
    qputenv("TMPDIR", QByteArray::fromStdString(oldTmpdir_));
  else
    qunsetenv("TMPDIR");
  QDir(QString::fromStdString(path_)).removeRecursively();
}

std::string PrivateTempDir::firstLog() const {
#if defined(_WIN32)
  return path_ + "/tandry.dll.1.log";
#else
  return path_ + "/libtandry.so.1.1.log";
#endif
}

std::string PrivateTempDir::secondLog() const {
#if defined(_WIN32)
  return path_ + "/tandry.dll.2.log";
#else
  return path_ + "/libtandry.so.1.2.log";
#endif
}

std::string readFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::string();
  return file.readAll().toStdString();
}

bool fileExists(const std::string& path) {
  return QFile::exists(QString::fromStdString(path));
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = readFile(path);
  std::size_t start = 0;
  // "a\n\nb" gives "a", "" and "b". A final line feed adds no empty line, and a last line without
  // one is still returned.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(2);
  }
  return true;
}

std::string peerProgram() { return TANDRY_TEST_PEER_PATH; }

std::string whyNoPosixProcesses() {
#if defined(__linux__)
  return std::string();
#else
  return "needs Linux: System V segments, SIGKILL and ipcs";
#endif
}

namespace {
// Each step can be undone (an addition, xors with a shifted copy, products with odd numbers), so
// different inputs never give the same result.
inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
inline char patternByte(std::int64_t offset, std::uint32_t patternId) {
  // One mixed value serves eight neighbouring offsets: offset 19 is byte 3 of block 2, taken with
  // a shift of 24. The stream number sits above bit 40, clear of the block number for offsets
  // below 2^43; its low 24 bits survive the shift, so numbers below 2^24 give separate streams.
  const std::uint64_t block =
      mix((static_cast<std::uint64_t>(offset) >> 3) ^
          (static_cast<std::uint64_t>(patternId) << 40));
  return static_cast<char>(block >> (8 * (offset & 7)));
}
}  // namespace

// Each byte depends only on its own offset, so a stream filled in pieces of any size equals one
// filled in a single call.
void fillPattern(char* out, std::int64_t offset, std::int64_t count,
                 std::uint32_t patternId) {
  for (std::int64_t i = 0; i < count; ++i)
    out[i] = patternByte(offset + i, patternId);
}

std::int64_t checkPattern(const char* data, std::int64_t offset,
                          std::int64_t count, std::uint32_t patternId) {
  // The result counts from the start of the stream, not of the buffer: with offset 100, a wrong
  // data[5] gives 105. A count of 0 gives -1.
  for (std::int64_t i = 0; i < count; ++i)
    if (data[i] != patternByte(offset + i, patternId)) return offset + i;
  return -1;
}

}  // namespace tandry_test
