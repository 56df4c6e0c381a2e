// The command suite, `tandry-bench goals`: the goals of the `tandry` command,
// measured the way a user moves an image:
// a file in tmpfs sent by one process and written to /dev/null by another.
// The same file goes the same way through `cat | cat`, an enlarged pipe, a
// socket pair and a message queue, and `tandry` is tried with several ring
// and chunk sizes in both of its waiting modes. Each side is a process of its
// own, so that wait4 reports its CPU time and its peak memory alone.
#include "command_suite.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench_common.h"
#include "copy_bound.h"
#include "defaults.h"
#include "links.h"
#include "options.h"
#include "report.h"
#include "spawn.h"
#include "stamp.h"

namespace bench {

namespace {

constexpr int kRunTimeoutMs = 300000;
// How long a side may go on after its peer has failed.
constexpr int kFailedPeerMs = 5000;
constexpr std::int64_t kMemorySlack = 16 * kMiB;

struct Options {
  std::string tandry;
  std::string compare;  // a second build of the command, for a before/after
  std::string dir = "/dev/shm";
  std::string diskDir;  // also receive into a file here (a disk, not tmpfs)
  std::vector<std::string> cores;  // each a set of cores to pin the runs to
  std::int64_t size = kGiB;
  int runs = 5;
  int sweepRuns = 3;
  bool sweep = true;
  std::string csv = "tandry-goals.csv";
  std::string markdown;
};

// One side of a transfer: what runs and how its standard streams are wired.
struct Side {
  std::string program;
  std::vector<std::string> args;
  std::vector<int> keepFds;
  int stdinFd = -1;
  int stdoutFd = -1;
};

struct Usage {
  double cpu = 0;        // user plus system seconds of the whole process
  std::int64_t rss = 0;  // peak resident bytes
};

struct PairRun {
  bool ok = false;
  // The rate a program printed for its own transfer (the demo's), GiB/s;
  // NaN where the run's time gives the rate.
  double printedGibps = NAN;
  int senderStatus = -1;  // exit statuses, for the report of a failure
  int receiverStatus = -1;
  double seconds = 0;
  Usage sender, receiver;
};

// One line of the comparison: a way of moving the file, how it is run, and
// its runs. Its kind says what moves the file: cat, pv, pv-file, socat,
// openssl, read, pipe, socket, queue, tandry or demo; a ring, chunk or mode
// of 0 or empty is the command's default.
struct Way : Row {
  std::string program;  // the command when not --tandry (--compare)
  bool sha256 = false;  // tandry with --sha256 on both sides
  bool toDisk = false;  // the receiver writes a file in --disk-dir
  bool defaults = false;
  int runsWanted = 0;
  std::vector<PairRun> runs;
};

Way makeWay(const std::string& label, const std::string& kind,
            std::int64_t ring = 0, std::int64_t chunk = 0,
            const std::string& mode = std::string()) {
  Way w;
  w.label = label;
  w.kind = kind;
  w.ring = ring;
  w.chunk = chunk;
  w.mode = mode;
  return w;
}

Usage usageOf(const rusage& r) {
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) +
           static_cast<double>(tv.tv_usec) / 1e6;
  };
  return {seconds(r.ru_utime) + seconds(r.ru_stime),
          static_cast<std::int64_t>(r.ru_maxrss) * kKiB};
}

// Starts both sides at once and waits for both; `parentFds` are the
// parent's copies of descriptors that only the children use.
PairRun runPair(const Side& send, const Side& recv,
                const std::vector<int>& parentFds) {
  PairRun run;
  ChildProcess sender, receiver;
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
  run.sender = usageOf(sent);
  run.receiver = usageOf(received);
  run.ok = senderOk && receiverOk;
  return run;
}

int devNull() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

// Runs one process alone, for a peer that is a single program.
PairRun runSingle(const Side& side) {
  PairRun run;
  ChildProcess child;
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
  run.sender = usageOf(used);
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

PairRun runWay(const Way& way, const Options& o, const std::string& file) {
  const std::string self = selfPath();
  const std::string chunk = std::to_string(way.chunk);
  const int null = devNull();
  // The receiver's file on disk, emptied and removed after every run, so
  // that each run writes into fresh pages as a user's copy would.
  const std::string diskFile =
      way.toDisk ? o.diskDir + "/" + uniqueName("tandry-goals-out") : "";
  int out = null;
  if (way.toDisk && way.kind != "tandry") {
    out = ::open(diskFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0600);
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
  } else if (way.kind == "socat") {
    const std::string block = std::to_string(way.chunk);
    run = runPiped(
        Side{"socat", {"-u", "-b", block, "OPEN:" + file, "STDOUT"}, {}},
        Side{"socat", {"-u", "-b", block, "STDIN", "STDOUT"}, {}, -1, out});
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
    std::vector<std::string> recvArgs{
        "recv", key, way.toDisk ? diskFile : "/dev/null", "-q"};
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
  if (way.toDisk) ::unlink(diskFile.c_str());
  ::close(null);
  return run;
}

void summarize(Way& way, std::int64_t size, double bound) {
  std::vector<RunSample> samples;
  for (const PairRun& run : way.runs) {
    RunSample sample;
    sample.ok = run.ok;
    sample.seconds = run.seconds;
    sample.printedGibps = run.printedGibps;
    sample.senderCpu = run.sender.cpu;
    sample.receiverCpu = run.receiver.cpu;
    sample.senderPeakBytes = static_cast<double>(run.sender.rss);
    sample.receiverPeakBytes = static_cast<double>(run.receiver.rss);
    samples.push_back(sample);
  }
  addRuns(way, samples, size);
  way.ratioBound = way.rate.median / bound;
}

bool makeFile(const std::string& path, std::int64_t size) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> chunk(static_cast<std::size_t>(kMiB));
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = static_cast<char>(i * 131 + 7);
  }
  bool ok = true;
  for (std::int64_t at = 0; ok && at < size; at += kMiB) {
    stampBlocks(chunk.data(), at, kMiB, 0x7a6e);
    ok = ::write(fd, chunk.data(), chunk.size()) ==
         static_cast<ssize_t>(chunk.size());
  }
  return ::close(fd) == 0 && ok;
}

// A ring or chunk size of a way, 0 for the command's default.
std::string settingText(std::int64_t bytes) {
  return bytes == 0 ? "default" : sizeText(bytes);
}

bool parseOptions(const std::vector<std::string>& args, Options& o) {
  OptionParser parser;
  parser.flag("--quick", [&o] { o.size = 256 * kMiB; });
  parser.flag("--no-sweep", [&o] { o.sweep = false; });
  parser.text("--tandry", o.tandry);
  parser.text("--compare", o.compare);
  parser.text("--disk-dir", o.diskDir);
  parser.texts("--cores", o.cores);
  parser.text("--dir", o.dir);
  parser.mebibytes("--size", o.size);
  parser.count("--runs", o.runs);
  parser.count("--sweep-runs", o.sweepRuns);
  parser.text("--csv", o.csv);
  parser.text("--markdown", o.markdown);
  return parser.parse(args) && !o.tandry.empty() && o.size >= kMiB &&
         o.runs >= 1;
}

// The memory a side may use: its ring, two chunks and 16 MiB for the rest.
double memoryBudgetMiB(const Way& w, std::int64_t defaultRing,
                       std::int64_t defaultChunk) {
  const std::int64_t ring = w.ring > 0 ? w.ring : defaultRing;
  const std::int64_t chunk = w.chunk > 0 ? w.chunk : defaultChunk;
  return static_cast<double>(ring + 2 * chunk + kMemorySlack) / kMiB;
}

// The ways of one set of cores, and where its comparisons sit in `ways`.
struct CoreSet {
  std::string cores;
  std::size_t first = 0, end = 0;  // its ways, the sweep included
  std::size_t fixedEnd = 0;        // its ways before the sweep
  int cat = -1, pv = -1, socat = -1, defaults = -1, compare = -1;
  int openssl = -1, sha = -1, compareSha = -1;
  int disk = -1, diskChunk = -1, pvDisk = -1, compareDisk = -1;
  int demo = -1, read = -1;
};

std::string coresText(const std::string& cores) {
  if (cores.empty()) return "any core";
  int count = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    pinToCores(cores);
    cpu_set_t pinned;
    sched_getaffinity(0, sizeof(pinned), &pinned);
    count = CPU_COUNT(&pinned);
    sched_setaffinity(0, sizeof(set), &set);
  }
  return "cores " + cores + " (" + std::to_string(count) + ")";
}

std::string ratioText(const std::vector<Way>& ways, int a, int b) {
  if (a < 0 || b < 0 || !ways[a].ok || !ways[b].ok) return "–";
  return fixed(ways[a].rate.median / ways[b].rate.median);
}

bool ratioAtLeast(const std::vector<Way>& ways, int a, int b, double least) {
  return a >= 0 && b >= 0 && ways[a].ok && ways[b].ok &&
         ways[a].rate.median >= least * ways[b].rate.median;
}

void addSet(std::vector<Way>& ways, std::vector<CoreSet>& sets,
            const Options& o, const std::string& cores,
            std::int64_t defaultChunk) {
  CoreSet set;
  set.cores = cores;
  set.first = ways.size();
  auto add = [&](Way w, int runs) {
    w.cores = cores;
    w.runsWanted = runs;
    ways.push_back(w);
    return int(ways.size() - 1);
  };
  set.cat = add(makeWay("cat FILE | cat", "cat"), o.runs);
  set.pv = add(makeWay("pv -q FILE | cat", "pv"), o.runs);
  set.socat =
      add(makeWay("socat -b 256KiB | socat", "socat", 0, 256 * kKiB), o.runs);
  set.read = add(makeWay("dd if=FILE of=/dev/null, the read alone", "read", 0,
                         defaultChunk),
                 o.runs);
  for (const char* kind : {"pipe", "socket", "queue"}) {
    for (std::int64_t chunk : {64 * kKiB, kMiB}) {
      add(makeWay(kind, kind, 0, chunk), o.runs);
    }
  }
  Way defaults = makeWay("tandry, defaults", "tandry");
  defaults.defaults = true;
  set.defaults = add(defaults, o.runs);
  Way sha = makeWay("tandry --sha256, both sides", "tandry");
  sha.sha256 = true;
  set.sha = add(sha, o.runs);
  set.openssl = add(makeWay("openssl dgst -sha256 FILE", "openssl"), o.runs);
  if (!o.compare.empty()) {
    Way other = makeWay("compared build, defaults", "tandry");
    other.program = o.compare;
    set.compare = add(other, o.runs);
    other.label = "compared build --sha256, both sides";
    other.sha256 = true;
    set.compareSha = add(other, o.runs);
  }
  if (!o.diskDir.empty()) {
    Way disk = makeWay("tandry, defaults, to a file on disk", "tandry");
    disk.toDisk = true;
    set.disk = add(disk, o.runs);
    Way diskChunk =
        makeWay("tandry --chunk 1 MiB, to a file on disk", "tandry", 0, kMiB);
    diskChunk.toDisk = true;
    set.diskChunk = add(diskChunk, o.runs);
    Way pvDisk = makeWay("pv -q FILE >file on disk, synced", "pv-file");
    pvDisk.toDisk = true;
    set.pvDisk = add(pvDisk, o.runs);
    if (!o.compare.empty()) {
      disk.label = "compared build, defaults, to a file on disk";
      disk.program = o.compare;
      set.compareDisk = add(disk, o.runs);
    }
  }
  set.demo = add(makeWay("tandry demo, the rate it prints", "demo"), o.runs);
  set.fixedEnd = ways.size();
  if (o.sweep) {
    for (const char* mode : {"library", "poll"}) {
      for (std::int64_t ring :
           {4 * kMiB, 8 * kMiB, 16 * kMiB, 64 * kMiB, 128 * kMiB, 256 * kMiB}) {
        for (std::int64_t chunk : {256 * kKiB, kMiB, 4 * kMiB}) {
          add(makeWay("tandry", "tandry", ring, chunk, mode), o.sweepRuns);
        }
      }
    }
  }
  set.end = ways.size();
  sets.push_back(set);
}

// Every way once per round, so that a change in the machine's load during
// the run touches all of them alike.
void runRounds(std::vector<Way>& ways, const Options& o,
               const std::string& file, double bound) {
  int rounds = 0;
  for (const Way& w : ways) rounds = std::max(rounds, w.runsWanted);
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    for (Way& w : ways) {
      if (r >= w.runsWanted || !w.ok) continue;
      if (!pinToCores(w.cores)) {
        std::fprintf(stderr, "goals: cannot pin to cores %s\n",
                     w.cores.c_str());
        w.ok = false;
        continue;
      }
      w.runs.push_back(runWay(w, o, file));
      pinToCores("");
      const PairRun& last = w.runs.back();
      if (!last.ok) {
        std::fprintf(
            stderr, "  %s: run %d failed: sender exit %d, receiver exit %d\n",
            w.label.c_str(), r + 1, last.senderStatus, last.receiverStatus);
        w.ok = false;
      }
    }
  }
  for (Way& w : ways) {
    summarize(w, o.size, bound);
    std::fprintf(stderr, "  %-10s %-40s ring %-8s chunk %-8s %-8s %s GiB/s\n",
                 w.cores.c_str(), w.label.c_str(), settingText(w.ring).c_str(),
                 settingText(w.chunk).c_str(), w.mode.c_str(),
                 w.ok ? fixed(w.rate.median).c_str() : "failed");
  }
}

bool isCommand(const Row& r) { return r.kind == "tandry"; }

Columns markdownColumns() {
  return {
      {"way", [](const Row& r) { return r.label; }},
      {"ring",
       [](const Row& r) { return isCommand(r) ? settingText(r.ring) : "–"; }},
      {"chunk",
       [](const Row& r) {
         return r.chunk > 0 || isCommand(r) ? settingText(r.chunk) : "–";
       }},
      {"waiting",
       [](const Row& r) {
         return isCommand(r) ? (r.mode.empty() ? "default" : r.mode) : "–";
       }},
      {"GiB/s", rateText},
      {"/ two-copy bound", [](const Row& r) { return percent(r.ratioBound); }},
      {"CPU s/GiB send", [](const Row& r) { return fixed(r.senderCpu, 3); }},
      {"CPU s/GiB recv", [](const Row& r) { return fixed(r.receiverCpu, 3); }},
      {"peak MiB send", [](const Row& r) { return fixed(r.senderPeakMiB, 0); }},
      {"peak MiB recv",
       [](const Row& r) { return fixed(r.receiverPeakMiB, 0); }},
  };
}

Columns csvColumns() {
  auto number = [](double Row::*field, int digits) {
    return
        [field, digits](const Row& r) { return csvNumber(r.*field, digits); };
  };
  return {
      {"cores", [](const Row& r) { return r.cores; }},
      {"label", [](const Row& r) { return r.label; }},
      {"kind", [](const Row& r) { return r.kind; }},
      {"ring_bytes", [](const Row& r) { return std::to_string(r.ring); }},
      {"chunk_bytes", [](const Row& r) { return std::to_string(r.chunk); }},
      {"mode", [](const Row& r) { return r.mode; }},
      {"runs", [](const Row& r) { return std::to_string(r.runs); }},
      {"ok", [](const Row& r) { return std::string(r.ok ? "1" : "0"); }},
      {"gibps_median", [](const Row& r) { return csvNumber(r.rate.median); }},
      {"gibps_min", [](const Row& r) { return csvNumber(r.rate.min); }},
      {"gibps_max", [](const Row& r) { return csvNumber(r.rate.max); }},
      {"ratio_bound", number(&Row::ratioBound, 4)},
      {"cpu_send_s_per_gib", number(&Row::senderCpu, 4)},
      {"cpu_recv_s_per_gib", number(&Row::receiverCpu, 4)},
      {"peak_send_mib", number(&Row::senderPeakMiB, 1)},
      {"peak_recv_mib", number(&Row::receiverPeakMiB, 1)},
  };
}

}  // namespace

int commandSuiteMain(const std::vector<std::string>& args) {
  Options o;
  if (!parseOptions(args, o)) {
    std::fprintf(stderr,
                 "usage: tandry-bench goals --tandry PROGRAM [--quick] "
                 "[--size MIB]\n       [--runs N] [--sweep-runs N] "
                 "[--no-sweep] [--dir DIR] [--disk-dir DIR]\n       "
                 "[--cores LIST]... [--compare PROGRAM] [--csv FILE] "
                 "[--markdown FILE]\n");
    return 2;
  }
  const std::int64_t wallStart = nowNs();
  // The command's defaults as this tree builds it; a --compare build of
  // other defaults is held to these.
  const std::int64_t defaultRing = tool::kDefaultRingBytes;
  const std::int64_t defaultChunk = tool::kDefaultChunkBytes;
  const std::string file = o.dir + "/" + uniqueName("tandry-goals") + ".iso";
  if (!makeFile(file, o.size)) {
    std::fprintf(stderr, "goals: cannot write %s\n", file.c_str());
    ::unlink(file.c_str());
    return 1;
  }

  std::vector<double> in, out;
  for (int i = 0; i < 3; ++i) {
    in.push_back(copyRate(CopyDirection::In, kMiB, o.size));
    out.push_back(copyRate(CopyDirection::Out, kMiB, o.size));
  }
  const double bound = twoCopyBound(spreadOf(in).median, spreadOf(out).median);

  std::vector<Way> ways;
  std::vector<CoreSet> sets;
  if (o.cores.empty()) o.cores.push_back("");
  for (const std::string& cores : o.cores) {
    addSet(ways, sets, o, cores, defaultChunk);
  }
  runRounds(ways, o, file, bound);
  ::unlink(file.c_str());

  std::ostringstream md;
  md << "Machine:\n\n" << machineFacts() << "\n";
  md << "A file of " << o.size / kMiB << " MiB in " << o.dir << " to /dev/null";
  if (!o.diskDir.empty()) md << " (and to a file in " << o.diskDir << ")";
  md << ". Every way runs once per round, the rounds one after the other; "
        "the median of the runs with the minimum and maximum in brackets. "
        "CPU is user plus system seconds per GiB of each whole process, "
        "memory the peak resident set of each. The two-copy bound (1 MiB "
        "copies) is "
     << fixed(bound) << " GiB/s. The tool's defaults: --ring "
     << settingText(defaultRing) << ", --chunk " << settingText(defaultChunk)
     << ".\n";
  for (const CoreSet& set : sets) {
    md << "\n### Pinned to " << coresText(set.cores) << "\n\n";
    std::vector<const Row*> rows;
    for (std::size_t i = set.first; i < set.end; ++i) rows.push_back(&ways[i]);
    writeMarkdownTable(markdownColumns(), rows, md);

    const Way* bestOther = nullptr;
    const Way* bestPipe = nullptr;
    for (std::size_t i = set.first; i < set.fixedEnd; ++i) {
      const Way& w = ways[i];
      if (!w.ok || w.kind == "tandry" || w.kind == "openssl" ||
          w.kind == "demo" || w.kind == "read" || w.toDisk) {
        continue;
      }
      if (bestOther == nullptr || w.rate.median > bestOther->rate.median) {
        bestOther = &w;
      }
      if ((w.kind == "pipe" || w.kind == "cat") &&
          (bestPipe == nullptr || w.rate.median > bestPipe->rate.median)) {
        bestPipe = &w;
      }
    }
    auto meetsCpu = [&](const Way& w) {
      return bestPipe != nullptr && w.senderCpu <= bestPipe->senderCpu / 2 &&
             w.receiverCpu <= bestPipe->receiverCpu / 2;
    };
    auto meetsMemory = [&](const Way& w) {
      const double budget = memoryBudgetMiB(w, defaultRing, defaultChunk);
      return w.senderPeakMiB <= budget && w.receiverPeakMiB <= budget;
    };
    auto verdict = [](bool met) { return met ? "met" : "not met"; };
    const Way& d = ways[std::size_t(set.defaults)];
    md << "\nGoals on " << coresText(set.cores) << ":\n\n";
    md << "- the defaults ahead of `pv -q FILE | cat`: "
       << ratioText(ways, set.defaults, set.pv) << " × ("
       << fixed(d.rate.median) << " against "
       << fixed(ways[std::size_t(set.pv)].rate.median) << " GiB/s), "
       << verdict(set.pv >= 0 && ways[std::size_t(set.pv)].ok && d.ok &&
                  d.rate.median > ways[std::size_t(set.pv)].rate.median)
       << "\n";
    md << "- `--sha256` on both sides at least half of `openssl dgst "
          "-sha256 FILE`: "
       << ratioText(ways, set.sha, set.openssl) << " × ("
       << fixed(ways[std::size_t(set.sha)].rate.median) << " against "
       << fixed(ways[std::size_t(set.openssl)].rate.median) << " GiB/s), "
       << verdict(ratioAtLeast(ways, set.sha, set.openssl, 0.5)) << "\n";
    md << "- the cost of `--sha256`: " << ratioText(ways, set.sha, set.defaults)
       << " × the rate of the defaults\n";
    md << "- the defaults against `cat FILE | cat`: "
       << ratioText(ways, set.defaults, set.cat)
       << " ×; against socat with 256 KiB blocks: "
       << ratioText(ways, set.defaults, set.socat) << " ×\n";
    if (bestOther != nullptr && d.ok) {
      md << "- faster than the best of the others (" << bestOther->label
         << (bestOther->chunk > 0 ? " " + settingText(bestOther->chunk) : "")
         << ", " << fixed(bestOther->rate.median)
         << " GiB/s): " << fixed(d.rate.median) << " GiB/s, "
         << verdict(d.rate.median > bestOther->rate.median) << "\n";
    }
    if (bestPipe != nullptr && d.ok) {
      md << "- at most half the pipe's CPU per GiB (fastest pipe: "
         << fixed(bestPipe->senderCpu, 3) << " send, "
         << fixed(bestPipe->receiverCpu, 3)
         << " recv): " << fixed(d.senderCpu, 3) << " send, "
         << fixed(d.receiverCpu, 3) << " recv, " << verdict(meetsCpu(d))
         << "\n";
    }
    if (d.ok) {
      md << "- memory at most the ring, two chunks and 16 MiB ("
         << fixed(memoryBudgetMiB(d, defaultRing, defaultChunk), 0)
         << " MiB): " << fixed(d.senderPeakMiB, 0) << " send, "
         << fixed(d.receiverPeakMiB, 0) << " recv, " << verdict(meetsMemory(d))
         << "\n";
      md << "- 70 % of the two-copy bound: "
         << fixed(100.0 * d.rate.median / bound, 0) << " %, "
         << verdict(d.rate.median >= 0.7 * bound) << "\n";
    }
    if (set.disk >= 0) {
      md << "- to a file on disk, against `pv -q FILE >file` and its sync: "
         << ratioText(ways, set.disk, set.pvDisk)
         << " × (--chunk 1 MiB: " << ratioText(ways, set.diskChunk, set.pvDisk)
         << " ×)\n";
    }
    md << "- the file read alone (`dd`, one process, "
       << settingText(defaultChunk)
       << " reads): " << fixed(ways[std::size_t(set.read)].rate.median)
       << " GiB/s; the defaults reach "
       << ratioText(ways, set.defaults, set.read) << " × of it\n";
    if (set.demo >= 0) {
      md << "- the rate `tandry demo` prints: "
         << fixed(ways[std::size_t(set.demo)].rate.median) << " GiB/s, "
         << ratioText(ways, set.demo, set.defaults)
         << " × the defaults' rate here\n";
    }
    if (set.compare >= 0) {
      md << "- against the compared build: defaults "
         << ratioText(ways, set.defaults, set.compare) << " ×, --sha256 "
         << ratioText(ways, set.sha, set.compareSha) << " ×";
      if (set.compareDisk >= 0) {
        md << ", to disk " << ratioText(ways, set.disk, set.compareDisk)
           << " ×";
      }
      md << "\n";
    }
    const Way* recommended = nullptr;
    for (std::size_t i = set.fixedEnd; i < set.end; ++i) {
      const Way& w = ways[i];
      if (!w.ok || !meetsCpu(w) || !meetsMemory(w)) continue;
      if (recommended == nullptr || w.rate.median > recommended->rate.median) {
        recommended = &w;
      }
    }
    if (recommended != nullptr) {
      md << "\nFastest setting of the sweep that keeps the CPU and memory "
            "goals: --ring "
         << settingText(recommended->ring) << " --chunk "
         << settingText(recommended->chunk) << " --wait-mode "
         << recommended->mode << ", " << fixed(recommended->rate.median)
         << " GiB/s.\n";
    } else if (o.sweep) {
      md << "\nNo setting of the sweep keeps both the CPU and the memory "
            "goals.\n";
    }
  }
  md << "\n"
     << fixed(static_cast<double>(nowNs() - wallStart) / 1e9, 0)
     << " s in all.\n";

  std::cout << md.str();
  if (!o.markdown.empty()) std::ofstream(o.markdown) << md.str();
  std::vector<const Row*> rows;
  for (const Way& w : ways) rows.push_back(&w);
  std::ofstream csv(o.csv);
  writeCsvTable(csvColumns(), rows, csv);
  return 0;
}

}  // namespace bench
