/*
 * Finds out by trying whether a channel's files could be made, and sorts the system's errors into
 * faults that can be explained. The temporary folder is TMPDIR's value as it stands, or /tmp when
 * that is unset or empty. The probes close the descriptors they open, and the probe file is
 * unlinked at once.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <cerrno>
#include <cstring>

#include "platform/channelsystem.h"

namespace tool {

QString temporaryFolderPath() {
  const QString given = qEnvironmentVariable("TMPDIR");
  return given.isEmpty() ? QStringLiteral("/tmp") : given;
}

QString temporaryFolderAsGiven() {
  const QString given = qEnvironmentVariable("TMPDIR");
  if (given.isEmpty()) return QStringLiteral("/tmp (TMPDIR is not set)");
  return QStringLiteral("%1 (set by TMPDIR)").arg(given);
}

// Both descriptors are held until the loop ends: with a single one free, the first open takes it
// and the second fails with EMFILE, which is returned. Any other error of the open does not count
// as a shortage.
unsigned int descriptorShortage() {
  // Two at once: a key file and the log.
  int held[2] = {-1, -1};
  unsigned int shortage = 0;
  for (int& fd : held) {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      shortage = unsigned(errno);
      break;
    }
  }
  for (const int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  return shortage;
}

int newFileError(const QString& folder) {
  // mkstemp writes the name it chose over the X's in this buffer, so the unlink below removes the
  // very file that was made.
  QByteArray probe = QFile::encodeName(folder) + "/.tandry-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.constData());
    return 0;
  }
  const int error = errno;
  if (error == EMFILE || error == ENFILE) return 0;  // told apart later
  return error;
}

bool folderIsFull(int error) { return error == ENOSPC || error == EDQUOT; }

QString newFileErrorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

ChannelFault channelFault(unsigned int systemError) {
  switch (int(systemError)) {
    case 0:
      return ChannelFault::Unknown;
    case EEXIST:
      return ChannelFault::InUse;
    case EACCES:
    case EPERM:
      return ChannelFault::AnotherUser;
    // From a channel's creation this means shared-memory objects; the same code from newFileError
    // means a full folder and belongs to folderIsFull.
    case ENOSPC:
      return ChannelFault::NoObjects;
    case EMFILE:
      return ChannelFault::ProcessFiles;
    case ENFILE:
      return ChannelFault::SystemFiles;
    case ENOMEM:
      return ChannelFault::NoMemory;
    case EINVAL:
      return ChannelFault::Invalid;
    case ENOENT:
      return ChannelFault::NoFolder;
    default:
      return ChannelFault::Other;
  }
}

QString unmappableRingAdvice() {
  return QStringLiteral(
      "The process's address space (ulimit -v) or the system's memory is too "
      "small for the sender's --ring: raise the limit, or send with a smaller "
      "--ring.");
}

}  // namespace tool
