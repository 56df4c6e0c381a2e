// The library's names for things: its statuses as text, and its own version.
#include "tandry.h"
#include "tandry_host.h"

namespace {

// By the status's number. The texts are part of the interface: programs
// match them in logs and in other programs' output, so none ever changes.
const char* const kStatusNames[] = {
    "confirmed",        // 0
    "peer-gone",        // 1
    "stopped-here",     // 2
    "stopped-by-peer",  // 3
    "short",            // 4
    "second-receiver",  // 5
    "not-live",         // 6
    "timeout",          // 7
    "source-failed",    // 8
    "sink-failed",      // 9
    "channel-failed",   // 10
    "bad-arguments",    // 11
    "unconfirmed",      // 12
    "refused-here",     // 13
    "size-mismatch",    // 14
};

}  // namespace

extern "C" {

const char* TandryStreamStatusName(int status) {
  const int count =
      static_cast<int>(sizeof kStatusNames / sizeof *kStatusNames);
  return status >= 0 && status < count ? kStatusNames[status] : "unknown";
}

// The header's, as this library was built with it; a host compares it with
// the TANDRY_VERSION_STRING that it was compiled against.
const char* TandryVersion(void) { return TANDRY_VERSION_STRING; }

}  // extern "C"
