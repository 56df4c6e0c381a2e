/*
 * Plays one end of a stream in a process of its own, so that a test can watch it, outlast it or
 * kill it. runHelper takes the mode and the key from its arguments, makes one host-layer call (or
 * hands over to runLoop for many) and reports on stdout, one flushed line per event. The pattern
 * callbacks keep their place in the struct passed as context, so each stream needs a fresh
 * PatternSource or PatternSink.
 */
#include "hosthelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <tandry_host.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testsupport.h"

namespace tandry_host_test {

namespace {

std::string self;

// Never returns, so a callback that calls it holds its stream call open until the process is
// killed.
void blockForEver() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void say(const std::string& line) {
  // Stdout into a pipe is fully buffered: without the flush a reader would wait for the line until
  // exit, and a killed process would lose it.
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// "started" as the first progress or wait comes: the call is under way.
void onWaiting(void*, int) {
  // Kept for the whole process: a loop mode says it for its first stream only.
  static bool told = false;
  if (!told) say("started");
  told = true;
}

// Returns 0 even when the stream failed; the outcome is in the printed line, while 100 stands for
// unusable arguments.
int finish(int status, const TandryStreamResult& result,
           const std::string& extra = std::string()) {
  say("status=" + std::to_string(status) +
      " bytes=" + std::to_string(result.bytes) + extra);
  return 0;
}

}  // namespace

std::string selfProgram() { return self; }
void setSelfProgram(const std::string& path) { self = path; }

// Returns 0 once `done` reaches `total`. With stallAt 1000, total 4000 and a capacity of 600, the
// calls give 600 and 400 bytes, and the third blocks.
int PatternSource::read(void* context, char* buffer, int capacity) {
  auto* source = static_cast<PatternSource*>(context);
  if (source->stallAt >= 0 && source->done >= source->stallAt) blockForEver();
  long long count = std::min<long long>(capacity, source->total - source->done);
  if (source->stallAt >= 0)
    count = std::min(count, source->stallAt - source->done);
  tandry_test::fillPattern(buffer, source->done, count, source->id);
  source->done += count;
  return int(count);
}

// Takes each chunk whole, so a stall begins only at the call after `stallAt` is reached: with
// stallAt 1000 and chunks of 600 it takes 1200 bytes first. A stallAt of 0 blocks in the first
// write.
int PatternSink::write(void* context, const char* data, int count) {
  auto* sink = static_cast<PatternSink*>(context);
  if (sink->stallAt >= 0 && sink->done >= sink->stallAt) blockForEver();
  const long long bad =
      tandry_test::checkPattern(data, sink->done, count, sink->id);
  // Only the first mismatch is kept, and the stream still runs to its end.
  if (bad >= 0 && sink->bad < 0) sink->bad = bad;
  sink->done += count;
  return count;
}

int confirmNever(void*) {
  say("confirming");
  blockForEver();
  return 0;
}

// Streams back to back on one key, each with an object of its own.
int runLoop(bool sending, const std::vector<std::string>& args,
            const TandryStreamOptions& options) {
  const char* key = args[1].c_str();
  const int count = std::atoi(args[sending ? 4 : 2].c_str());
  for (int i = 0; i < count; ++i) {
    ITandryFile* file = ITandryFile::CreateInstance();
    TandryStreamResult result;
    int status;
    std::string extra;
    if (sending) {
      PatternSource source;
      // Number and length both change with i, so a stream mistaken for its neighbour shows in the
      // receiver's " bad=" or " bytes=".
      source.id = unsigned(i + 1);
      source.total = std::atoll(args[3].c_str()) + i;
      status =
          TandrySendCallback(file, key, std::atoi(args[2].c_str()),
                             PatternSource::read, &source, &options, &result);
    } else {
      PatternSink sink;
      sink.id = unsigned(i + 1);
      status = TandryReceiveCallback(file, key, PatternSink::write, &sink,
                                     &options, &result);
      extra = " bad=" + std::to_string(sink.bad);
    }
    file->Release();
    say("stream=" + std::to_string(i) + " status=" + std::to_string(status) +
        " bytes=" + std::to_string(result.bytes) + extra);
  }
  return 0;
}

int runHelper(const std::vector<std::string>& args) {
  if (args.size() < 2) return 100;
  const std::string& mode = args[0];
  const char* key = args[1].c_str();
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.waiting = onWaiting;
  options.timeoutMs = 20000;  // nothing in the suite waits longer
  // The loops make their own objects, so they leave before one is created here. With a wrong
  // argument count they fall through to the final else and give 100.
  if (mode == "send-loop" && args.size() == 5)
    return runLoop(true, args, options);
  if (mode == "recv-loop" && args.size() == 3)
    return runLoop(false, args, options);
  TandryStreamResult result;
  ITandryFile* file = ITandryFile::CreateInstance();
  int status = -1;
  std::string extra;
  // Negative means no linger; 0 still takes the exit without Release.
  long long lingerMs = -1;
  if ((mode == "send-file") && args.size() == 4) {
    const int fd = ::open(args[3].c_str(), O_RDONLY);
    status = TandrySendFd(file, key, std::atoi(args[2].c_str()), fd, &options,
                          &result);
    ::close(fd);
  } else if (((mode == "send-pattern" || mode == "send-stall") &&
              args.size() == 4) ||
             (mode == "send-linger" && args.size() == 5)) {
    PatternSource source;
    source.total = std::atoll(args[3].c_str());
    if (mode == "send-linger") lingerMs = std::atoll(args[4].c_str());
    // Must come before the total is multiplied: the stall is at the TOTAL given, with more data
    // still to come after it.
    if (mode == "send-stall") source.stallAt = source.total;
    if (mode == "send-stall") source.total *= 4;
    status =
        TandrySendCallback(file, key, std::atoi(args[2].c_str()),
                           PatternSource::read, &source, &options, &result);
  } else if (mode == "recv-file" && args.size() == 3) {
    const int fd = ::open(args[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    status = TandryReceiveFd(file, key, fd, &options, &result);
    ::close(fd);
  } else if (mode == "recv-closed-pipe" && args.size() == 2) {
    int fds[2];
    if (::pipe(fds) != 0) return 100;
    ::close(fds[0]);
    // An ignored SIGPIPE is inherited across exec and would hide a write that raises it; at the
    // default such a signal ends this process.
    std::signal(SIGPIPE, SIG_DFL);
    status = TandryReceiveFd(file, key, fds[1], &options, &result);
    ::close(fds[1]);
    extra = " error=" + std::to_string(result.systemError);
  } else if (mode == "recv-pattern" || mode == "recv-stall" ||
             mode == "recv-confirm-stall" || mode == "recv-linger") {
    PatternSink sink;
    if (mode == "recv-stall" && args.size() == 3)
      sink.stallAt = std::atoll(args[2].c_str());
    if (mode == "recv-confirm-stall") options.confirm = confirmNever;
    if (mode == "recv-linger" && args.size() == 3)
      lingerMs = std::atoll(args[2].c_str());
    status = TandryReceiveCallback(file, key, PatternSink::write, &sink,
                                   &options, &result);
    extra = " bad=" + std::to_string(sink.bad);
  } else {
    file->Release();
    return 100;
  }
  if (lingerMs >= 0) {
    // A host that never gives its object back, and exits a while later.
    finish(status, result, extra);
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    // Skips static destructors and exit handlers, and does not promise to flush stdio, so the
    // status line had to be flushed before.
    std::_Exit(0);
  }
  // Released before the status line is printed, so whoever reads that line knows the object has
  // been given back.
  file->Release();
  return finish(status, result, extra);
}

}  // namespace tandry_host_test
