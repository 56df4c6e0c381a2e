// The host layer's exported functions: the arguments checked, then the
// whole-stream calls of hoststream.h.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "hoststream.h"
#include "keynames.h"
#include "tandry_host.h"
#include "tandryfileimp.h"

namespace {

// A pipe at either end is grown to hold a whole pass of the loops (1 MiB),
// so that a pass costs one write or read where a default pipe of 64 KiB
// takes sixteen, each with its look for room and its lock pair.
constexpr int kPipeBytes = 1024 * 1024;

// Every object that CreateInstance hands out is a TandryFileImp; anything
// else has no channel that this library knows.
TandryFileImp* implementation(ITandryFile* file) {
  return file == nullptr ? nullptr : dynamic_cast<TandryFileImp*>(file);
}

// Whether a struct of `size` bytes holds the whole field at `offset`.
bool covers(unsigned int size, std::size_t offset, std::size_t length) {
  return offset + length <= size;
}

// The host's options as far as its struct reaches, each field whole; the
// rest default. Inside the layer `announcedSize` keeps the meaning of the
// first struct: -1 the source's size, 0 an empty stream.
bool readOptions(const TandryStreamOptions* given, TandryStreamOptions* out) {
  TandryStreamDefaults(out);
  if (given == nullptr) return true;
  const unsigned int size = given->size;
  if (!covers(size, offsetof(TandryStreamOptions, flags), sizeof(out->flags)))
    return false;
#define TANDRY_TAKE(field)                                                    \
  if (covers(size, offsetof(TandryStreamOptions, field), sizeof(out->field))) \
  out->field = given->field
  TANDRY_TAKE(flags);
  TANDRY_TAKE(timeoutMs);
  TANDRY_TAKE(progress);
  TANDRY_TAKE(waiting);
  TANDRY_TAKE(context);
  TANDRY_TAKE(confirm);
  TANDRY_TAKE(maxSize);
#undef TANDRY_TAKE
  const bool sizedSoAsBefore = !covers(
      size, offsetof(TandryStreamOptions, maxSize), sizeof(out->maxSize));
  const bool announcedGiven =
      covers(size, offsetof(TandryStreamOptions, announcedSize),
             sizeof(out->announcedSize));
  const long long announced = announcedGiven ? given->announcedSize : -1;
  const bool empty = (out->flags & TANDRY_STREAM_EMPTY) != 0;
  if (out->timeoutMs < 0 || announced < -1 || out->maxSize < 0) return false;
  if (empty) {
    if (announced > 0) return false;
    out->announcedSize = 0;
  } else if (sizedSoAsBefore) {
    out->announcedSize = announced;
  } else {
    out->announcedSize = announced == 0 ? -1 : announced;
  }
  return true;
}

// Fills the caller's result, if there is one, so that it agrees with the returned status: no bytes
// moved and no size announced (-1, as in the control record).
int refuse(TandryStreamResult* result) {
  if (result != nullptr) {
    result->status = TANDRY_STREAM_BAD_ARGUMENTS;
    result->bytes = 0;
    result->announced = -1;
    result->systemError = 0;
  }
  return TANDRY_STREAM_BAD_ARGUMENTS;
}

// A fresh object: a whole-stream call makes or opens its channel itself.
TandryFileImp* freshObject(ITandryFile* file, const char* key) {
  // Null stands for every refusal here: a foreign or null object, no key, or an object that
  // already holds a channel. run() turns it into a bad-arguments result.
  TandryFileImp* imp = implementation(file);
  if (imp == nullptr || key == nullptr || imp->IsHoldingChannel())
    return nullptr;
  return imp;
}

// Runs one whole-stream call on `imp` with the host's options read and
// checked, into the host's result or, without one, a local one.
template <typename Run>
int run(TandryFileImp* imp, const TandryStreamOptions* given,
        TandryStreamResult* result, Run body) {
  TandryStreamOptions options;
  if (imp == nullptr || !readOptions(given, &options)) return refuse(result);
  // Stands in when the host wants no result, so the body can write to `out` without testing for
  // null.
  TandryStreamResult local;
  TandryStreamResult& out = result != nullptr ? *result : local;
  // Nothing may leave the library by throwing (Qt reports an allocation
  // failure so).
  try {
    return body(*imp, options, out);
  } catch (...) {
    imp->Stop();
    out.status = TANDRY_STREAM_CHANNEL_FAILED;
    return out.status;
  }
}

}  // namespace

extern "C" {

void TandryStreamDefaultsSized(TandryStreamOptions* options,
                               unsigned int size) {
  if (options == nullptr) return;
  // Never more than the host's struct holds, nor more than this library's.
  const std::size_t reach = std::min<std::size_t>(size, sizeof(*options));
  if (reach < offsetof(TandryStreamOptions, flags)) return;
  std::memset(options, 0, reach);
  options->size = static_cast<unsigned int>(reach);
  if (covers(size, offsetof(TandryStreamOptions, announcedSize),
             sizeof(options->announcedSize)))
    options->announcedSize = -1;
}

// The call of hosts built before the sized one: their struct ends where
// `maxSize` begins, and only that much of it is written.
void(TandryStreamDefaults)(TandryStreamOptions* options) {
  TandryStreamDefaultsSized(options, offsetof(TandryStreamOptions, maxSize));
}

int TandryPeerCount(ITandryFile* file) {
  const TandryFileImp* imp = implementation(file);
  // -1 keeps an object without a known channel apart from a count of 0.
  return imp != nullptr ? imp->RingAttachCount() : -1;
}

long long TandryDescriptorSize(TandryDescriptor d) {
  return tandry::hostio::inspect(d).size;
}

int TandryMaxKeyLength(void) { return tandry::kMaxKeyLetters; }

int TandryStreamStop(ITandryFile* file) {
  TandryFileImp* imp = implementation(file);
  // The return value tells only whether the request could be made, not that the transfer has
  // ended; the stream loop has to notice it.
  if (imp == nullptr) return 0;
  imp->RequestHostStop();
  return 1;
}

int TandrySendFd(ITandryFile* file, const char* key, int ringBytes,
                 TandryDescriptor source, const TandryStreamOptions* options,
                 TandryStreamResult* result) {
  const tandry::hostio::DescriptorKind kind = tandry::hostio::inspect(source);
  TandryFileImp* imp = freshObject(file, key);
  if (!kind.open || ringBytes < 1) imp = nullptr;
  return run(imp, options, result,
             [&](TandryFileImp& f, const TandryStreamOptions& o,
                 TandryStreamResult& r) {
               if (!kind.direct) tandry::hostio::growPipe(source, kPipeBytes);
               tandry::DescriptorSource from(source, kind);
               return tandry::sendStream(f, key, ringBytes, from, o, r);
             });
}

int TandrySendCallback(ITandryFile* file, const char* key, int ringBytes,
                       TandryReadFn read, void* readContext,
                       const TandryStreamOptions* options,
                       TandryStreamResult* result) {
  TandryFileImp* imp = freshObject(file, key);
  // Only the function is checked; `readContext` may be null, since it is just handed on with
  // `read`.
  if (read == nullptr || ringBytes < 1) imp = nullptr;
  return run(imp, options, result,
             [&](TandryFileImp& f, const TandryStreamOptions& o,
                 TandryStreamResult& r) {
               tandry::CallbackSource from(read, readContext);
               return tandry::sendStream(f, key, ringBytes, from, o, r);
             });
}

int TandryReceiveFd(ITandryFile* file, const char* key, TandryDescriptor sink,
                    const TandryStreamOptions* options,
                    TandryStreamResult* result) {
  const tandry::hostio::DescriptorKind kind = tandry::hostio::inspect(sink);
  TandryFileImp* imp = freshObject(file, key);
  if (!kind.open) imp = nullptr;
  return run(imp, options, result,
             [&](TandryFileImp& f, const TandryStreamOptions& o,
                 TandryStreamResult& r) {
               const bool sync = (o.flags & TANDRY_STREAM_SYNC) != 0;
               if (!kind.writesNeverWait)
                 tandry::hostio::growPipe(sink, kPipeBytes);
               tandry::DescriptorSink to(sink, kind, sync);
               return tandry::receiveStream(f, key, to, o, r);
             });
}

int TandryReceiveCallback(ITandryFile* file, const char* key,
                          TandryWriteFn write, void* writeContext,
                          const TandryStreamOptions* options,
                          TandryStreamResult* result) {
  TandryFileImp* imp = freshObject(file, key);
  // No ring size is checked on the receiving side, because the capacity comes from the sender's
  // record.
  if (write == nullptr) imp = nullptr;
  return run(imp, options, result,
             [&](TandryFileImp& f, const TandryStreamOptions& o,
                 TandryStreamResult& r) {
               tandry::CallbackSink to(write, writeContext);
               return tandry::receiveStream(f, key, to, o, r);
             });
}

}  // extern "C"
