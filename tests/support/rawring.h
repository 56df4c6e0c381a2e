// Direct access to a channel's ring segment from outside the library, so
// that a test can prove that a refused call wrote nothing into the ring.
#ifndef TANDRY_TESTS_RAWRING_H
#define TANDRY_TESTS_RAWRING_H

#include <memory>
#include <string>

namespace tandry_test {

// Every byte of the ring segment of channel `key`, through a handle of the
// test's own; false when the segment is missing.
bool readRing(const std::string& key, std::string& bytes);

// A ring segment made by the test without its control segment, as a
// producer that died half way through Create would leave it. It lasts as
// long as this object.
class LoneRingSegment {
 public:
  LoneRingSegment(const std::string& key, int size);
  ~LoneRingSegment();
  LoneRingSegment(const LoneRingSegment&) = delete;
  LoneRingSegment& operator=(const LoneRingSegment&) = delete;

  bool created() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_RAWRING_H
