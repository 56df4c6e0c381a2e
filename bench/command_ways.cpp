#include "command_ways.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "bench_common.h"
#include "defaults.h"
#include "links.h"
#include "stamp.h"

namespace bench {

namespace {

// The short transfer reported beside the long one.
constexpr std::int64_t kShortFileBytes = 64 * kMiB;
// socat's block, the size of a socket's buffer.
constexpr std::int64_t kSocatBlock = 256 * kKiB;

bool writeSampleFile(const std::string& path, std::int64_t size) {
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
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::int64_t>(kMiB, size - at));
    ok = ::write(fd, chunk.data(), piece) == static_cast<ssize_t>(piece);
  }
  return ::close(fd) == 0 && ok;
}

// A file for one run in `dir`, removed when the run is over, so that each
// run writes into fresh pages as a user's copy would.
struct RunFile {
  explicit RunFile(const std::string& dir, const char* suffix = "")
      : path(dir + "/" + uniqueName("tandry-goals-out") + suffix) {}
  ~RunFile() { ::unlink(path.c_str()); }
  std::string path;
};

Side toNull(Side side) {
  side.stdoutPath = "/dev/null";
  return side;
}

// How a transfer with `tandry send` and `tandry recv` is run.
struct Transfer {
  std::string program;
  std::string file;
  std::string outDir;  // the receiver writes a file here; /dev/null if empty
  bool sha256 = false;
};

RunSample runTransfer(const Transfer& t) {
  const std::string key = uniqueName("tandry-goals");
  std::optional<RunFile> out;
  if (!t.outDir.empty()) out.emplace(t.outDir, ".iso");
  Side send = toNull({t.program, {"send", key, t.file, "-q"}});
  Side recv =
      toNull({t.program, {"recv", key, out ? out->path : "/dev/null", "-q"}});
  if (t.sha256) {
    send.args.push_back("--sha256");
    recv.args.push_back("--sha256");
  }
  return runSides(send, recv);
}

// `tandry recv KEY - | cat`: the receiver writes into a pipe as a user's
// next program would read it, through a shell as a user's pipeline runs.
RunSample runTransferToPipe(const std::string& program,
                            const std::string& file) {
  const std::string key = uniqueName("tandry-goals");
  const Side send = toNull({program, {"send", key, file, "-q"}});
  const Side recv = toNull(
      {"/bin/sh", {"-c", "\"$0\" recv \"$1\" - -q | cat", program, key}});
  return runSides(send, recv);
}

// Two programs joined by a pipe, the way a shell runs `a | b`.
RunSample runPiped(Side first, Side second) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return RunSample{};
  first.stdoutFd = fds[1];
  second.stdinFd = fds[0];
  return runSides(first, second, {fds[0], fds[1]});
}

// One socat sends the file into a Unix socket, another takes it out: a
// stream between two processes as socat makes one. The receiver retries
// its connect until the sender listens.
RunSample runSocat(const std::string& file) {
  const std::string block = std::to_string(kSocatBlock);
  const std::string socket = "/tmp/" + uniqueName("tandry-goals") + ".sock";
  const RunSample run = runSides(
      Side{"socat",
           {"-u", "-b", block, "OPEN:" + file, "UNIX-LISTEN:" + socket}},
      toNull(Side{"socat",
                  {"-u", "-b", block,
                   "UNIX-CONNECT:" + socket + ",retry=5000,interval=0.001",
                   "STDOUT"}}));
  ::unlink(socket.c_str());
  return run;
}

// `pv` writing a file, synced inside its time as `tandry recv` syncs its
// file before it confirms, so that both have put the bytes on the disc.
RunSample runPvToFile(const std::string& file, const std::string& dir) {
  const RunFile out(dir, ".iso");
  Side pv{"pv", {"-q", file}};
  pv.stdoutPath = out.path;
  pv.syncOutput = true;
  return runSides(pv);
}

// The rate that `tandry demo` printed: the image's size from the line that
// names image.iso ("(N bytes)") over the seconds of its "moved ... in S s"
// line, which time the bytes through the ring alone.
double demoPrintedGibps(const std::string& path) {
  std::ifstream text(path);
  std::string line;
  double bytes = NAN, seconds = NAN;
  while (std::getline(text, line)) {
    const std::size_t count = line.rfind(" bytes)");
    if (line.find("image.iso: ") != std::string::npos &&
        count != std::string::npos) {
      const std::size_t open = line.rfind('(', count);
      if (open != std::string::npos) bytes = std::atof(line.c_str() + open + 1);
    }
    const std::size_t in = line.find(" in ");
    if (line.rfind("   moved ", 0) == 0 && in != std::string::npos) {
      seconds = std::atof(line.c_str() + in + 4);
    }
  }
  if (!(seconds > 0) || !(bytes > 0)) return NAN;
  return bytes / seconds / static_cast<double>(kGiB);
}

// What a new user runs first, as it is: its own image, in TMPDIR.
RunSample runDemo(const std::string& program, const std::string& dir) {
  const RunFile printed(dir, ".txt");
  Side demo{program, {"demo"}};
  demo.stdoutPath = printed.path;
  RunSample run = runSides(demo);
  run.printedGibps = demoPrintedGibps(printed.path);
  if (run.ok && std::isnan(run.printedGibps)) {
    run.ok = false;
    run.error = "no rate in what the demo printed";
  }
  return run;
}

}  // namespace

SampleFiles::~SampleFiles() {
  for (const auto& made : paths_) ::unlink(made.second.c_str());
}

std::string SampleFiles::of(std::int64_t bytes) {
  const auto known = paths_.find(bytes);
  if (known != paths_.end()) return known->second;
  const std::string path = dir_ + "/" + uniqueName("tandry-goals") + ".iso";
  paths_[bytes] = path;
  return writeSampleFile(path, bytes) ? path : std::string();
}

const Way* CoreSet::find(const std::vector<Way>& ways,
                         const std::string& id) const {
  const auto at = ids.find(id);
  if (at == ids.end() || !ways[at->second].ok) return nullptr;
  return &ways[at->second];
}

bool timedAlone(const Row& r) {
  return r.kind == "version" || (r.amount > 0 && r.amount < kMiB);
}

bool addCoreSet(const SuiteOptions& o, const std::string& cores,
                SampleFiles& files, std::vector<Way>& ways, CoreSet& set) {
  set.cores = cores;
  set.first = ways.size();
  bool filesMade = true;
  auto add = [&](const std::string& id, const std::string& label,
                 const std::string& kind, std::int64_t bytes,
                 std::function<RunSample(const std::string&)> run) {
    const std::string file = files.of(bytes);
    filesMade = filesMade && !file.empty();
    Way w;
    w.cores = cores;
    w.label = label;
    w.kind = kind;
    w.amount = bytes;
    w.runsWanted = o.runs;
    w.run = [run, file] { return run(file); };
    set.ids[id] = ways.size();
    ways.push_back(w);
  };
  auto transfer = [&](const std::string& id, const std::string& label,
                      const std::string& program, std::int64_t bytes,
                      const std::string& outDir, bool sha256) {
    add(id, label, "tandry", bytes,
        [program, outDir, sha256](const std::string& file) {
          return runTransfer({program, file, outDir, sha256});
        });
  };
  const std::string& tandry = o.tandry;
  add("floor", "cat FILE >/dev/null, the floor", "floor", o.size,
      [](const std::string& file) {
        return runSides(toNull({"/bin/cat", {file}}));
      });
  add("pv", "pv -q FILE | cat", "pv", o.size, [](const std::string& file) {
    return runPiped({"pv", {"-q", file}}, toNull({"/bin/cat", {}}));
  });
  add("socat", "socat -b 256KiB over a Unix socket", "socat", o.size, runSocat);
  transfer("defaults", "tandry, defaults", tandry, o.size, "", false);
  // Into a pipe, beside the programs a user would put in front of one.
  add("pipe", "tandry, defaults, recv - | cat", "tandry", o.size,
      [tandry](const std::string& file) {
        return runTransferToPipe(tandry, file);
      });
  add("socat-pipe", "socat -b 1MiB FILE - | cat", "socat", o.size,
      [](const std::string& file) {
        return runPiped(
            {"socat",
             {"-u", "-b", std::to_string(kMiB), "OPEN:" + file, "STDOUT"}},
            toNull({"/bin/cat", {}}));
      });
  add("mbuffer-pipe", "mbuffer -q -i FILE | cat", "mbuffer", o.size,
      [](const std::string& file) {
        return runPiped({"mbuffer", {"-q", "-i", file}},
                        toNull({"/bin/cat", {}}));
      });
  transfer("sha256", "tandry --sha256, both sides", tandry, o.size, "", true);
  add("openssl", "openssl dgst -sha256 FILE", "openssl", o.size,
      [](const std::string& file) {
        return runSides(toNull({"openssl", {"dgst", "-sha256", file}}));
      });
  if (!o.compare.empty()) {
    transfer("compare", "compared build, defaults", o.compare, o.size, "",
             false);
    transfer("compare-sha256", "compared build --sha256, both sides", o.compare,
             o.size, "", true);
  }
  if (!o.diskDir.empty()) {
    transfer("disk", "tandry, defaults, to a file on disk", tandry, o.size,
             o.diskDir, false);
    add("pv-disk", "pv -q FILE >file on disk, synced", "pv-file", o.size,
        [dir = o.diskDir](const std::string& file) {
          return runPvToFile(file, dir);
        });
    if (!o.compare.empty()) {
      transfer("compare-disk", "compared build, defaults, to a file on disk",
               o.compare, o.size, o.diskDir, false);
    }
  }
  // The demo writes its copy of its own image to memory: this is the plain
  // transfer that its printed rate compares with, an image of its size.
  transfer("memory",
           "tandry, defaults, " + sizeText(tool::kDefaultDemoBytes) +
               " to a file in " + o.dir,
           tandry, tool::kDefaultDemoBytes, o.dir, false);
  add("demo", "tandry demo, the rate it prints", "demo",
      tool::kDefaultDemoBytes, [tandry, dir = o.dir](const std::string&) {
        return runDemo(tandry, dir);
      });
  // The fixed cost of a transfer is timed apart, in a plain spawn loop
  // (fixed_cost.h): the harness's own control of each side would be part of
  // these rows' times.
  if (o.size > kShortFileBytes) {
    transfer("short", "tandry, defaults, 64 MiB", tandry, kShortFileBytes, "",
             false);
  }
  set.end = ways.size();
  return filesMade;
}

}  // namespace bench
