#include "cli/console.h"

#include <QtCore/QStringList>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// What the tool says. What it knows of its standard streams comes from the
// system, in console_posix.cpp and console_win.cpp.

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

QByteArray errorText(const QString& message) {
  return firstLines(message).toLocal8Bit();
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

void printOut(const QString& text) { writeTo(stdout, text); }

QString standardOutputFailure() {
  const int error = outputError.load();
  return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

QString sha256sumLine(const QByteArray& digest, const QString& name) {
  QString shown = name;
  const bool escaped = name.contains(QLatin1Char('\\')) ||
                       name.contains(QLatin1Char('\n')) ||
                       name.contains(QLatin1Char('\r'));
  if (escaped) {
    shown.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    shown.replace(QLatin1Char('\r'), QLatin1String("\\r"));
  }
  return (escaped ? QLatin1String("\\") : QLatin1String("")) +
         QString::fromLatin1(digest.toHex()) + QLatin1String("  ") + shown +
         QLatin1Char('\n');
}

void printDigest(const QByteArray& digest, const QString& name,
                 bool toStandardError) {
  writeTo(toStandardError ? stderr : stdout, sha256sumLine(digest, name));
}

int columnsFromEnvironment() {
  const char* columns = std::getenv("COLUMNS");
  const int fromEnvironment = columns != nullptr ? std::atoi(columns) : 0;
  return fromEnvironment > 0 ? fromEnvironment : 80;
}

QString fileLabel(const QString& file, bool input) {
  if (file == QLatin1String("-")) {
    return input ? QStringLiteral("standard input")
                 : QStringLiteral("standard output");
  }
  return QLatin1Char('\'') + file + QLatin1Char('\'');
}

}  // namespace tool
