// The one test that the library applies to a file of its own in the
// temporary folder, which every user shares: a key file, the setup lock's
// file, the log. Another user can plant anything at such a name before the
// library comes: a symbolic link to a file of that user's choosing, a FIFO
// that would make an open wait for ever, or a second name of somebody
// else's file.
#ifndef TANDRY_OWNFILE_POSIX_H
#define TANDRY_OWNFILE_POSIX_H

#include <sys/stat.h>

namespace tandry {

// True for a regular file of the process's effective user with no second
// name.
bool isOwnPlainFile(const struct stat& st);

// Opens `path` with `flags`, never through a symbolic link and never
// waiting (O_NOFOLLOW, O_NONBLOCK, O_CLOEXEC; a file it makes is readable
// and writable by its owner only), and keeps it only when it is such a
// file. Its calls go through systemcalls.h.
// When the file is not kept, errno tells why: the open's or the look's
// reason, or EACCES for a file that is not such a file.
struct OwnFile {
  int fd = -1;          // the file, or -1
  bool opened = false;  // the open succeeded
  bool looked = false;  // and so did the look at it, which `st` holds
  struct stat st {};
};
OwnFile openOwnFile(const char* path, int flags);

}  // namespace tandry

#endif  // TANDRY_OWNFILE_POSIX_H
