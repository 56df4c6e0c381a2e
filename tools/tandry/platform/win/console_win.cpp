// What the tool knows of its standard streams on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <QtCore/QDir>
#include <cstdio>

#include "cli/console.h"

namespace tool {

namespace {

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

}  // namespace

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool stderrErases() { return consoleSequencesOn && stderrIsTerminal(); }

bool stderrInForeground() {
  return true;  // a console has no background jobs
}

bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool stdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

int stderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return columnsFromEnvironment();
}

void prepareStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  turnOnConsoleSequences();
}

QString temporaryFolderText() {
  const QString folder = QDir::toNativeSeparators(QDir::tempPath());
  return QStringLiteral("%1 (set by TMP or TEMP)").arg(folder);
}

}  // namespace tool
