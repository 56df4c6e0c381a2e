// The sources and sinks of the host layer's whole-stream calls, and the
// calls' two loops, which hold the end-of-transfer protocol of every
// Tandry host: the size announced before the end mark, the receiver's
// confirmation (the complement of the size, then the stop mark), a second
// receiver refused, a dead producer's leftover passed over, and a peer's
// death seen through the ring's attach count.
#ifndef TANDRY_HOSTSTREAM_H
#define TANDRY_HOSTSTREAM_H

#include <cstdint>
#include <vector>

#include "hostchannel.h"
#include "hostio.h"
#include "tandry_host.h"

class TandryFileImp;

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
  // One pass out of the ring of at most `bound` bytes; `moved` counts the
  // bytes handed to the sink.
  virtual PassResult pass(HostChannel& channel, int bound) = 0;
  virtual bool sync() { return true; }
  std::uint32_t error = 0;
};

// The largest piece that the pipe paths move at once: a pipe holds 64 KiB.
constexpr int kChunkBytes = 64 * 1024;
// The largest piece handed to a host's callback: few enough calls that a
// host which hands the bytes on to a thread of its own pays little for each.
constexpr int kCallbackBytes = 1024 * 1024;

// A descriptor of a regular file or a block device, read straight into the
// sender's own region of the ring, with the lock given back.
class DirectSource : public StreamSource {
 public:
  DirectSource(TandryDescriptor d, std::int64_t size) : d_(d), size_(size) {}
  std::int64_t size() const override { return size_; }
  PassResult pass(HostChannel& channel, int bound) override;

 private:
  static int move(void* self, char* at, int count);
  TandryDescriptor d_;
  std::int64_t size_;
};

// A source read in pieces outside the lock: a callback, or a descriptor
// whose reads may wait (a pipe, a terminal, a socket), looked at in steps.
class ChunkSource : public StreamSource {
 public:
  ChunkSource(TandryReadFn read, void* context)
      : read_(read), context_(context), buffer_(kCallbackBytes) {}
  explicit ChunkSource(TandryDescriptor d)
      : d_(d), fromDescriptor_(true), buffer_(kChunkBytes) {}
  PassResult pass(HostChannel& channel, int bound) override;

 private:
  static int move(void* self, char* at, int count);
  TandryReadFn read_ = nullptr;
  void* context_ = nullptr;
  TandryDescriptor d_{};
  bool fromDescriptor_ = false;
  bool ended_ = false;
  std::vector<char> buffer_;
  int start_ = 0;
  int held_ = 0;
  Pause quiet_;  // between the looks at a callback that has nothing now
};

class DirectSink : public StreamSink {
 public:
  DirectSink(TandryDescriptor d, bool syncAtEnd) : d_(d), sync_(syncAtEnd) {}
  PassResult pass(HostChannel& channel, int bound) override;
  bool sync() override;

 private:
  static int move(void* self, char* at, int count);
  TandryDescriptor d_;
  bool sync_;
};

class ChunkSink : public StreamSink {
 public:
  ChunkSink(TandryWriteFn write, void* context)
      : write_(write), context_(context), buffer_(kCallbackBytes) {}
  ChunkSink(TandryDescriptor d, bool syncAtEnd)
      : d_(d), fromDescriptor_(true), sync_(syncAtEnd), buffer_(kChunkBytes) {}
  PassResult pass(HostChannel& channel, int bound) override;
  bool sync() override;

 private:
  static int move(void* self, char* at, int count);
  int push();
  TandryWriteFn write_ = nullptr;
  void* context_ = nullptr;
  TandryDescriptor d_{};
  bool fromDescriptor_ = false;
  bool sync_ = false;
  std::vector<char> buffer_;
  int start_ = 0;
  int held_ = 0;
};

int sendStream(TandryFileImp& file, const char* key, int ringBytes,
               StreamSource& source, const TandryStreamOptions& options,
               TandryStreamResult& result);
int receiveStream(TandryFileImp& file, const char* key, StreamSink& sink,
                  const TandryStreamOptions& options,
                  TandryStreamResult& result);

}  // namespace tandry

#endif  // TANDRY_HOSTSTREAM_H
