/*
 * Paces a receiver's repeated looks for a channel, and opens a FIFO once it has a reader. On Linux
 * a pause ends early when inotify reports a file created in or moved into the temporary folder,
 * and the next pauses last 1 ms; without that notice a pause has one fixed length. The FIFO is
 * polled too, so that a stop request is seen between two tries.
 */
#include "openretry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cerrno>
#include <chrono>
#include <thread>

#include "defaults.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <poll.h>
#include <sys/inotify.h>
#endif

namespace tool {

OpenRetryPause::OpenRetryPause() {
#if defined(__linux__)
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0) return;
  const QByteArray folder = QFile::encodeName(QDir::tempPath());
  if (inotify_add_watch(watch_, folder.constData(), IN_CREATE | IN_MOVED_TO) <
      0) {
    close(watch_);
    watch_ = -1;
  }
#endif
}

OpenRetryPause::~OpenRetryPause() {
#if defined(__linux__)
  if (watch_ >= 0) close(watch_);
#endif
}

void OpenRetryPause::wait() {
  if (quickLooks_ > 0) {
    --quickLooks_;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
#if defined(__linux__)
  if (watch_ >= 0) {
    struct pollfd look = {watch_, POLLIN, 0};
    if (poll(&look, 1, kOpenRetryQuietMs) > 0) {
      // The events say only that something changed; which file does not
      // matter, since the names of a key's files are Qt's own.
      char events[4096];
      // Empties the queue, or the next poll would return at once for old events. The descriptor is
      // non-blocking, so the read fails when nothing is left.
      while (read(watch_, events, sizeof events) > 0) {
      }
      quickLooks_ = kOpenQuickLooks;
    }
    return;
  }
#endif
  std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryBlindMs));
}

int openFifoWhenRead(const QByteArray& path,
                     const std::function<bool()>& stopped) {
  for (;;) {
    // Without a reader a non-blocking open for writing fails with ENXIO.
    const int fd =
        ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // close may change errno, and the caller needs the one from fcntl.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
      }
      return fd;
    }
    if (errno != ENXIO && errno != EINTR) return -1;
    // Asked only after a failed try, so a reader that is already there wins over a stop.
    if (stopped()) {
      errno = ECANCELED;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kFifoReaderLookMs));
  }
}

}  // namespace tool
