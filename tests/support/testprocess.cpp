/*
 * Runs a child program through QProcess and keeps what it prints in two growing strings. The
 * reading methods first call collect(), which moves what Qt has received into those strings;
 * lineStart parts the output already handed out from the rest. No event loop is needed, since the
 * blocking QProcess waits move the data.
 */
#include "testprocess.h"

#include <QtCore/QByteArray>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <algorithm>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace tandry_test {

struct Process::Impl {
  QProcess process;
  std::string out;
  std::string err;
  std::size_t lineStart = 0;  // where the next line of `out` begins
};

Process::Process(const std::string& program,
                 const std::vector<std::string>& args,
                 const ProcessSetup& setup)
    : d(new Impl) {
  QStringList list;
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  d->process.setProcessChannelMode(QProcess::SeparateChannels);
  if (!setup.folder.empty())
    d->process.setWorkingDirectory(QString::fromStdString(setup.folder));
  d->process.start(QString::fromStdString(program), list);
  d->process.waitForStarted(10000);
  if (!setup.keepInput) d->process.closeWriteChannel();
}

Process::~Process() {
  // The wait after the kill lets QProcess see the child's end; Qt warns when it is destroyed
  // before that.
  if (d->process.state() != QProcess::NotRunning) {
    d->process.kill();
    d->process.waitForFinished(10000);
  }
}

bool Process::started() const {
  return d->process.state() != QProcess::NotRunning ||
         d->process.exitStatus() == QProcess::NormalExit;
}

// Only appends, so lineStart stays a valid index and lines already read remain in out().
void Process::collect() {
  d->out += d->process.readAllStandardOutput().toStdString();
  d->err += d->process.readAllStandardError().toStdString();
}

std::string Process::readLine(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    collect();
    // For "a\nbc\n" and lineStart 0, end is 1: the call returns "a" and moves lineStart to 2,
    // where the next call finds "bc".
    const std::size_t end = d->out.find('\n', d->lineStart);
    if (end != std::string::npos) {
      std::string line = d->out.substr(d->lineStart, end - d->lineStart);
      d->lineStart = end + 1;
      // A Windows program's text-mode output ends its lines in CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (d->process.state() == QProcess::NotRunning) {
      // The verdict waits for one more collect: a full line found now sends the loop round again,
      // and only an empty rest is "<eof>".
      collect();
      if (d->out.find('\n', d->lineStart) != std::string::npos) continue;
      if (d->lineStart == d->out.size()) return "<eof>";
      return allOutput();  // a last line without its line end
    }
    // Checked after the search, so a line already received is returned even with a timeout of 0.
    if (deadline.hasExpired()) return "<timeout>";
    d->process.waitForReadyRead(
        static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
  }
}

std::string Process::waitForLine(const std::string& prefix, int timeoutMs) {
  // One deadline covers all the lines, so a program that keeps printing other lines cannot stretch
  // the wait. Lines passed over count as read.
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    if (deadline.hasExpired()) return "<timeout>";
    const std::string line =
        readLine(static_cast<int>(deadline.remainingTime()));
    if (line == "<timeout>" || line == "<eof>") return line;
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  }
}

std::string Process::allOutput() {
  collect();
  std::string rest = d->out.substr(d->lineStart);
  d->lineStart = d->out.size();
  return rest;
}

// The reference is to the live buffer, which later calls extend.
const std::string& Process::out() {
  collect();
  return d->out;
}

const std::string& Process::err() {
  collect();
  return d->err;
}

void Process::write(const std::string& bytes) {
  d->process.write(bytes.data(), qint64(bytes.size()));
  // QProcess::write only queues the bytes; this loop pushes them into the pipe and gives up when a
  // wait of 5 seconds fails.
  while (d->process.bytesToWrite() > 0 &&
         d->process.waitForBytesWritten(5000)) {
  }
}

void Process::writeLine(const std::string& line) { write(line + "\n"); }

void Process::closeInput() { d->process.closeWriteChannel(); }

int Process::wait(int timeoutMs) {
  // The state is checked first because waitForFinished also returns false for a process that has
  // already ended, which would look like a timeout.
  if (d->process.state() != QProcess::NotRunning &&
      !d->process.waitForFinished(timeoutMs)) {
    d->process.kill();
    d->process.waitForFinished(10000);
    collect();
    return -1;
  }
  collect();
  if (d->process.exitStatus() == QProcess::CrashExit) {
#if !defined(_WIN32)
    // A process ended by SIGKILL (9) gives 137.
    return 128 + d->process.exitCode();  // the signal's number
#else
    return 128;
#endif
  }
  return d->process.exitCode();
}

bool Process::stillRunningAfter(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms && d->process.state() != QProcess::NotRunning) {
    d->process.waitForFinished(20);
    collect();
  }
  return d->process.state() != QProcess::NotRunning;
}

void Process::kill(int number) {
#if !defined(_WIN32)
  ::kill(static_cast<pid_t>(d->process.processId()), number);
#else
  if (number == 9) d->process.kill();
#endif
}

}  // namespace tandry_test
