// The sources and sinks of the whole-stream calls.
#include <algorithm>
#include <cstring>

#include "hoststream.h"

namespace tandry {

namespace {

// A step short enough that a stop is seen within about 20 ms while a pipe
// or a terminal gives nothing or takes nothing.
constexpr int kReadyWaitMs = 5;
// A file is written in pieces of at most this much: on ext4 a write() that
// covers an aligned 1 or 2 MiB of the file costs the kernel several times
// what smaller ones do.
constexpr int kLongestFileWrite = 512 * 1024;

PassResult busy() {
  PassResult result;
  result.kind = PassResult::Busy;
  return result;
}

}  // namespace

int DirectSource::move(void* self, char* at, int count) {
  auto* source = static_cast<DirectSource*>(self);
  const int got = hostio::readSome(source->d_, at, count, &source->error);
  // A regular file never says "nothing now"; if one did, it would be a
  // failure rather than the end.
  if (got == -2) return -1;
  return got;
}

PassResult DirectSource::pass(HostChannel& channel, int bound) {
  return channel.fillPass(bound, &DirectSource::move, this);
}

int ChunkSource::move(void* self, char* at, int count) {
  auto* source = static_cast<ChunkSource*>(self);
  std::memcpy(at, source->buffer_.data() + source->start_,
              static_cast<std::size_t>(count));
  return count;
}

PassResult ChunkSource::pass(HostChannel& channel, int bound) {
  if (held_ == 0 && !ended_) {
    start_ = 0;
    int got;
    if (fromDescriptor_) {
      if (!hostio::waitReady(d_, true, kReadyWaitMs)) return busy();
      got = hostio::readSome(d_, buffer_.data(), kChunkBytes, &error);
      if (got == -2) return busy();
    } else {
      const int capacity = static_cast<int>(buffer_.size());
      got = read_(context_, buffer_.data(), capacity);
      if (got == -2) {
        // Nothing now: paused here, since the loop pauses only where the
        // ring itself had no room.
        quiet_.wait();
        return busy();
      }
      quiet_.reset();
      if (got < 0) error = hostio::lastError();
      // A callback that claims more than it was given room for has broken
      // the buffer: a failure of the source.
      if (got > capacity) got = -1;
    }
    if (got < 0) {
      PassResult failed;
      failed.kind = PassResult::MoveFailed;
      return failed;
    }
    if (got == 0) ended_ = true;
    held_ = got;
  }
  if (held_ == 0) {
    PassResult end;
    end.kind = PassResult::SourceEnded;
    return end;
  }
  PassResult result =
      channel.fillPass(std::min(bound, held_), &ChunkSource::move, this);
  if (result.kind == PassResult::Moved) {
    start_ += result.moved;
    held_ -= result.moved;
  }
  return result;
}

int DirectSink::move(void* self, char* at, int count) {
  auto* sink = static_cast<DirectSink*>(self);
  int done = 0;
  while (done < count) {
    const int ask = std::min(count - done, kLongestFileWrite);
    const int put = hostio::writeSome(sink->d_, at + done, ask, &sink->error);
    // What went in before a failure counts; the next pass meets the
    // failure again and reports it.
    if (put < 0) return done > 0 ? done : -1;
    done += put;
    if (put < ask) break;  // a short write: the rest in the next pass
  }
  return done;
}

PassResult DirectSink::pass(HostChannel& channel, int bound) {
  return channel.drainPass(bound, &DirectSink::move, this);
}

bool DirectSink::sync() { return !sync_ || hostio::sync(d_, &error); }

int ChunkSink::move(void* self, char* at, int count) {
  auto* sink = static_cast<ChunkSink*>(self);
  std::memcpy(sink->buffer_.data(), at, static_cast<std::size_t>(count));
  sink->start_ = 0;
  sink->held_ = count;
  return count;
}

int ChunkSink::push() {
  int put;
  if (fromDescriptor_) {
    if (!hostio::waitReady(d_, false, kReadyWaitMs)) return 0;
    put = hostio::writeSome(d_, buffer_.data() + start_,
                            std::min(held_, hostio::readyWriteBytes()), &error);
  } else {
    put = write_(context_, buffer_.data() + start_, held_);
    if (put < 0) error = hostio::lastError();
    if (put > held_) put = -1;  // more than it was given: a broken sink
  }
  if (put > 0) {
    start_ += put;
    held_ -= put;
  }
  return put;
}

PassResult ChunkSink::pass(HostChannel& channel, int bound) {
  PassResult result;
  if (held_ == 0) {
    const int capacity = static_cast<int>(buffer_.size());
    result =
        channel.drainPass(std::min(bound, capacity), &ChunkSink::move, this);
    if (result.kind != PassResult::Moved) return result;
  } else {
    result.kind = PassResult::Busy;
  }
  const int put = push();
  if (put < 0) {
    result.kind = PassResult::MoveFailed;
    result.moved = 0;
    return result;
  }
  if (put > 0) result.kind = PassResult::Moved;
  result.moved = put;
  return result;
}

bool ChunkSink::sync() {
  return !fromDescriptor_ || !sync_ || hostio::sync(d_, &error);
}

}  // namespace tandry
