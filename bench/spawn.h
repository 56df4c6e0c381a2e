// The bench's one way to run a program: started with its standard streams
// and descriptors wired, reaped with wait4 for the CPU and peak memory it
// used the moment it ends, and for one of the benchmark's own sides a
// control socket of text lines. The tests' Process (QProcess) cannot stand
// in: it reaps the child itself, so nothing learns what the child used, and
// it hands a child no descriptor of the bench's.
#ifndef TANDRY_BENCH_SPAWN_H
#define TANDRY_BENCH_SPAWN_H

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// How a child is made. A forked child's peak memory is its own. One made
// by posix_spawn costs less to start, the cost that the fixed costs time,
// but it runs in the bench's memory until its exec, so wait4 reports the
// bench's own peak as the child's.
enum class Launch { Fork, Spawn };

class ControlledProcess {
 public:
  ControlledProcess() = default;
  ~ControlledProcess();  // kills and reaps a child that still runs
  ControlledProcess(const ControlledProcess&) = delete;
  ControlledProcess& operator=(const ControlledProcess&) = delete;

  // Starts `program` with `args`, looked up on PATH when it has no slash. The
  // child inherits `keepFds` and its standard streams (replaced by
  // `stdinFd` and `stdoutFd` where those are given); with `withControl` it
  // also gets one end of a control socket, whose number is added as
  // "--control N". Every other descriptor is closed on exec.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<int>& keepFds, bool withControl,
             int stdinFd = -1, int stdoutFd = -1, Launch launch = Launch::Fork);

  // The next line from the control socket without its line feed, or an
  // empty string when the child closed it or `timeoutMs` passed first.
  std::string readLine(int timeoutMs);
  // A line to the child through the control socket.
  void say(const std::string& line);

  // Waits for the child's end, at most `timeoutMs`, then kills it; it
  // returns the moment the child ends. Fills `usage` with what the child
  // used; true when it exited with status 0.
  bool wait(int timeoutMs, rusage* usage = nullptr);

  // How the child ended, after wait: its exit status, 128 + the signal that
  // ended it, or -1 when wait had to kill it.
  int exitStatus() const { return exitStatus_; }

 private:
  pid_t pid_ = -1;
  int ended_ = -1;  // the child's pidfd, readable once it has ended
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
