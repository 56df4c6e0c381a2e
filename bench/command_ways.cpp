#include "command_ways.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <cstdlib>
#include <fstream>

#include "links.h"
#include "spawn.h"

namespace bench {

namespace {

constexpr int kRunTimeoutMs = 300000;
// How long a side may go on after its peer has failed.
constexpr int kFailedPeerMs = 5000;

// One side of a transfer: what runs and how its standard streams are wired.
struct Side {
  std::string program;
  std::vector<std::string> args;
  std::vector<int> keepFds;
  int stdinFd = -1;
  int stdoutFd = -1;
};

// What wait4 reported of a side: its CPU seconds and its peak memory.
void recordUsage(const rusage& used, double& cpu, double& peakBytes) {
  cpu = cpuSecondsOf(used);
  peakBytes = static_cast<double>(used.ru_maxrss) * kKiB;
}

// Starts both sides at once and waits for both; `parentFds` are the
// parent's copies of descriptors that only the children use.
PairRun runPair(const Side& send, const Side& recv,
                const std::vector<int>& parentFds) {
  PairRun run;
  ControlledProcess sender, receiver;
  const std::int64_t start = nowNs();
  const bool started = sender.start(send.program, send.args, send.keepFds,
                                    false, send.stdinFd, send.stdoutFd) &&
                       receiver.start(recv.program, recv.args, recv.keepFds,
                                      false, recv.stdinFd, recv.stdoutFd);
  for (int fd : parentFds) ::close(fd);
  if (!started) return run;
  rusage sent{}, received{};
  // The receiver first: a sender whose receiver has failed may wait on a
  // full ring for ever, and is then stopped below.
  const bool receiverOk = receiver.wait(kRunTimeoutMs, &received);
  const bool senderOk =
      sender.wait(receiverOk ? kRunTimeoutMs : kFailedPeerMs, &sent);
  run.senderStatus = sender.exitStatus();
  run.receiverStatus = receiver.exitStatus();
  run.seconds = static_cast<double>(nowNs() - start) / 1e9;
  recordUsage(sent, run.senderCpu, run.senderPeakBytes);
  recordUsage(received, run.receiverCpu, run.receiverPeakBytes);
  run.ok = senderOk && receiverOk;
  return run;
}

int devNull() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

// Runs one process alone, for a peer that is a single program.
PairRun runSingle(const Side& side) {
  PairRun run;
  ControlledProcess child;
  const std::int64_t start = nowNs();
  if (!child.start(side.program, side.args, side.keepFds, false, side.stdinFd,
                   side.stdoutFd)) {
    return run;
  }
  rusage used{};
  run.ok = child.wait(kRunTimeoutMs, &used);
  run.senderStatus = child.exitStatus();
  run.receiverStatus = 0;
  run.seconds = static_cast<double>(nowNs() - start) / 1e9;
  recordUsage(used, run.senderCpu, run.senderPeakBytes);
  run.receiverPeakBytes = 0;
  return run;
}

// Two programs joined by a pipe, the way a shell runs `a | b`.
PairRun runPiped(const Side& first, const Side& second) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return PairRun{};
  Side send = first, recv = second;
  send.stdoutFd = fds[1];
  recv.stdinFd = fds[0];
  return runPair(send, recv, {fds[0], fds[1]});
}

// The rate that `tandry demo` printed: the image's size from the line that
// names image.iso ("(N bytes)") over the seconds of its "moved ... in S s"
// line, which time the bytes through the ring alone.
double demoPrintedGibps(const std::string& path) {
  std::ifstream text(path);
  std::string line;
  double bytes = NAN, seconds = NAN;
  while (std::getline(text, line)) {
    const std::size_t image = line.find("image.iso: ");
    const std::size_t count = line.rfind(" bytes)");
    if (image != std::string::npos && count != std::string::npos) {
      const std::size_t open = line.rfind('(', count);
      if (open != std::string::npos) {
        bytes = std::atof(line.c_str() + open + 1);
      }
    }
    const std::size_t moved = line.find("   moved ");
    const std::size_t in = line.find(" in ");
    if (moved == 0 && in != std::string::npos) {
      seconds = std::atof(line.c_str() + in + 4);
    }
  }
  if (!(seconds > 0) || !(bytes > 0)) return NAN;
  return bytes / seconds / static_cast<double>(kGiB);
}

}  // namespace

PairRun runWay(const Way& way, const CommandOptions& o,
               const std::string& file) {
  const std::string self = selfPath();
  const std::string chunk = std::to_string(way.chunk);
  const int null = devNull();
  // The receiver's file on disk or in memory, removed after every run, so
  // that each run writes into fresh pages as a user's copy would.
  const bool toFile = way.toDisk || way.toMemory;
  const std::string outFile = toFile ? (way.toDisk ? o.diskDir : o.dir) + "/" +
                                           uniqueName("tandry-goals-out")
                                     : "";
  int out = null;
  if (toFile && way.kind != "tandry") {
    out =
        ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  PairRun run;
  if (out < 0) {
  } else if (way.kind == "cat") {
    run = runPiped(Side{"/bin/cat", {file}, {}},
                   Side{"/bin/cat", {}, {}, -1, out});
  } else if (way.kind == "pv") {
    run = runPiped(Side{"pv", {"-q", file}, {}},
                   Side{"/bin/cat", {}, {}, -1, out});
  } else if (way.kind == "pv-file") {
    run = runSingle(Side{"pv", {"-q", file}, {}, -1, out});
  } else if (way.kind == "floor") {
    // The file read alone, as `cat F >/dev/null`: what every way of moving
    // the file pays at least.
    run = runSingle(Side{"/bin/cat", {file}, {}, -1, null});
  } else if (way.kind == "version") {
    run = runSingle(Side{o.tandry, {"--version"}, {}, -1, null});
  } else if (way.kind == "socat") {
    // One socat sends the file into a Unix socket, another takes it out:
    // socat's own way between two processes. The receiver retries its
    // connect until the sender listens.
    const std::string block = std::to_string(way.chunk);
    const std::string socket = "/tmp/" + uniqueName("tandry-goals") + ".sock";
    run = runPair(
        Side{"socat",
             {"-u", "-b", block, "OPEN:" + file, "UNIX-LISTEN:" + socket},
             {}},
        Side{
            "socat",
            {"-u", "-b", block,
             "UNIX-CONNECT:" + socket + ",retry=5000,interval=0.001", "STDOUT"},
            {},
            -1,
            out},
        {});
    ::unlink(socket.c_str());
  } else if (way.kind == "openssl") {
    run = runSingle(Side{"openssl", {"dgst", "-sha256", file}, {}, -1, null});
  } else if (way.kind == "read") {
    // The file read alone, in the command's default chunks: what the
    // sender's read() costs without a channel behind it.
    run = runSingle(Side{"dd",
                         {"if=" + file, "of=/dev/null",
                          "bs=" + std::to_string(way.chunk), "status=none"},
                         {}});
  } else if (way.kind == "demo") {
    // What a new user runs first, as it is: its own image, in TMPDIR.
    const std::string printed =
        o.dir + "/" + uniqueName("tandry-goals-demo") + ".txt";
    const int text =
        ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (text >= 0) {
      run = runSingle(Side{o.tandry, {"demo"}, {}, -1, text});
      ::close(text);
      run.printedGibps = demoPrintedGibps(printed);
      if (std::isnan(run.printedGibps)) run.ok = false;
    }
    ::unlink(printed.c_str());
  } else if (way.kind == "pipe" || way.kind == "socket") {
    int fds[2];
    if (way.kind == "pipe") {
      if (::pipe2(fds, O_CLOEXEC) != 0) return run;
      ::fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
      std::swap(fds[0], fds[1]);  // fds[0] writes, fds[1] reads
    } else if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return run;
    }
    Side send{self,
              {"file-send", "--fd", std::to_string(fds[0]), "--chunk", chunk,
               "--file", file},
              {fds[0]}};
    Side recv{self,
              {"file-recv", "--fd", std::to_string(fds[1]), "--chunk", chunk,
               "--size", std::to_string(o.size)},
              {fds[1]}};
    run = runPair(send, recv, {fds[0], fds[1]});
  } else if (way.kind == "queue") {
    namespace bip = boost::interprocess;
    const std::string name = uniqueName("tandry-goals-mq");
    try {
      bip::message_queue queue(bip::create_only, name.c_str(), 8,
                               static_cast<std::size_t>(way.chunk));
      Side send{
          self,
          {"file-send", "--queue", name, "--chunk", chunk, "--file", file},
          {}};
      Side recv{self,
                {"file-recv", "--queue", name, "--chunk", chunk, "--size",
                 std::to_string(o.size)},
                {}};
      run = runPair(send, recv, {});
    } catch (const bip::interprocess_exception&) {
    }
    bip::message_queue::remove(name.c_str());
  } else {
    const std::string key = uniqueName("tandry-goals");
    std::vector<std::string> sendArgs{"send", key, file, "-q"};
    std::vector<std::string> recvArgs{"recv", key,
                                      toFile ? outFile : "/dev/null", "-q"};
    if (way.sha256) {
      sendArgs.push_back("--sha256");
      recvArgs.push_back("--sha256");
    }
    if (way.ring > 0) {
      sendArgs.insert(sendArgs.end(), {"--ring", std::to_string(way.ring)});
    }
    if (way.chunk > 0) {
      sendArgs.insert(sendArgs.end(), {"--chunk", chunk});
      recvArgs.insert(recvArgs.end(), {"--chunk", chunk});
    }
    if (!way.mode.empty()) {
      sendArgs.insert(sendArgs.end(), {"--wait-mode", way.mode});
      recvArgs.insert(recvArgs.end(), {"--wait-mode", way.mode});
    }
    const std::string& program = way.program.empty() ? o.tandry : way.program;
    run = runPair(Side{program, sendArgs, {}, -1, null},
                  Side{program, recvArgs, {}, -1, null}, {});
  }
  if (out >= 0 && out != null) {
    // The receiver of `tandry recv` syncs FILE before it confirms; a peer
    // writing a file is timed with the same sync, so that both have put
    // the bytes on the disc.
    const std::int64_t syncStart = nowNs();
    if (run.ok && ::fsync(out) != 0) run.ok = false;
    run.seconds += static_cast<double>(nowNs() - syncStart) / 1e9;
    ::close(out);
  }
  if (toFile) ::unlink(outFile.c_str());
  ::close(null);
  return run;
}

Way makeWay(const std::string& label, const std::string& kind,
            std::int64_t ring, std::int64_t chunk, const std::string& mode) {
  Way w;
  w.label = label;
  w.kind = kind;
  w.ring = ring;
  w.chunk = chunk;
  w.mode = mode;
  return w;
}

}  // namespace bench
