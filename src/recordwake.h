// A wait on one field of a channel's record that its peer cuts short: the
// side that changes the field wakes the sides that wait on it, across
// processes, through the shared segment itself (a futex on Linux). The
// waiter looks on its own schedule all the same, so that nothing depends on
// a wake that a peer of an older build, or a platform without the call,
// never gives: a wake only brings the next look forward.
#ifndef TANDRY_RECORDWAKE_H
#define TANDRY_RECORDWAKE_H

#include <cstdint>

namespace tandry {

// Sleeps `us` microseconds, or less when `field` no longer holds `value`
// or a peer wakes it (wakeRecordWaiters).
void sleepUnlessWoken(const std::int32_t* field, std::int32_t value,
                      long long us);

// Wakes every process that sleeps on `field`, once it has changed.
void wakeRecordWaiters(std::int32_t* field);

}  // namespace tandry

#endif  // TANDRY_RECORDWAKE_H
