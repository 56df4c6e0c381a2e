// The test pattern as the source and the sink of the layer's callback calls
// (TandrySendCallback, TandryReceiveCallback), for a test's own call and for
// the peer's alike. Either can stall for ever at a byte count, as a source
// or sink that blocks does, so that a test can kill or stop its process
// mid-stream.
#ifndef TANDRY_TESTS_PATTERNCALLBACKS_H
#define TANDRY_TESTS_PATTERNCALLBACKS_H

namespace tandry_test {

struct PatternSource {
  unsigned id = 7;  // the pattern's number
  long long total = 0;
  long long done = 0;
  long long stallAt = -1;  // blocks for ever once this many bytes went out
  static int read(void* self, char* buffer, int capacity);
};

struct PatternSink {
  unsigned id = 7;
  long long done = 0;
  long long bad = -1;      // the first byte off the pattern
  long long stallAt = -1;  // blocks for ever once this many bytes came
  static int write(void* self, const char* data, int count);
};

// Blocks the calling thread until its process ends.
[[noreturn]] void blockForEver();

}  // namespace tandry_test

#endif  // TANDRY_TESTS_PATTERNCALLBACKS_H
