// Windows has no wait on an address that another process can wake, so the
// plain pause stays.
#include <chrono>
#include <thread>

#include "recordwake.h"

namespace tandry {

void sleepUnlessWoken(const std::int32_t*, std::int32_t, long long us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void wakeRecordWaiters(std::int32_t*) {}

}  // namespace tandry
