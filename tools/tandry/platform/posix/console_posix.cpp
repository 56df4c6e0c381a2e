// What the tool knows of its standard streams on a POSIX system.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QtCore/QDir>

#include "cli/console.h"

namespace tool {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool stderrErases() { return stderrIsTerminal(); }

bool stderrInForeground() {
  const pid_t foreground = tcgetpgrp(STDERR_FILENO);
  // Not a terminal, or one without a foreground group: nobody to disturb.
  if (foreground == -1) return true;
  return foreground == getpgrp();
}

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool stdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

int stderrColumns() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return columnsFromEnvironment();
}

void prepareStandardStreams() {
  signal(SIGPIPE, SIG_IGN);
  // With `stty tostop` a background process that writes to its terminal is
  // stopped by SIGTTOU, and a stopped process ends neither on its own nor
  // on SIGTERM (the signal waits until SIGCONT, and the next write stops it
  // again), while its peer waits on the channel. The progress line is drawn
  // only in the foreground, but the check and the write cannot be one step,
  // and an error must still be told: so the tool ignores SIGTTOU, and the
  // terminal then lets its writes through as if tostop were off.
  signal(SIGTTOU, SIG_IGN);
}

QString temporaryFolderText() {
  const QString folder = QDir::toNativeSeparators(QDir::tempPath());
  return !qEnvironmentVariableIsEmpty("TMPDIR")
             ? QStringLiteral("%1 (set by TMPDIR)").arg(folder)
             : QStringLiteral("%1 (TMPDIR is not set)").arg(folder);
}

}  // namespace tool
