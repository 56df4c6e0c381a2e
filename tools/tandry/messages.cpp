/*
 * Encodes the tool's messages for the locale and writes them to standard output or standard error,
 * flushing after each so that the two streams keep their order on a terminal.
 */
#include "messages.h"

#include <cstdio>

namespace tool {

namespace {

void writeTo(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
  std::fflush(stream);
}

}  // namespace

void printError(const QString& message) {
  writeTo(stderr, QStringLiteral("tandry: ") + message + QLatin1Char('\n'));
}

// Adds no newline, unlike printError: the caller's text must bring its own.
void printOut(const QString& text) { writeTo(stdout, text); }

void printDigest(const QByteArray& digest, const QString& name,
                 bool toStandardError) {
  writeTo(toStandardError ? stderr : stdout,
          QString::fromLatin1(digest.toHex()) + QLatin1String("  ") + name +
              QLatin1Char('\n'));
}

// `input` matters only for "-".
QString fileLabel(const QString& file, bool input) {
  if (file == QLatin1String("-")) {
    return input ? QStringLiteral("standard input")
                 : QStringLiteral("standard output");
  }
  return QLatin1Char('\'') + file + QLatin1Char('\'');
}

}  // namespace tool
