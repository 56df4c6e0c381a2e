// Starting a program as a child process, and talking to one of the
// benchmark's own sides through a control socket of text lines.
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

  // Runs `program` with `args`, looked up on PATH when it has no slash. The
  // child inherits `keepFds` and its standard streams (replaced by
  // `stdinFd` and `stdoutFd` where those are given); with `withControl` it
  // also gets one end of a control socket, whose number is added as
  // "--control N". Every other descriptor is closed on exec.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<int>& keepFds, bool withControl,
             int stdinFd = -1, int stdoutFd = -1);

  // The next line from the control socket without its line feed, or an
  // empty string when the child closed it or `timeoutMs` passed first.
  std::string readLine(int timeoutMs);
  // A line to the child through the control socket.
  void say(const std::string& line);

  // Waits for the child's end, at most `timeoutMs`, then kills it. Fills
  // `usage` with what the child used; true when it exited with status 0.
  bool wait(int timeoutMs, rusage* usage = nullptr);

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

// The child's side of the control socket: a line to the benchmark, and the
// next line from it (empty when the benchmark has gone).
void sendControlLine(int fd, const std::string& line);
std::string receiveControlLine(int fd);

}  // namespace bench

#endif  // TANDRY_BENCH_SPAWN_H
