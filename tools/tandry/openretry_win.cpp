#include "openretry.h"

#include <chrono>
#include <thread>

#include "defaults.h"

namespace tool {

// A Windows channel is a pair of named mappings, with no file in a folder
// to watch: the receiver looks at a short, fixed pace.
OpenRetryPause::OpenRetryPause() {}

OpenRetryPause::~OpenRetryPause() {}

void OpenRetryPause::wait() {
  (void)watch_;
  (void)quickLooks_;
  std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryBlindMs));
}

}  // namespace tool
