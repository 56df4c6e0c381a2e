#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <sstream>

#include "bench_common.h"
#include "links.h"
#include "spawn.h"

namespace bench {

namespace {

// Generous bounds on the waits for a side: a run that hangs fails instead
// of holding up the rest of the benchmark.
constexpr int kStartTimeoutMs = 30000;
constexpr int kRunTimeoutMs = 600000;
// How long a side may go on after its peer has failed.
constexpr int kFailedPeerMs = 5000;

// The standard output of a side for one run, when the side names a file.
class Output {
 public:
  ~Output() {
    if (owned_) ::close(fd_);
  }
  // False when the file cannot be made; the side is then not started.
  bool open(const Side& side) {
    fd_ = side.stdoutFd;
    if (side.stdoutPath.empty()) return true;
    fd_ = ::open(side.stdoutPath.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    owned_ = fd_ >= 0;
    return owned_;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

bool startSide(ControlledProcess& process, const Side& side, Output& out) {
  return out.open(side) && process.start(side.program, side.args, side.keepFds,
                                         side.speaks, side.stdinFd, out.fd());
}

// A speaking side's first line, "ready", or why it is not.
bool awaitReady(ControlledProcess& process, const char* who,
                std::string& error) {
  const std::string line = process.readLine(kStartTimeoutMs);
  if (line == "ready") return true;
  error = std::string(who) + ": " + (line.empty() ? "no answer" : line);
  return false;
}

// A speaking side's last line: "done FIRST_NS LAST_NS CPU_SECONDS", or
// "error WHY".
struct SideReport {
  bool ok = false;
  std::string error;
  std::int64_t firstNs = 0;
  std::int64_t lastNs = 0;
  double cpu = 0;
};

SideReport readReport(ControlledProcess& process, const char* who,
                      int timeoutMs) {
  SideReport report;
  const std::string line = process.readLine(timeoutMs);
  std::istringstream in(line);
  std::string word;
  in >> word >> report.firstNs >> report.lastNs >> report.cpu;
  report.ok = word == "done" && !in.fail();
  if (!report.ok) {
    report.error = std::string(who) + ": " +
                   (line.rfind("error ", 0) == 0 ? line.substr(6)
                    : line.empty()               ? "no answer"
                                                 : line);
  }
  return report;
}

void takeUsage(const rusage& used, double& cpu, double& peakBytes) {
  cpu = cpuSecondsOf(used);
  peakBytes = static_cast<double>(used.ru_maxrss) * kKiB;
}

// One run of a way's sides, step by step.
class SidesRun {
 public:
  SidesRun(const Side& sender, const Side* receiver)
      : sender_(sender),
        receiver_(receiver),
        speaking_(sender.speaks && receiver != nullptr && receiver->speaks) {}

  // Starts the sides, a speaking receiver once its sender is ready, and
  // gives a speaking sender its go once both are.
  bool start(const std::vector<int>& parentFds) {
    bool started = startSide(send_, sender_, sendOut_);
    if (started && speaking_) started = awaitReady(send_, "sender", error_);
    if (started && receiver_ != nullptr) {
      started = startSide(recv_, *receiver_, recvOut_);
      if (started && speaking_) {
        started = awaitReady(recv_, "receiver", error_);
      }
    }
    for (int fd : parentFds) ::close(fd);
    if (started) {
      if (speaking_) send_.say("go");
      return true;
    }
    // A sender that is ready gives its stream back and ends.
    send_.say("end");
    send_.wait(kFailedPeerMs);
    if (error_.empty()) error_ = "a side cannot be started";
    return false;
  }

  // The speaking sides' figures, the sender's first. The sender keeps its
  // end of the stream until the receiver has all of it, and then ends.
  void awaitReports() {
    if (!speaking_) return;
    sent_ = readReport(send_, "sender", kRunTimeoutMs);
    received_ =
        readReport(recv_, "receiver", sent_.ok ? kRunTimeoutMs : kFailedPeerMs);
    send_.say("end");
  }

  // Waits for both ends, the receiver's first: a sender whose receiver has
  // failed may wait on a full ring for ever, and is then stopped. A file
  // that a side wrote is synced after its end.
  void awaitEnds() {
    recvOk_ =
        receiver_ == nullptr ||
        recv_.wait(speaking_ && !received_.ok ? kFailedPeerMs : kRunTimeoutMs,
                   &recvUsage_);
    sendOk_ = send_.wait(recvOk_ ? kRunTimeoutMs : kFailedPeerMs, &sendUsage_);
    synced_ = sync(sender_, sendOut_) &&
              (receiver_ == nullptr || sync(*receiver_, recvOut_));
  }

  RunSample figures(std::int64_t startNs) const {
    RunSample run;
    run.seconds = static_cast<double>(nowNs() - startNs) / 1e9;
    takeUsage(sendUsage_, run.senderCpu, run.senderPeakBytes);
    run.receiverPeakBytes = 0;  // a program alone: nothing receives
    if (receiver_ != nullptr) {
      takeUsage(recvUsage_, run.receiverCpu, run.receiverPeakBytes);
    }
    run.senderExit = send_.exitStatus();
    run.ok = sendOk_ && recvOk_ && synced_ && (!speaking_ || sent_.ok) &&
             (!speaking_ || received_.ok);
    run.error = failure();
    if (speaking_ && run.ok) {
      run.seconds = static_cast<double>(received_.lastNs - sent_.firstNs) / 1e9;
      run.senderCpu = sent_.cpu;
      run.receiverCpu = received_.cpu;
    }
    return run;
  }

  const std::string& error() const { return error_; }

 private:
  static bool sync(const Side& side, const Output& out) {
    return !side.syncOutput || ::fsync(out.fd()) == 0;
  }

  // Why the run failed, empty when it did not.
  std::string failure() const {
    if (speaking_ && !sent_.ok) return sent_.error;
    if (speaking_ && !received_.ok) return received_.error;
    if (!synced_) return "the output's sync failed";
    if (sendOk_ && recvOk_) return {};
    if (receiver_ == nullptr)
      return "exit " + std::to_string(send_.exitStatus());
    return "sender exit " + std::to_string(send_.exitStatus()) +
           ", receiver exit " + std::to_string(recv_.exitStatus());
  }

  const Side& sender_;
  const Side* receiver_;
  const bool speaking_;
  ControlledProcess send_, recv_;
  Output sendOut_, recvOut_;
  std::string error_;
  SideReport sent_, received_;
  rusage sendUsage_{}, recvUsage_{};
  bool sendOk_ = false, recvOk_ = false, synced_ = false;
};

RunSample runSidesOf(const Side& sender, const Side* receiver,
                     const std::vector<int>& parentFds) {
  const std::int64_t start = nowNs();
  SidesRun run(sender, receiver);
  if (!run.start(parentFds)) {
    RunSample failed;
    failed.error = run.error();
    return failed;
  }
  run.awaitReports();
  run.awaitEnds();
  return run.figures(start);
}

}  // namespace

RunSample runSides(const Side& sender, const Side& receiver,
                   const std::vector<int>& parentFds) {
  return runSidesOf(sender, &receiver, parentFds);
}

RunSample runSides(const Side& alone) { return runSidesOf(alone, nullptr, {}); }

RunSample onFreshKeys(const char* prefix, int tries,
                      const std::function<RunSample(const std::string&)>& run,
                      const std::function<bool(const RunSample&)>& setUpFailed,
                      const std::string& blame) {
  RunSample last;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) std::fprintf(stderr, "  the set-up failed: a fresh key\n");
    last = run(uniqueName(prefix));
    if (last.ok || !setUpFailed(last)) return last;
  }
  last.error = blame + " under " + std::to_string(tries) + " fresh keys (" +
               last.error + ")";
  return last;
}

void runRounds(std::vector<Way>& ways) {
  int rounds = 0;
  for (const Way& w : ways) rounds = std::max(rounds, w.runsWanted);
  // A first round that is not counted puts every way's files and programs
  // in the page cache, so that no counted run pays for the ways after it;
  // and each round runs the ways in a fresh random order, so that no way
  // always follows the same one: a way that writes a disc or frees a large
  // file leaves the next one a cost of its own, which a fixed order (even
  // one that starts further on each round) would always hand to the same
  // way.
  std::vector<std::size_t> order(ways.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 shuffler{std::random_device{}()};
  for (int r = -1; r < rounds; ++r) {
    if (r < 0) {
      std::fprintf(stderr, "warm-up round\n");
    } else {
      std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
      std::shuffle(order.begin(), order.end(), shuffler);
    }
    for (const std::size_t at : order) {
      Way& w = ways[at];
      if (r >= w.runsWanted || !w.ok) continue;
      {
        const PinnedCores pinned(w.cores);
        if (!pinned.ok()) {
          w.ok = false;
          w.error = "cannot pin to cores " + w.cores;
          continue;
        }
        w.runs.push_back(w.run());
      }
      if (r < 0 && w.runs.back().ok) {
        w.runs.pop_back();
        continue;
      }
      if (!w.runs.back().ok) {
        std::fprintf(stderr, "  %s %s: run %d failed: %s\n", w.cores.c_str(),
                     w.label.c_str(), r + 1, w.runs.back().error.c_str());
        w.ok = false;
      }
    }
  }
  for (Way& w : ways) {
    addRuns(w, w.runs, w.amount);
    std::string sizes;
    if (w.ring > 0) sizes += " ring " + sizeText(w.ring);
    if (w.chunk > 0) sizes += " chunk " + sizeText(w.chunk);
    const std::string figures =
        w.ok ? rateText(w) + " GiB/s, " + fixed(w.milliseconds.median) + " ms"
             : rateText(w);
    std::fprintf(stderr, "  %s %s%s: %s\n", w.cores.c_str(), w.label.c_str(),
                 sizes.c_str(), figures.c_str());
  }
}

}  // namespace bench
