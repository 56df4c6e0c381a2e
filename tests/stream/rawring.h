// Direct access to a channel's ring segment from outside the library, so
// that a test can prove that a refused call wrote nothing into the ring.
#ifndef TANDRY_TESTS_STREAM_RAWRING_H
#define TANDRY_TESTS_STREAM_RAWRING_H

#include <string>

namespace tandry_stream_test {

// Every byte of the ring segment of channel `key`, through a handle of the
// test's own; false when the segment is missing.
bool readRing(const std::string& key, std::string& bytes);

}  // namespace tandry_stream_test

#endif  // TANDRY_TESTS_STREAM_RAWRING_H
