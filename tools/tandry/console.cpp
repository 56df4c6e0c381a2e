#include "console.h"

#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

// What the tool knows of its standard streams.

namespace tool {

namespace {

#if defined(_WIN32)
bool consoleSequencesOn = false;

// Turns on the escape sequences of a Windows 10 console; older consoles
// refuse, and the progress line then pads with spaces instead.
void turnOnConsoleSequences() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return;
  consoleSequencesOn =
      SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
#endif

}  // namespace

bool stderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

bool stderrErases() {
#if defined(_WIN32)
  return consoleSequencesOn && stderrIsTerminal();
#else
  return stderrIsTerminal();
#endif
}

bool stderrInForeground() {
#if defined(_WIN32)
  return true;  // a console has no background jobs
#else
  const pid_t foreground = tcgetpgrp(STDERR_FILENO);
  // Not a terminal, or one without a foreground group: nobody to disturb.
  if (foreground == -1) return true;
  return foreground == getpgrp();
#endif
}

bool stdoutIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

bool stdinIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

int stderrColumns() {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
#else
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
#endif
  const char* columns = std::getenv("COLUMNS");
  const int fromEnvironment = columns != nullptr ? std::atoi(columns) : 0;
  return fromEnvironment > 0 ? fromEnvironment : 80;
}

void prepareStandardStreams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  turnOnConsoleSequences();
#else
  signal(SIGPIPE, SIG_IGN);
  // With `stty tostop` a background process that writes to its terminal is
  // stopped by SIGTTOU, and a stopped process ends neither on its own nor
  // on SIGTERM (the signal waits until SIGCONT, and the next write stops it
  // again), while its peer waits on the channel. The progress line is drawn
  // only in the foreground, but the check and the write cannot be one step,
  // and an error must still be told: so the tool ignores SIGTTOU, and the
  // terminal then lets its writes through as if tostop were off.
  signal(SIGTTOU, SIG_IGN);
#endif
}

}  // namespace tool

// What the tool says.

namespace tool {

namespace {

// The errno of the first write to standard output that failed, 0 while
// every one went through.
std::atomic<int> outputError{0};

void writeTo(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  errno = 0;
  const bool written =
      std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream) ==
          std::size_t(bytes.size()) &&
      std::fflush(stream) == 0;
  if (!written && stream == stdout) {
    int expected = 0;
    outputError.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
  }
}

// The message's first line, with the command's name before it. Counts and
// paths can make it longer than a terminal of 80 columns, which would break
// it anywhere and without the indent: what does not fit goes on lines of
// its own, indented as the details are. The first word stays on the first
// line, however long.
QString firstLines(const QString& message) {
  const QString prefix = QStringLiteral("tandry: ");
  if (prefix.size() + message.size() <= 78 ||
      message.contains(QLatin1Char('\n')))
    return prefix + message + QLatin1Char('\n');
  const QStringList words = message.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  QString line = prefix;
  QString rest;
  for (int i = 0; i < words.size(); ++i) {
    if (rest.isEmpty() && (i == 0 || line.size() + 1 + words[i].size() <= 78)) {
      if (i > 0) line += QLatin1Char(' ');
      line += words[i];
      continue;
    }
    if (!rest.isEmpty()) rest += QLatin1Char(' ');
    rest += words[i];
  }
  return line + QLatin1Char('\n') + wrapText(rest, 78, QStringLiteral("  "));
}

}  // namespace

void printError(const QString& message) {
  writeTo(stderr, firstLines(message));
}

void printError(const QString& message, const QString& details) {
  writeTo(stderr,
          firstLines(message) + wrapText(details, 78, QStringLiteral("  ")));
}

QString wrapText(const QString& text, int width, const QString& indent) {
  QString wrapped;
  QString line;
  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (const QString& word : words) {
    if (!line.isEmpty() &&
        indent.size() + line.size() + 1 + word.size() > width) {
      wrapped += indent + line + QLatin1Char('\n');
      line.clear();
    }
    if (!line.isEmpty()) line += QLatin1Char(' ');
    line += word;
  }
  if (!line.isEmpty()) wrapped += indent + line + QLatin1Char('\n');
  return wrapped;
}

QString temporaryFolderText() {
  const QString folder = QDir::toNativeSeparators(QDir::tempPath());
#if defined(_WIN32)
  return QStringLiteral("%1 (set by TMP or TEMP)").arg(folder);
#else
  return !qEnvironmentVariableIsEmpty("TMPDIR")
             ? QStringLiteral("%1 (set by TMPDIR)").arg(folder)
             : QStringLiteral("%1 (TMPDIR is not set)").arg(folder);
#endif
}

void printOut(const QString& text) { writeTo(stdout, text); }

QString standardOutputFailure() {
  const int error = outputError.load();
  return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

void printDigest(const QByteArray& digest, const QString& name,
                 bool toStandardError) {
  writeTo(toStandardError ? stderr : stdout,
          QString::fromLatin1(digest.toHex()) + QLatin1String("  ") + name +
              QLatin1Char('\n'));
}

QString fileLabel(const QString& file, bool input) {
  if (file == QLatin1String("-")) {
    return input ? QStringLiteral("standard input")
                 : QStringLiteral("standard output");
  }
  return QLatin1Char('\'') + file + QLatin1Char('\'');
}

}  // namespace tool
