#include "command_ways.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "bench_common.h"
#include "links.h"
#include "stamp.h"

namespace bench {

namespace {

// How many keys a transfer is tried on while its channel cannot be made.
constexpr int kFreshKeys = 3;
// The exit status of a side whose channel could not be made or opened
// (tools/tandry/exitstatus.h).
constexpr int kExitChannel = 2;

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
  explicit Transfer(std::string program_, std::string outDir_ = {})
      : program(std::move(program_)), outDir(std::move(outDir_)) {}
  // Sent into a pipe, or from a pipe into one, or with a digest.
  static Transfer intoAPipe(const std::string& program) {
    Transfer t(program);
    t.intoPipe = true;
    return t;
  }
  static Transfer pipeToPipe(const std::string& program) {
    Transfer t = intoAPipe(program);
    t.fromPipe = true;
    return t;
  }
  static Transfer hashed(const std::string& program) {
    Transfer t(program);
    t.sha256 = true;
    return t;
  }

  std::string program;
  std::string file;
  std::string outDir;  // the receiver writes a file here; /dev/null if empty
  bool sha256 = false;
  // The receiver writes into a pipe that `cat` reads (`recv KEY - | cat`).
  bool intoPipe = false;
  // The sender reads a pipe that `cat` writes (`cat FILE | send KEY -`).
  bool fromPipe = false;
};

// The two sides of a transfer on `key`; a pipe end goes through a shell as
// a user's pipeline runs.
RunSample runTransferOnce(const Transfer& t, const std::string& key) {
  std::optional<RunFile> out;
  if (!t.outDir.empty()) out.emplace(t.outDir, ".iso");
  Side send = t.fromPipe ? Side{"/bin/sh",
                                {"-c", "cat \"$2\" | \"$0\" send \"$1\" - -q",
                                 t.program, key, t.file}}
                         : Side{t.program, {"send", key, t.file, "-q"}};
  Side recv =
      t.intoPipe
          ? Side{"/bin/sh",
                 {"-c", "\"$0\" recv \"$1\" - -q | cat", t.program, key}}
          : Side{t.program, {"recv", key, out ? out->path : "/dev/null", "-q"}};
  if (t.sha256) {
    send.args.push_back("--sha256");
    recv.args.push_back("--sha256");
  }
  return runSides(toNull(send), toNull(recv));
}

RunSample runTransfer(const Transfer& t) {
  return onFreshKeys(
      "tandry-goals", kFreshKeys,
      [&t](const std::string& key) { return runTransferOnce(t, key); },
      [](const RunSample& run) { return run.senderExit == kExitChannel; },
      "the bench's set-up or the way: the channel could not be made");
}

// Two programs joined by a pipe, the way a shell runs `a | b`.
RunSample runPiped(Side first, Side second) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return RunSample{};
  first.stdoutFd = fds[1];
  second.stdinFd = fds[0];
  return runSides(first, second, {fds[0], fds[1]});
}

// A program that writes a fresh file in `dir` for each run, as `make` names
// it in the program's arguments.
RunSample runWriting(const std::string& dir,
                     const std::function<Side(const std::string&)>& make) {
  const RunFile out(dir, ".iso");
  return runSides(toNull(make(out.path)));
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

bool addCoreSet(const SuiteOptions& o, const std::string& cores,
                SampleFiles& files, std::vector<Way>& ways, CoreSet& set) {
  set.cores = cores;
  set.first = ways.size();
  const std::string file = files.of(o.size);
  auto add = [&](const std::string& id, const std::string& label,
                 const std::string& kind,
                 std::function<RunSample(const std::string&)> run) {
    Way w;
    w.cores = cores;
    w.label = label;
    w.kind = kind;
    w.amount = o.size;
    w.runsWanted = o.runs;
    w.run = [run, file] { return run(file); };
    set.ids[id] = ways.size();
    ways.push_back(w);
  };
  auto transfer = [&](const std::string& id, const std::string& label,
                      const Transfer& t) {
    add(id, label, "tandry", [t](const std::string& f) {
      Transfer run = t;
      run.file = f;
      return runTransfer(run);
    });
  };
  auto piped = [&](const std::string& id, const std::string& label,
                   const std::string& kind, const Side& first) {
    add(id, label, kind, [first](const std::string& f) {
      Side program = first;
      for (std::string& arg : program.args) {
        const std::size_t at = arg.find("FILE");
        if (at != std::string::npos) arg.replace(at, 4, f);
      }
      return runPiped(program, toNull({"/bin/cat", {}}));
    });
  };
  const std::string& tandry = o.tandry;
  add("floor", "cat FILE >/dev/null, the floor", "floor",
      [](const std::string& f) {
        return runSides(toNull({"/bin/cat", {f}}));
      });
  transfer("defaults", "tandry, defaults", Transfer(tandry));
  // Into a pipe, beside the programs a user would put in front of one.
  transfer("pipe", "tandry, defaults, recv - | cat",
           Transfer::intoAPipe(tandry));
  piped("pv", "pv -q FILE | cat", "pv", {"pv", {"-q", "FILE"}});
  piped("socat-pipe", "socat -b 1MiB FILE - | cat", "socat",
        {"socat", {"-u", "-b", std::to_string(kMiB), "OPEN:FILE", "STDOUT"}});
  piped("mbuffer-pipe", "mbuffer -q -i FILE | cat", "mbuffer",
        {"mbuffer", {"-q", "-i", "FILE"}});
  // From a pipe into a pipe, beside pv between the same two.
  transfer("from-pipe", "cat FILE | tandry send -, recv - | cat",
           Transfer::pipeToPipe(tandry));
  add("pv-from-pipe", "cat FILE | pv -q | cat", "pv", [](const std::string& f) {
    return runSides(toNull({"/bin/sh", {"-c", "cat \"$0\" | pv -q | cat", f}}));
  });
  transfer("sha256", "tandry --sha256, both sides", Transfer::hashed(tandry));
  add("openssl", "openssl dgst -sha256 FILE", "openssl",
      [](const std::string& f) {
        return runSides(toNull({"openssl", {"dgst", "-sha256", f}}));
      });
  // Into a file: in the tmpfs of the sample beside cp, and on a disc beside
  // dd's synced copy, as `tandry recv` syncs a file before it confirms.
  transfer("tmpfs", "tandry, defaults, to a file in " + o.dir,
           Transfer(tandry, o.dir));
  add("cp", "cp FILE to a file in " + o.dir, "cp",
      [dir = o.dir](const std::string& f) {
        return runWriting(dir, [&f](const std::string& out) {
          return Side{"cp", {f, out}};
        });
      });
  if (!o.diskDir.empty()) {
    transfer("disk", "tandry, defaults, to a file on disk",
             Transfer(tandry, o.diskDir));
    add("dd-disk", "dd bs=1M conv=fsync to a file on disk", "dd",
        [dir = o.diskDir](const std::string& f) {
          return runWriting(dir, [&f](const std::string& out) {
            return Side{
                "dd",
                {"if=" + f, "of=" + out, "bs=1M", "conv=fsync", "status=none"}};
          });
        });
  }
  if (!o.compare.empty()) {
    transfer("compare", "compared build, defaults", Transfer(o.compare));
    transfer("compare-pipe", "compared build, recv - | cat",
             Transfer::intoAPipe(o.compare));
  }
  set.end = ways.size();
  return !file.empty();
}

}  // namespace bench
