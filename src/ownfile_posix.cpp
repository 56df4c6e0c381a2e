/*
 * Opens the file first and judges it afterwards through its descriptor, so that the file tested is
 * the file kept.
 */
#include "ownfile_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "systemcalls.h"

namespace tandry {

bool isOwnPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

OwnFile openOwnFile(const char* path, int flags) {
  const SystemCalls& sys = systemCalls();
  OwnFile file;
  const int fd = sys.open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
  if (fd < 0) return file;
  file.opened = true;
  file.looked = sys.fstat(fd, &file.st) == 0;
  if (file.looked && isOwnPlainFile(file.st)) {
    file.fd = fd;
    return file;
  }
  // Taken before the close, which may itself change errno; a failed fstat's reason is still there
  // to read.
  const int why = file.looked ? EACCES : errno;
  sys.close(fd);
  errno = why;
  return file;
}

}  // namespace tandry
