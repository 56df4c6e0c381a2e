/*
 * Runs one transfer per process and reports it on stdout. runHelper picks the mode, calls a Tandry
 * stream function with a descriptor or a pattern callback, and hands the outcome to finish. The
 * pattern callbacks carry their running offset in the struct passed as context, so the pattern
 * continues across calls of different sizes.
 */
#include "hosthelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <tandry_host.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testsupport.h"

namespace tandry_host_test {

namespace {

std::string self;

// Never returns, so a stalled callback holds its transfer open until the process is killed.
void blockForEver() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void say(const std::string& line) {
  // Flushed per line because stdout is fully buffered on a pipe; a reader would otherwise not see
  // "started" in time, and a kill would lose it.
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// "started" as the first progress or wait comes: the call is under way.
void onWaiting(void*, int) {
  static bool told = false;
  if (!told) say("started");
  told = true;
}

// Returns 0 whatever status holds: the exit code tells only that the helper ran, the printed line
// how the transfer went.
int finish(int status, const TandryStreamResult& result,
           const std::string& extra = std::string()) {
  say("status=" + std::to_string(status) +
      " bytes=" + std::to_string(result.bytes) + extra);
  return 0;
}

}  // namespace

std::string selfProgram() { return self; }
void setSelfProgram(const std::string& path) { self = path; }

int PatternSource::read(void* context, char* buffer, int capacity) {
  auto* source = static_cast<PatternSource*>(context);
  if (source->stallAt >= 0 && source->done >= source->stallAt) blockForEver();
  long long count = std::min<long long>(capacity, source->total - source->done);
  // Stops exactly at the stall point: with stallAt 1000, done 900 and capacity 256, this call
  // gives 100 bytes and the next one blocks.
  if (source->stallAt >= 0)
    count = std::min(count, source->stallAt - source->done);
  tandry_test::fillPattern(buffer, source->done, count, 7);
  source->done += count;
  return int(count);
}

int PatternSink::write(void* context, const char* data, int count) {
  auto* sink = static_cast<PatternSink*>(context);
  // Tested before the chunk is taken, and chunks are taken whole: with stallAt 1000 and chunks of
  // 600, done reaches 1200 before the third call blocks.
  if (sink->stallAt >= 0 && sink->done >= sink->stallAt) blockForEver();
  const long long bad = tandry_test::checkPattern(data, sink->done, count, 7);
  // Keeps the first mismatch; later ones don't overwrite it.
  if (bad >= 0 && sink->bad < 0) sink->bad = bad;
  sink->done += count;
  return count;
}

int runHelper(const std::vector<std::string>& args) {
  if (args.size() < 2) return 100;
  const std::string& mode = args[0];
  const char* key = args[1].c_str();
  TandryStreamOptions options;
  // Defaults go in first, or they would overwrite the two fields set below.
  TandryStreamDefaults(&options);
  options.waiting = onWaiting;
  options.timeoutMs = 20000;  // nothing in the suite waits longer
  TandryStreamResult result;
  ITandryFile* file = ITandryFile::CreateInstance();
  int status = -1;
  std::string extra;
  if ((mode == "send-file") && args.size() == 4) {
    const int fd = ::open(args[3].c_str(), O_RDONLY);
    status = TandrySendFd(file, key, std::atoi(args[2].c_str()), fd, &options,
                          &result);
    ::close(fd);
  } else if ((mode == "send-pattern" || mode == "send-stall") &&
             args.size() == 4) {
    PatternSource source;
    source.total = std::atoll(args[3].c_str());
    if (mode == "send-stall") source.stallAt = source.total;
    // TOTAL 1000 gives stallAt 1000 and total 4000, so most of the announced data is still unsent
    // when read blocks.
    if (mode == "send-stall") source.total *= 4;
    status =
        TandrySendCallback(file, key, std::atoi(args[2].c_str()),
                           PatternSource::read, &source, &options, &result);
  } else if (mode == "recv-file" && args.size() == 3) {
    const int fd = ::open(args[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    status = TandryReceiveFd(file, key, fd, &options, &result);
    ::close(fd);
  } else if ((mode == "recv-pattern" || mode == "recv-stall") &&
             args.size() >= 2) {
    PatternSink sink;
    if (mode == "recv-stall" && args.size() == 3)
      sink.stallAt = std::atoll(args[2].c_str());
    status = TandryReceiveCallback(file, key, PatternSink::write, &sink,
                                   &options, &result);
    extra = " bad=" + std::to_string(sink.bad);
  } else {
    file->Release();
    return 100;
  }
  file->Release();
  return finish(status, result, extra);
}

}  // namespace tandry_host_test
