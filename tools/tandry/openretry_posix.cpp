#include "openretry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <chrono>
#include <thread>

#include "defaults.h"

#if defined(__linux__)
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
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
      while (read(watch_, events, sizeof events) > 0) {
      }
      quickLooks_ = kOpenQuickLooks;
    }
    return;
  }
#endif
  std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryBlindMs));
}

}  // namespace tool
