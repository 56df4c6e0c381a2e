#include "errorlog.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <cstdarg>
#include <cstring>

#include "systemcalls.h"

namespace tandry {

namespace {

constexpr int kLineBufferSize = 1024;
constexpr qint64 kCopyThreshold = 8192;

QString fromNativePath(const platform::NativePath& path) {
#if defined(_WIN32)
  return QString::fromWCharArray(path.data(), static_cast<int>(path.size()));
#else
  return QString::fromLocal8Bit(path.data(), static_cast<int>(path.size()));
#endif
}

platform::NativePath toNativePath(const QString& path) {
#if defined(_WIN32)
  return path.toStdWString();
#else
  return QFile::encodeName(path).toStdString();
#endif
}

void writeLogV(const QString& format, va_list args) {
  char buffer[kLineBufferSize];
  std::memset(buffer, 0, sizeof(buffer));
  const QByteArray localFormat = format.toLocal8Bit();
  qvsnprintf(buffer, sizeof(buffer), localFormat.constData(), args);
  buffer[kLineBufferSize - 1] = '\0';

  QString modulePath;
  GetModulePath(modulePath);
  if (modulePath.isEmpty()) return;

  // The log is named after the library's file: the tail from the last
  // separator on, that separator included. A path without one past its first
  // character gives no usable name, and then nothing is written.
  const auto cut = modulePath.lastIndexOf(
      QChar(static_cast<char16_t>(platform::kPathSeparator)));
  if (cut <= 0) return;
  // Qt answers an empty path for a temporary directory that does not exist;
  // the log would then land in the file system's root.
  const QString tempDir = QDir::tempPath();
  if (tempDir.isEmpty()) return;
  const QString firstName =
      tempDir + modulePath.mid(cut) + QLatin1String(".1.log");

  const int fd = platform::openLogForAppend(toNativePath(firstName));
  if (fd < 0) return;
  QFile file;
  if (!file.open(fd, QIODevice::Append, QFileDevice::AutoCloseHandle)) {
    platform::closeFile(fd);  // QFile did not take the descriptor over
    return;
  }
  {
    QTextStream stream(&file);
    stream << QString::fromLatin1(buffer) << QLatin1Char('\n');
  }
  const qint32 size = static_cast<qint32>(file.size());
  file.close();
  if (size < kCopyThreshold) return;

  QString secondName = firstName;
  const auto one = secondName.lastIndexOf(QLatin1Char('1'));
  secondName.replace(one, 1, QLatin1Char('2'));
  QFile::remove(secondName);
  QFile::copy(firstName, secondName);
}

}  // namespace

void GetModulePath(QString& path) {
  platform::NativePath native;
  if (!systemCalls().modulePath(native)) return;
  path = fromNativePath(native);
}

void WriteLog(QString format, ...) {
  va_list args;
  va_start(args, format);
  writeLogV(format, args);
  va_end(args);
}

void LogErrorAt(const char* file, int line, const char* name) {
  const std::uint32_t code = systemCalls().lastErrorCode();
  const QByteArray time = QDateTime::currentDateTime()
                              .toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))
                              .toLocal8Bit();
  WriteLog(QStringLiteral("%s(%d): in %s : %s %08x"), file, line, name,
           time.constData(), static_cast<unsigned int>(code));
  WriteLog(QString());
}

}  // namespace tandry
