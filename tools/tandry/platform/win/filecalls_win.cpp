// The file side's system calls on Windows. There are no FIFOs to wait for,
// no sticky folders to guard and no locks between the two sides.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/filecalls.h"

namespace tool {

bool openStandardStream(QFile& file, bool output, QString* error) {
  FILE* stream = output ? stdout : stdin;
  // In text mode the C runtime would turn line ends around and take Ctrl-Z for the end of input,
  // changing binary data.
  _setmode(_fileno(stream), _O_BINARY);
  const QIODevice::OpenMode mode =
      output ? QIODevice::WriteOnly : QIODevice::ReadOnly;
  // Unbuffered, so QFile neither reads ahead nor holds written bytes back.
  if (file.open(_fileno(stream), mode | QIODevice::Unbuffered)) return true;
  *error = file.errorString();
  return false;
}

bool syncToDisc(QFile& file, QString* error) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;  // NUL, a console
  // _commit reports through errno, not GetLastError, hence strerror below.
  if (_commit(file.handle()) == 0) return true;
  *error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

// Follows a link, so that a rename onto the target replaces the file behind the link and not the
// link itself. A dangling link has no canonical path, so the path it points to is taken instead.
bool resolveOutput(const QString& name, QString* target, QString* error) {
  const QFileInfo info(name);
  *target = !info.isSymLink() ? name
            : info.exists()   ? info.canonicalFilePath()
                              : info.symLinkTarget();
  (void)error;
  return true;
}

bool mayReplace(const QString& target, QString* error) {
  (void)target;
  (void)error;
  return true;
}

void takeOverPermissions(QFile& part, const QString& target) {
  // Without an earlier file the part keeps the permissions it was made with; a failure to set them
  // is not reported.
  const QFileInfo info(target);
  if (info.exists()) part.setPermissions(info.permissions());
}

EarlierPart removeEarlierPart(const QString& partName, QString* reason) {
  (void)reason;
  const QFileInfo info(partName);
  // exists() follows links and is false for a dangling one, so the link itself has to be asked
  // about too. Only a plain file is removed below: a folder, a link or a file that refuses removal
  // is in the way.
  if (!info.exists() && !info.isSymLink()) return EarlierPart::Gone;
  if (info.isFile() && !info.isSymLink() && QFile::remove(partName)) {
    return EarlierPart::Gone;
  }
  return EarlierPart::InTheWay;
}

FifoOpen openFifoInPlace(QFile& file, const QString& name,
                         bool* waitedForReader, QString* error,
                         const std::function<bool()>& stopped) {
  (void)file;
  (void)name;
  (void)waitedForReader;
  (void)error;
  (void)stopped;
  return FifoOpen::NotAFifo;
}

void failWritesPastSizeLimit() {}

bool renameOver(const QString& part, const QString& target, QString* error) {
  const std::wstring from = QDir::toNativeSeparators(part).toStdWString();
  const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
  // Replaces an existing target and returns only once the move is on the disc. Copying is not
  // allowed for, so both names must be on the same volume; otherwise the call fails.
  if (MoveFileExW(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  *error = QStringLiteral("cannot rename '%1' to '%2' (error %3)")
               .arg(part, target)
               .arg(GetLastError());
  return false;
}

bool lockedByAnotherProcess(const QString& name) {
  (void)name;
  return false;
}

void lockSharedWhileReading(QFile& file) { (void)file; }

bool openRegularToRead(QFile& file, const QString& name, QString* error) {
  const QFileInfo info(name);
  // A missing name passes this check and fails in open() below, whose message then says why.
  if (info.exists() && !info.isFile()) {
    *error = info.isDir() ? QStringLiteral("it is a folder, not a file")
                          : QStringLiteral("it is not a regular file");
    return false;
  }
  file.setFileName(name);
  if (file.open(QIODevice::ReadOnly)) return true;
  *error = file.errorString();
  return false;
}

}  // namespace tool
