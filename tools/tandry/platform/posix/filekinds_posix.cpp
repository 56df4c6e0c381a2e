/*
 * Tells from fstat on the open descriptor which files may be read or written directly, looks for
 * waiting input without blocking, and puts system error codes into words.
 */
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/filekinds.h"

namespace tool {

namespace {

bool statOf(QFile& file, struct stat* st) {
  return file.handle() >= 0 && ::fstat(file.handle(), st) == 0;
}

}  // namespace

bool readsDirectly(QFile& file) {
  // A pipe too: one copy, from the pipe into the ring, instead of two
  // through a chunk.
  struct stat st {};
  return statOf(file, &st) &&
         (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode));
}

bool writesDirectly(QFile& file) {
  struct stat st {};
  if (!statOf(file, &st)) return false;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))
    return true;
  // The null device is told by its device number, so it is recognised under whatever name it was
  // opened.
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
         st.st_rdev == null.st_rdev;
}

TandryDescriptor descriptorOf(QFile& file) { return file.handle(); }

bool moreInputWaiting(QFile& file) {
  pollfd look{file.handle(), POLLIN, 0};
  if (look.fd < 0 || ::poll(&look, 1, 0) != 1 || (look.revents & POLLIN) == 0)
    return false;
  char byte;
  // POLLIN is also set at the end of input, where read gives 0, so only a byte really taken
  // counts; it is gone from the input afterwards.
  return ::read(look.fd, &byte, 1) == 1;
}

QString systemErrorText(unsigned int code) {
  return QString::fromLocal8Bit(std::strerror(int(code)));
}

}  // namespace tool
