/*
 * Runs one side of a transfer in a second process and reports it as lines on standard output.
 * runHelper picks the side by mode and passes the library a pattern callback, whose context struct
 * carries the stream offset from one call to the next. Polling threads may read the peer count of
 * the same object meanwhile, so they have to be joined before it is released.
 */
#include "windowshelper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "testsupport.h"

namespace tandry_host_windows_test {

namespace {

std::string self;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Into a pipe, stdout is usually buffered in full, which would hold "started" back until exit.
  std::fflush(stdout);
}

// "started" as the first progress or wait comes: the call is under way.
void onWaiting(void*, int) {
  static bool told = false;
  if (!told) say("started");
  told = true;
}

// A failed exchange reloads `seen`, so the test runs again on the newer value: with count 2, a 3
// stored by another thread ends the loop.
void keepHighest(std::atomic<int>& most, int count) {
  int seen = most.load();
  while (count > seen && !most.compare_exchange_weak(seen, count)) {
  }
}

}  // namespace

std::string selfProgram() { return self; }
void setSelfProgram(const std::string& path) { self = path; }

int PatternSource::read(void* context, char* buffer, int capacity) {
  auto* source = static_cast<PatternSource*>(context);
  // With total 5000 and capacity 4096 the calls give 4096, 904, then 0.
  const long long count =
      std::min<long long>(capacity, source->total - source->done);
  tandry_test::fillPattern(buffer, source->done, count, 7);
  source->done += count;
  return int(count);
}

int PatternSink::write(void* context, const char* data, int count) {
  auto* sink = static_cast<PatternSink*>(context);
  const long long bad = tandry_test::checkPattern(data, sink->done, count, 7);
  // Keeps the first mismatch only; the transfer still runs on to its end.
  if (bad >= 0 && sink->bad < 0) sink->bad = bad;
  sink->done += count;
  return count;
}

PeerCountPollers::PeerCountPollers(ITandryFile* file, int threads) {
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this, file] {
      while (running_) {
        const int count = TandryPeerCount(file);
        keepHighest(marked_ ? mostAfterMark : mostBeforeMark, count);
        ++looks;
      }
    });
  }
}

void PeerCountPollers::stop() {
  running_ = false;
  // joinable() lets the destructor call this again after an explicit stop().
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

int runHelper(const std::vector<std::string>& args) {
  if (args.size() < 2) return 100;
  const std::string& mode = args[0];
  const char* key = args[1].c_str();
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.waiting = onWaiting;
  options.timeoutMs = 20000;  // nothing in the suite waits longer
  TandryStreamResult result;
  ITandryFile* file = ITandryFile::CreateInstance();
  int status = -1;
  PatternSink sink;
  int most = -1;
  if (mode == "send-pattern" && args.size() == 4) {
    PatternSource source;
    source.total = std::atoll(args[3].c_str());
    status =
        TandrySendCallback(file, key, std::atoi(args[2].c_str()),
                           PatternSource::read, &source, &options, &result);
  } else if ((mode == "recv-pattern" || mode == "recv-polled") &&
             args.size() == 2) {
    PeerCountPollers pollers(file, mode == "recv-polled" ? 1 : 0);
    status = TandryReceiveCallback(file, key, PatternSink::write, &sink,
                                   &options, &result);
    // Joined here, so the highest count is final and no poller uses `file` after Release.
    pollers.stop();
    most = pollers.mostBeforeMark;
  } else {
    file->Release();
    return 100;
  }
  file->Release();
  say("status=" + std::to_string(status) +
      " bytes=" + std::to_string(result.bytes) +
      " bad=" + std::to_string(sink.bad) + " most=" + std::to_string(most));
  // 0 even when the transfer failed: the outcome is in the printed line alone.
  return 0;
}

}  // namespace tandry_host_windows_test
