// The two ends of a whole-stream call's bytes: the sender's source and the
// receiver's sink, each a descriptor or a host's callback. Each copies
// between its descriptor or callback and the ring itself, once, in the
// region of the ring that its side owns during the pass (see HostChannel).
#ifndef TANDRY_SOURCESANDSINKS_H
#define TANDRY_SOURCESANDSINKS_H

#include <cstdint>

#include "hostchannel.h"
#include "hostio.h"
#include "tandry_host.h"

namespace tandry {

// Where a sender's bytes come from.
class StreamSource {
 public:
  virtual ~StreamSource() {}
  // The bytes the source holds from here on, or -1 when unknown.
  virtual std::int64_t size() const { return -1; }
  // One pass into the ring of at most `bound` bytes.
  virtual PassResult pass(HostChannel& channel, int bound) = 0;
  std::uint32_t error = 0;
};

// Where a receiver's bytes go.
class StreamSink {
 public:
  virtual ~StreamSink() {}
  // One pass out of the ring of at most `bound` bytes; the result's `moved`
  // counts the bytes handed to the sink. `expected` and `limit` as
  // drainPass takes them.
  virtual PassResult pass(HostChannel& channel, int bound,
                          std::int64_t expected, std::int64_t limit) = 0;
  virtual bool sync() { return true; }
  std::uint32_t error = 0;
};

// A descriptor, read straight into the sender's own region of the ring with
// the lock given back. A regular file or a block device is read as it comes;
// anything else (a pipe, a terminal, a socket) only once it has input, which
// is looked for in short steps, so that a stop or a dead peer is seen while
// it is quiet.
class DescriptorSource : public StreamSource {
 public:
  DescriptorSource(TandryDescriptor d, const hostio::DescriptorKind& kind)
      : d_(d), size_(kind.size), waits_(!kind.direct) {}
  std::int64_t size() const override { return size_; }
  PassResult pass(HostChannel& channel, int bound) override;

 private:
  static int move(void* self, char* at, int count);
  TandryDescriptor d_;
  std::int64_t size_;
  bool waits_;
};

// A host's read callback, handed the sender's region of the ring itself.
class CallbackSource : public StreamSource {
 public:
  CallbackSource(TandryReadFn read, void* context)
      : read_(read), context_(context) {}
  PassResult pass(HostChannel& channel, int bound) override;

 private:
  static int move(void* self, char* at, int count);
  TandryReadFn read_;
  void* context_;
  Pause quiet_;  // between the looks at a callback that has nothing now
};

// A descriptor, written straight from the receiver's own region of the ring
// with the lock given back. One whose writes never wait long (a regular
// file, a block device, the null device) takes what a pass holds; anything
// else only once it has room, and no more than it takes without waiting.
class DescriptorSink : public StreamSink {
 public:
  DescriptorSink(TandryDescriptor d, const hostio::DescriptorKind& kind,
                 bool syncAtEnd)
      : d_(d), waits_(!kind.writesNeverWait), sync_(syncAtEnd) {}
  PassResult pass(HostChannel& channel, int bound, std::int64_t expected,
                  std::int64_t limit) override;
  bool sync() override;

 private:
  static int move(void* self, char* at, int count);
  TandryDescriptor d_;
  bool waits_;
  bool sync_;
};

// A host's write callback, handed the receiver's region of the ring itself.
class CallbackSink : public StreamSink {
 public:
  CallbackSink(TandryWriteFn write, void* context)
      : write_(write), context_(context) {}
  PassResult pass(HostChannel& channel, int bound, std::int64_t expected,
                  std::int64_t limit) override;

 private:
  static int move(void* self, char* at, int count);
  TandryWriteFn write_;
  void* context_;
};

}  // namespace tandry

#endif  // TANDRY_SOURCESANDSINKS_H
