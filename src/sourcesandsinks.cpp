#include "sourcesandsinks.h"

#include <algorithm>

namespace tandry {

namespace {

// A step short enough that a stop is seen within about 20 ms while a pipe
// or a terminal gives nothing or takes nothing.
constexpr int kReadyWaitMs = 5;
// A file is written in pieces of at most this much: on ext4 a write() that
// covers an aligned 1 or 2 MiB of the file costs the kernel several times
// what smaller ones do.
constexpr int kLongestFileWrite = 512 * 1024;

// A callback's count as a move's: -1 when it failed (the error as it left
// it) or claimed more than the `count` it was given, which is a broken
// source or sink (error 0).
int checkedCount(int got, int count, std::uint32_t* error) {
  if (got < 0) {
    *error = hostio::lastError();
    return -1;
  }
  if (got > count) {
    *error = 0;
    return -1;
  }
  return got;
}

PassResult busy() {
  PassResult result;
  result.kind = PassResult::Busy;
  return result;
}

}  // namespace

int DescriptorSource::move(void* self, char* at, int count) {
  auto* source = static_cast<DescriptorSource*>(self);
  const int got = hostio::readSome(source->d_, at, count, &source->error);
  // A regular file never says "nothing now"; if one did, it would be a
  // failure rather than the end.
  if (got == -2) return source->waits_ ? kMovedNothingNow : -1;
  return got;
}

PassResult DescriptorSource::pass(HostChannel& channel, int bound) {
  // Only a read that has input is made, so that a quiet pipe never keeps
  // the loop from its looks at the stop and the peer.
  if (waits_ && !hostio::waitReady(d_, true, kReadyWaitMs)) return busy();
  return channel.fillPass(bound, &DescriptorSource::move, this);
}

int CallbackSource::move(void* self, char* at, int count) {
  auto* source = static_cast<CallbackSource*>(self);
  const int got = source->read_(source->context_, at, count);
  if (got == -2) return kMovedNothingNow;
  return checkedCount(got, count, &source->error);
}

PassResult CallbackSource::pass(HostChannel& channel, int bound) {
  const PassResult result =
      channel.fillPass(bound, &CallbackSource::move, this);
  // Nothing now: paused here, since the loop pauses only where the ring
  // itself had no room.
  if (result.kind == PassResult::Busy)
    quiet_.wait();
  else
    quiet_.reset();
  return result;
}

int DescriptorSink::move(void* self, char* at, int count) {
  auto* sink = static_cast<DescriptorSink*>(self);
  // A pipe takes only what it has room for, so that no write waits.
  const auto write =
      sink->waits_ ? &hostio::writeWithoutWaiting : &hostio::writeSome;
  int done = 0;
  while (done < count) {
    const int ask = std::min(count - done, kLongestFileWrite);
    const int put = write(sink->d_, at + done, ask, &sink->error);
    // What went in before a failure counts; the next pass meets the
    // failure again and reports it.
    if (put < 0) return done > 0 ? done : -1;
    done += put;
    if (put < ask) break;  // a short write: the rest in the next pass
  }
  return done;
}

PassResult DescriptorSink::pass(HostChannel& channel, int bound,
                                std::int64_t expected, std::int64_t limit) {
  if (waits_ && !hostio::waitReady(d_, false, kReadyWaitMs)) return busy();
  return channel.drainPass(bound, &DescriptorSink::move, this, expected, limit);
}

bool DescriptorSink::sync() { return !sync_ || hostio::sync(d_, &error); }

int CallbackSink::move(void* self, char* at, int count) {
  auto* sink = static_cast<CallbackSink*>(self);
  return checkedCount(sink->write_(sink->context_, at, count), count,
                      &sink->error);
}

PassResult CallbackSink::pass(HostChannel& channel, int bound,
                              std::int64_t expected, std::int64_t limit) {
  return channel.drainPass(bound, &CallbackSink::move, this, expected, limit);
}

}  // namespace tandry
