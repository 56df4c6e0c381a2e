#include "recordwake.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#else
#include <chrono>
#include <thread>
#endif

namespace tandry {

#if defined(__linux__)

// The record lies in a segment that both processes map, so the futex is a
// shared one (no FUTEX_PRIVATE_FLAG): the kernel keys it on the segment's
// page, whatever address each process maps it at.
void sleepUnlessWoken(const std::int32_t* field, std::int32_t value,
                      long long us) {
  struct timespec timeout {};
  timeout.tv_sec = static_cast<time_t>(us / 1000000);
  timeout.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  // The field changed already (EAGAIN), a signal came (EINTR) or the time
  // ran out: the look is due in each case.
  ::syscall(SYS_futex, field, FUTEX_WAIT, value, &timeout, nullptr, 0);
}

void wakeRecordWaiters(std::int32_t* field) {
  ::syscall(SYS_futex, field, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

#else

void sleepUnlessWoken(const std::int32_t*, std::int32_t, long long us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void wakeRecordWaiters(std::int32_t*) {}

#endif

}  // namespace tandry
