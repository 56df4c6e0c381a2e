// The goals of the `tandry` command, measured the way a user moves an image:
// a file in tmpfs sent by one process and written to /dev/null by another.
// The same file goes the same way through `cat | cat`, an enlarged pipe, a
// socket pair and a message queue, and `tandry` is tried with several ring
// and chunk sizes in both of its waiting modes. Each side is a process of its
// own, so that wait4 reports its CPU time and its peak memory alone.
#include "goals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench_common.h"
#include "links.h"
#include "memlimit.h"
#include "report.h"
#include "spawn.h"
#include "stamp.h"

namespace bench {

namespace {

constexpr int kRunTimeoutMs = 300000;
// How long a side may go on after its peer has failed.
constexpr int kFailedPeerMs = 5000;
constexpr std::int64_t kMemorySlack = 16 * kMiB;

struct GoalOptions {
  std::string tandry;
  std::string dir = "/dev/shm";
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

// A default-constructed run is a failed one, so the early returns after a setup error can hand it
// back unchanged.
struct PairRun {
  bool ok = false;
  int senderStatus = -1;  // exit statuses, for the report of a failure
  int receiverStatus = -1;
  double seconds = 0;
  Usage sender, receiver;
};

// One line of the comparison: a way of moving the file and its runs.
struct Way {
  std::string label;
  std::string kind;  // cat, pipe, socket, queue, tandry
  // For tandry, zero means that the option is not passed and the tool picks its own value;
  // sizeText prints it as "default".
  std::int64_t ring = 0;
  std::int64_t chunk = 0;
  std::string mode;  // tandry's waiting mode, empty for its default
  bool defaults = false;
  std::vector<PairRun> runs;
  Spread rate;
  double senderCpu = NAN, receiverCpu = NAN;  // seconds per GiB, median
  double senderRss = NAN, receiverRss = NAN;  // MiB, the largest of the runs
  bool ok = true;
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
  // Linux gives ru_maxrss in KiB, hence the factor: 20480 becomes 20 MiB in bytes. The CPU figure
  // adds both times, so 1.2 s user and 0.3 s system give 1.5.
  return {seconds(r.ru_utime) + seconds(r.ru_stime),
          static_cast<std::int64_t>(r.ru_maxrss) * kKiB};
}

// Starts both sides at once and waits for both; `parentFds` are the
// parent's copies of descriptors that only the children use.
PairRun runPair(const Side& send, const Side& recv,
                const std::vector<int>& parentFds) {
  PairRun run;
  ChildProcess sender, receiver;
  // The clock starts before the first process does and stops after both have been waited for, so
  // the measured time includes process start and exit as well as the transfer.
  const std::int64_t start = nowNs();
  const bool started = sender.start(send.program, send.args, send.keepFds,
                                    false, send.stdinFd, send.stdoutFd) &&
                       receiver.start(recv.program, recv.args, recv.keepFds,
                                      false, recv.stdinFd, recv.stdoutFd);
  // Done even when a start failed. While the parent still held a pipe's write end, a reader that
  // runs to end of file would never see it.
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

// Turns a way into two sides wired for its kind and hands them to runPair. The pipe, socket and
// queue kinds run this same program in its file-send and file-recv roles. A transport that cannot
// be set up yields a failed run.
PairRun runWay(const Way& way, const GoalOptions& o, const std::string& file) {
  const std::string self = selfPath();
  const std::string chunk = std::to_string(way.chunk);
  const int null = devNull();
  PairRun run;
  if (way.kind == "cat") {
    int fds[2];
    // Close-on-exec keeps each cat from inheriting the ends it is not given. A receiver that also
    // held the write end would wait for an end of file that never comes.
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    Side send{"/bin/cat", {file}, {}, -1, fds[1]};
    Side recv{"/bin/cat", {}, {}, fds[0], null};
    run = runPair(send, recv, {fds[0], fds[1]});
  } else if (way.kind == "pipe" || way.kind == "socket") {
    int fds[2];
    if (way.kind == "pipe") {
      if (::pipe2(fds, O_CLOEXEC) != 0) return run;
      ::fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
      // pipe2 puts the read end first, while a socket pair works either way round. After the swap
      // fds[0] is the sender's end for both kinds, so the sides below need no separate cases: {5,
      // 6} becomes {6, 5}.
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
      // The parent makes the queue before either side starts, so both can open it by name. It
      // holds eight messages of one chunk each, 8 MiB with 1 MiB chunks.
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
    // The queue's name outlives the processes that used it, so it is removed here on success and
    // failure alike.
    bip::message_queue::remove(name.c_str());
  } else {
    const std::string key = uniqueName("tandry-goals");
    std::vector<std::string> sendArgs{"send", key, file, "-q"};
    std::vector<std::string> recvArgs{"recv", key, "/dev/null", "-q"};
    // Only the sender is given the ring size; the chunk size and waiting mode go to both. Leaving
    // out zero and empty values is what makes the defaults way measure the tool's own choices.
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
    run = runPair(Side{o.tandry, sendArgs, {}, -1, null},
                  Side{o.tandry, recvArgs, {}, -1, null}, {});
  }
  ::close(null);
  return run;
}

// Reduces a way's runs to the figures the tables print. One failed run marks the whole way as
// failed, though the good runs still enter the figures, and a way with no good run fails as well.
void summarize(Way& way, std::int64_t size) {
  // With a 256 MiB file gib is 0.25, so a run of 0.05 s counts as 5 GiB/s and 0.02 s of CPU as
  // 0.08 s per GiB.
  const double gib = static_cast<double>(size) / kGiB;
  std::vector<double> rates, sendCpu, recvCpu;
  // The maxima must start at zero rather than at their initial NAN: a comparison with NAN is
  // false, so std::max would keep the NAN for ever.
  way.senderRss = way.receiverRss = 0;
  for (const PairRun& run : way.runs) {
    if (!run.ok) {
      way.ok = false;
      continue;
    }
    rates.push_back(gib / run.seconds);
    sendCpu.push_back(run.sender.cpu / gib);
    recvCpu.push_back(run.receiver.cpu / gib);
    way.senderRss =
        std::max(way.senderRss, static_cast<double>(run.sender.rss) / kMiB);
    way.receiverRss =
        std::max(way.receiverRss, static_cast<double>(run.receiver.rss) / kMiB);
  }
  if (rates.empty()) way.ok = false;
  way.rate = spreadOf(rates);
  way.senderCpu = spreadOf(sendCpu).median;
  way.receiverCpu = spreadOf(recvCpu).median;
}

// Writes whole MiB pieces, so a size between two MiB would be rounded up; the option parser yields
// only whole MiB. O_EXCL makes an existing path an error instead of overwriting it.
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
  // close comes first in the condition so that the descriptor is closed after a failed write too;
  // its own error also fails the file.
  return ::close(fd) == 0 && ok;
}

std::string fixed(double v, int digits = 2) {
  if (std::isnan(v)) return "–";
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, v);
  return text;
}

std::string sizeText(std::int64_t bytes) {
  if (bytes == 0) return "default";
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes / kKiB) + " KiB";
}

// Options without a value are matched before the check that one follows, so a last argument that
// needs a value is refused, as an unknown one is. Later options override earlier ones: --quick
// after --size sets 256 MiB again.
bool parseGoalOptions(const std::vector<std::string>& args, GoalOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--quick") {
      o.size = 256 * kMiB;
    } else if (a == "--no-sweep") {
      o.sweep = false;
    } else if (!hasValue) {
      return false;
    } else if (a == "--tandry") {
      o.tandry = args[++i];
    } else if (a == "--dir") {
      o.dir = args[++i];
    } else if (a == "--size") {
      o.size = std::atoll(args[++i].c_str()) * kMiB;
    } else if (a == "--runs") {
      o.runs = std::atoi(args[++i].c_str());
    } else if (a == "--sweep-runs") {
      o.sweepRuns = std::atoi(args[++i].c_str());
    } else if (a == "--csv") {
      o.csv = args[++i];
    } else if (a == "--markdown") {
      o.markdown = args[++i];
    } else {
      return false;
    }
  }
  return !o.tandry.empty() && o.size >= kMiB && o.runs >= 1;
}

// The memory a side may use: its ring, two chunks and 16 MiB for the rest.
double memoryBudgetMiB(const Way& w, std::int64_t defaultRing,
                       std::int64_t defaultChunk) {
  // Zero stands for the tool's default, which is put in before adding up. A ring of 8 MiB with 1
  // MiB chunks may use 8 + 2 + 16 = 26 MiB.
  const std::int64_t ring = w.ring > 0 ? w.ring : defaultRing;
  const std::int64_t chunk = w.chunk > 0 ? w.chunk : defaultChunk;
  return static_cast<double>(ring + 2 * chunk + kMemorySlack) / kMiB;
}

// The defaults that `tandry --help` states, so the budget follows the tool.
void toolDefaults(const std::string& tandry, std::int64_t& ring,
                  std::int64_t& chunk) {
  // These values stay when the program cannot be run or its help has no line of the expected form.
  ring = 4 * kMiB;
  chunk = 2 * kMiB;
  const std::string command = tandry + " --help 2>/dev/null";
  FILE* help = ::popen(command.c_str(), "r");
  if (help == nullptr) return;
  char line[512];
  while (std::fgets(line, sizeof(line), help) != nullptr) {
    double r = 0, c = 0;
    char ru[8] = {}, cu[8] = {};
    const char* at = std::strstr(line, "Defaults: --ring ");
    // All four fields must convert, or the line is ignored. "Defaults: --ring 8 MiB, --chunk 1
    // MiB" gives 8, "Mi", 1 and "Mi"; the set leaves out the B, and the unit is chosen by the
    // first letter alone.
    if (at != nullptr &&
        std::sscanf(at, "Defaults: --ring %lf %7[KMGi]B, --chunk %lf %7[KMGi]B",
                    &r, ru, &c, cu) == 4) {
      auto unit = [](const char* u) {
        return u[0] == 'G' ? kGiB : u[0] == 'M' ? kMiB : kKiB;
      };
      ring = static_cast<std::int64_t>(r * static_cast<double>(unit(ru)));
      chunk = static_cast<std::int64_t>(c * static_cast<double>(unit(cu)));
    }
  }
  ::pclose(help);
}

}  // namespace

// Makes the test file, measures the memory bound, runs the fixed ways and then the sweep, and
// judges tandry against the others. The exit status is 2 for bad options and 1 when the file
// cannot be written; failed ways and goals not met still end in 0.
int goalsMain(const std::vector<std::string>& args) {
  GoalOptions o;
  if (!parseGoalOptions(args, o)) {
    std::fprintf(stderr,
                 "usage: tandry-bench goals --tandry PROGRAM [--quick] "
                 "[--size MIB]\n       [--runs N] [--sweep-runs N] "
                 "[--no-sweep] [--dir DIR] [--csv FILE]\n       "
                 "[--markdown FILE]\n");
    return 2;
  }
  const std::int64_t wallStart = nowNs();
  std::int64_t defaultRing = 0, defaultChunk = 0;
  toolDefaults(o.tandry, defaultRing, defaultChunk);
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
  // Each byte is copied twice, so medians of 12 GiB/s in and 6 GiB/s out give 1 / (1/12 + 1/6) = 4
  // GiB/s.
  const double bound = twoCopyBound(spreadOf(in).median, spreadOf(out).median);

  std::vector<Way> ways;
  ways.push_back(makeWay("cat FILE | cat >/dev/null", "cat"));
  for (const char* kind : {"pipe", "socket", "queue"}) {
    for (std::int64_t chunk : {64 * kKiB, kMiB}) {
      ways.push_back(makeWay(kind, kind, 0, chunk));
    }
  }
  // Must stay the last way before fixedWays is taken, because the goals below look it up as
  // ways[fixedWays - 1].
  Way defaults = makeWay("tandry, defaults", "tandry");
  defaults.defaults = true;
  ways.push_back(defaults);
  // One cat way, six of pipe, socket and queue, and the defaults make 8. Ways below this index run
  // o.runs times, those from it on belong to the sweep and run o.sweepRuns times.
  const std::size_t fixedWays = ways.size();
  if (o.sweep) {
    for (const char* mode : {"library", "poll"}) {
      for (std::int64_t ring :
           {4 * kMiB, 8 * kMiB, 16 * kMiB, 64 * kMiB, 128 * kMiB, 256 * kMiB}) {
        for (std::int64_t chunk : {256 * kKiB, kMiB, 4 * kMiB}) {
          ways.push_back(makeWay("tandry", "tandry", ring, chunk, mode));
        }
      }
    }
  }
  for (std::size_t i = 0; i < ways.size(); ++i) {
    // The list is complete here. It must not grow from now on, since this reference and the
    // pointers to the best ways below point into it.
    Way& w = ways[i];
    const int runs = i < fixedWays ? o.runs : o.sweepRuns;
    for (int r = 0; r < runs; ++r) {
      w.runs.push_back(runWay(w, o, file));
      const PairRun& last = w.runs.back();
      // The first failure ends a way's runs: summarize marks it failed whatever the others give,
      // and a hanging way would cost its time limit again each time.
      if (!last.ok) {
        std::fprintf(stderr,
                     "  run %d failed: sender exit %d, receiver exit %d\n",
                     r + 1, last.senderStatus, last.receiverStatus);
        break;
      }
    }
    summarize(w, o.size);
    std::fprintf(stderr, "  %-26s ring %-8s chunk %-8s %-8s %s GiB/s\n",
                 w.label.c_str(), sizeText(w.ring).c_str(),
                 sizeText(w.chunk).c_str(), w.mode.c_str(),
                 w.ok ? fixed(w.rate.median).c_str() : "failed");
  }
  ::unlink(file.c_str());

  // The comparison: the best of the others, the pipe's CPU, the budget.
  const Way* bestOther = nullptr;
  // The fastest of the cat and pipe ways, at whatever chunk size, is the yardstick for CPU; a
  // slower one is not used even if it needs less CPU.
  const Way* bestPipe = nullptr;
  for (std::size_t i = 0; i < fixedWays; ++i) {
    const Way& w = ways[i];
    if (!w.ok || w.kind == "tandry") continue;
    if (bestOther == nullptr || w.rate.median > bestOther->rate.median) {
      bestOther = &w;
    }
    if ((w.kind == "pipe" || w.kind == "cat") &&
        (bestPipe == nullptr || w.rate.median > bestPipe->rate.median)) {
      bestPipe = &w;
    }
  }
  // Each side is held to half of the matching pipe side, so a cheap receiver cannot make up for a
  // dear sender. With 0.20 and 0.30 s per GiB for the pipe, the limits are 0.10 and 0.15.
  auto meetsCpu = [&](const Way& w) {
    return bestPipe != nullptr && w.senderCpu <= bestPipe->senderCpu / 2 &&
           w.receiverCpu <= bestPipe->receiverCpu / 2;
  };
  auto meetsMemory = [&](const Way& w) {
    const double budget = memoryBudgetMiB(w, defaultRing, defaultChunk);
    return w.senderRss <= budget && w.receiverRss <= budget;
  };
  const Way* recommended = nullptr;
  for (const Way& w : ways) {
    // The defaults way is left out because it has neither sizes nor a mode to print as a setting,
    // so the candidates come from the sweep alone.
    if (w.kind != "tandry" || !w.ok || w.defaults) continue;
    if (!meetsCpu(w) || !meetsMemory(w)) continue;
    if (recommended == nullptr || w.rate.median > recommended->rate.median) {
      recommended = &w;
    }
  }

  std::ostringstream md;
  md << "Machine:\n\n" << machineFacts() << "\n";
  md << "A file of " << o.size / kMiB << " MiB in " << o.dir
     << " to /dev/null; the median of the runs with the minimum and maximum "
        "in brackets; CPU is user plus system seconds per GiB of each whole "
        "process, memory the peak resident set of each. The two-copy bound "
        "(1 MiB copies) is "
     << fixed(bound) << " GiB/s. The tool's defaults: --ring "
     << sizeText(defaultRing) << ", --chunk " << sizeText(defaultChunk)
     << ".\n\n";
  md << "| way | ring | chunk | waiting | GiB/s | / two-copy bound | CPU s/GiB "
        "send | CPU s/GiB recv | peak MiB send | peak MiB recv |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n";
  std::ostringstream csv;
  csv << "label,kind,ring_bytes,chunk_bytes,mode,runs,ok,gibps_median,"
         "gibps_min,gibps_max,ratio_bound,cpu_send_s_per_gib,"
         "cpu_recv_s_per_gib,peak_send_mib,peak_recv_mib\n";
  for (const Way& w : ways) {
    const bool isTandry = w.kind == "tandry";
    std::string label = w.label;
    // A bare bar would end the Markdown cell. Each one gets a backslash in front, and the search
    // goes on two characters later, past both, or it would find the same bar again for ever.
    for (std::size_t at = label.find('|'); at != std::string::npos;
         at = label.find('|', at + 2)) {
      label.replace(at, 1, "\\|");
    }
    md << "| " << label << " | " << (isTandry ? sizeText(w.ring) : "–") << " | "
       << (w.kind == "cat" ? "–" : sizeText(w.chunk)) << " | "
       << (isTandry ? (w.mode.empty() ? "default" : w.mode) : "–") << " | "
       << (w.ok ? fixed(w.rate.median) + " (" + fixed(w.rate.min) + "–" +
                      fixed(w.rate.max) + ")"
                : "failed")
       << " | " << fixed(100.0 * w.rate.median / bound, 0) << " % | "
       << fixed(w.senderCpu, 3) << " | " << fixed(w.receiverCpu, 3) << " | "
       << fixed(w.senderRss, 0) << " | " << fixed(w.receiverRss, 0) << " |\n";
    csv << w.label << "," << w.kind << "," << w.ring << "," << w.chunk << ","
        << w.mode << "," << w.runs.size() << "," << (w.ok ? 1 : 0) << ","
        << fixed(w.rate.median, 4) << "," << fixed(w.rate.min, 4) << ","
        << fixed(w.rate.max, 4) << "," << fixed(w.rate.median / bound, 4) << ","
        << fixed(w.senderCpu, 4) << "," << fixed(w.receiverCpu, 4) << ","
        << fixed(w.senderRss, 1) << "," << fixed(w.receiverRss, 1) << "\n";
  }
  const Way& d = ways[fixedWays - 1];
  md << "\nGoals for `tandry` with its defaults:\n\n";
  if (bestOther != nullptr && d.ok) {
    md << "- faster than the best of the others (" << bestOther->label << " "
       << sizeText(bestOther->chunk) << ", " << fixed(bestOther->rate.median)
       << " GiB/s): " << fixed(d.rate.median) << " GiB/s, "
       << (d.rate.median > bestOther->rate.median ? "met" : "not met") << "\n";
  }
  if (bestPipe != nullptr && d.ok) {
    md << "- at most half the pipe's CPU per GiB (fastest pipe: "
       << fixed(bestPipe->senderCpu, 3) << " send, "
       << fixed(bestPipe->receiverCpu, 3) << " recv): " << fixed(d.senderCpu, 3)
       << " send, " << fixed(d.receiverCpu, 3) << " recv, "
       << (meetsCpu(d) ? "met" : "not met") << "\n";
  }
  if (d.ok) {
    md << "- memory at most the ring, two chunks and 16 MiB ("
       << fixed(memoryBudgetMiB(d, defaultRing, defaultChunk), 0)
       << " MiB): " << fixed(d.senderRss, 0) << " send, "
       << fixed(d.receiverRss, 0) << " recv, "
       << (meetsMemory(d) ? "met" : "not met") << "\n";
    // With a bound of 4 GiB/s the mark is 2.8 GiB/s. The percentage is printed rounded, so 69.6
    // shows as 70 % and is still not met.
    md << "- 70 % of the two-copy bound: "
       << fixed(100.0 * d.rate.median / bound, 0) << " %, "
       << (d.rate.median >= 0.7 * bound ? "met" : "not met") << "\n";
  }
  if (recommended != nullptr) {
    md << "\nFastest setting that keeps the CPU and memory goals: --ring "
       << sizeText(recommended->ring) << " --chunk "
       << sizeText(recommended->chunk) << " --wait-mode " << recommended->mode
       << ", " << fixed(recommended->rate.median) << " GiB/s.\n";
  } else if (o.sweep) {
    md << "\nNo setting tried keeps both the CPU and the memory goals.\n";
  }
  md << "\n"
     << fixed(static_cast<double>(nowNs() - wallStart) / 1e9, 0)
     << " s in all.\n";

  std::cout << md.str();
  if (!o.markdown.empty()) std::ofstream(o.markdown) << md.str();
  std::ofstream(o.csv) << csv.str();
  return 0;
}

// Runs one end of a pipe, socket or queue transfer, as started by runWay. Arguments are read as
// name and value pairs; unknown names and an odd last word are passed over without an error.
int goalsRoleMain(const std::string& role,
                  const std::vector<std::string>& args) {
  std::string file, queue;
  int fd = -1;
  std::int64_t chunk = kMiB, size = 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& a = args[i];
    const std::string& v = args[i + 1];
    if (a == "--fd") fd = std::atoi(v.c_str());
    if (a == "--queue") queue = v;
    if (a == "--chunk") chunk = std::atoll(v.c_str());
    if (a == "--file") file = v;
    if (a == "--size") size = std::atoll(v.c_str());
  }
  char* buffer = allocBuffer(static_cast<std::size_t>(chunk), false);
  std::string error;
  if (role == "file-send") {
    std::unique_ptr<ProducerLink> link =
        queue.empty() ? fdSender(fd) : openQueueSender(queue, error);
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (!link || in < 0 || buffer == nullptr) return 1;
    for (;;) {
      const ssize_t n = ::read(in, buffer, static_cast<std::size_t>(chunk));
      // A signal before any byte arrived makes read fail with EINTR; nothing was lost, so the read
      // is repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 1;
      if (n == 0) break;
      if (!link->send(buffer, n)) return 1;
    }
    ::close(in);
    return link->finish() ? 0 : 1;
  }
  StreamParams params;
  params.chunk = chunk;
  std::unique_ptr<ConsumerLink> link =
      queue.empty() ? openFdConsumer(params, std::to_string(fd), error)
                    : openQueueConsumer(params, queue, error);
  const int out = devNull();
  if (!link || out < 0 || buffer == nullptr) return 1;
  std::int64_t got = 0;
  while (got < size) {
    const std::int64_t n = link->receive(buffer, chunk);
    if (n <= 0) break;
    if (::write(out, buffer, static_cast<std::size_t>(n)) != n) return 1;
    got += n;
  }
  ::close(out);
  // An end or error before the full size leaves got short, and exit status 1 tells the parent so.
  return got == size ? 0 : 1;
}

}  // namespace bench
