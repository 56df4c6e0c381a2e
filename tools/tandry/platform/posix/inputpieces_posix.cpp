#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/inputpieces.h"

namespace tool {

namespace {

// One read(), after the input has something (an input left non-blocking by
// another program is waited for, not taken as ended): the count, 0 at its
// end, -1 with errno.
ssize_t readOnce(int fd, char* buffer, std::int64_t capacity) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, std::size_t(capacity));
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd look{fd, POLLIN, 0};
    if (::poll(&look, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

// How long a piece waits for more bytes before it goes on. A producer that
// writes as fast as it can (cat, dd) refills its pipe well within this, so
// its bytes go on in full chunks, each handed over once; one that pauses
// longer has what it wrote go on at once.
constexpr int kGatherMs = 1;

// Whether the input has more to give within kGatherMs: bytes, its end or
// an error.
bool readySoon(int fd) {
  pollfd look{fd, POLLIN, 0};
  return ::poll(&look, 1, kGatherMs) == 1 && look.revents != 0;
}

bool readsAsAFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

void prepareComingInput(QFile& file) {
#if defined(F_SETPIPE_SZ)
  const int fd = file.handle();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // The largest that an unprivileged user may ask for by default; a failure
  // leaves the pipe as it was, which only costs a few more reads. A pipe
  // that its writer already made larger is never shrunk.
  constexpr int kPipeBytes = 1024 * 1024;
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now > 0 && now < kPipeBytes) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
#else
  (void)file;
#endif
}

InputPiece readComingInput(QFile& file, char* buffer, std::int64_t capacity) {
  InputPiece piece;
  const int fd = file.handle();
  if (fd < 0 || readsAsAFile(fd)) {
    piece.bytes = file.read(buffer, capacity);
    piece.ended = piece.bytes == 0;
    if (piece.bytes < 0) piece.error = file.errorString();
    return piece;
  }
  // What a pipe holds comes in pieces of its buffer's size: a producer that
  // writes faster than the chunk is handed on keeps the pipe full, and its
  // pieces fill the chunk; one that pauses has its bytes go on.
  while (piece.bytes < capacity) {
    if (piece.bytes > 0 && !readySoon(fd)) break;
    const ssize_t got =
        readOnce(fd, buffer + piece.bytes, capacity - piece.bytes);
    if (got < 0) {
      // Bytes read before the error go on first; the error comes with the
      // next read, as it would have come to cat.
      if (piece.bytes > 0) break;
      piece.bytes = -1;
      piece.error = QString::fromLocal8Bit(std::strerror(errno));
      return piece;
    }
    if (got == 0) {
      // A terminal's end of input is a single event, not a lasting state:
      // it is kept here with the bytes read before it.
      piece.ended = true;
      break;
    }
    piece.bytes += got;
  }
  return piece;
}

}  // namespace tool
