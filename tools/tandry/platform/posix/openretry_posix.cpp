/*
 * Waits for a FIFO's reader by trying a non-blocking open again and again, so that a stop request
 * can end the wait between two tries, which a blocking open would not allow.
 */
#include "platform/openretry.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "defaults.h"

#include <fcntl.h>
#include <unistd.h>

namespace tool {

int openFifoWhenRead(const QByteArray& path,
                     const std::function<bool()>& stopped) {
  for (;;) {
    // Without a reader a non-blocking open for writing fails with ENXIO.
    const int fd =
        ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      // Back to blocking: later writes wait for room instead of failing with EAGAIN.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
      }
      return fd;
    }
    if (errno != ENXIO && errno != EINTR) return -1;
    if (stopped()) {
      // Lets the caller tell a stop from a failed open.
      errno = ECANCELED;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kFifoReaderLookMs));
  }
}

}  // namespace tool
