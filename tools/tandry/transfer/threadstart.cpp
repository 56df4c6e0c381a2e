#include "transfer/threadstart.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace tool {

bool startThread(std::thread* thread, std::function<void()> work,
                 QString* why) {
  try {
    *thread = std::thread(std::move(work));
    return true;
  } catch (const std::system_error& error) {
    // The error's own text is the library's, in English whatever the
    // locale; the system's text of its errno is the one the user knows.
    *why = QString::fromLocal8Bit(std::strerror(error.code().value()));
  } catch (const std::bad_alloc&) {
    *why = QString::fromLocal8Bit(std::strerror(ENOMEM));
  }
  return false;
}

QString noThreadText(const QString& purpose, const QString& why) {
  return QStringLiteral("the system gives no thread for %1: %2")
      .arg(purpose, why);
}

QString noThreadHint() {
  return QStringLiteral(
      "The process's limits on its memory and its threads (ulimit -v, "
      "ulimit -u) or the system's leave no room for it; nothing was "
      "transferred.");
}

}  // namespace tool
