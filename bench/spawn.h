// Starting the benchmark's own executable again as the second process of a
// stream, and talking to it through a control pipe of text lines.
#ifndef TANDRY_BENCH_SPAWN_H
#define TANDRY_BENCH_SPAWN_H

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class ControlledProcess {
 public:
  ControlledProcess() = default;
  ~ControlledProcess();  // kills and reaps a child that still runs
  ControlledProcess(const ControlledProcess&) = delete;
  ControlledProcess& operator=(const ControlledProcess&) = delete;

  // Runs `program` with `args`. The child inherits `keepFds`, its standard
  // streams and a control pipe whose number is added as "--control N" when
  // `withControl` is set; every other descriptor is closed on exec.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<int>& keepFds, bool withControl = true,
             int stdinFd = -1, int stdoutFd = -1);

  // The next line from the control pipe without its line feed, or an empty
  // string when the child closed it or `timeoutMs` passed first.
  std::string readLine(int timeoutMs);

  // Waits for the child's end, at most `timeoutMs`, then kills it. Fills
  // `usage` with what the child used; true when it exited with status 0.
  bool wait(int timeoutMs, rusage* usage = nullptr);

  pid_t pid() const { return pid_; }
  // How the child ended, after wait: its exit status, 128 + the signal that
  // ended it, or -1 when wait had to kill it.
  int exitStatus() const { return exitStatus_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int exitStatus_ = -1;
  std::string pending_;
};

// The path of the running executable, for starting it again.
std::string selfPath();

// A line to the control pipe of the process that started this one.
void sendControlLine(int fd, const std::string& line);

}  // namespace bench

#endif  // TANDRY_BENCH_SPAWN_H
