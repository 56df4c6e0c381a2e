#include "cli/sizetext.h"

#include <QtCore/QStringList>
#include <cmath>
#include <limits>

namespace tool {

namespace {

// What a suffix multiplies by, as dd reads them: K, M, G, T (either case)
// and KiB, MiB, GiB, TiB (any case) are powers of 1024; kB, MB, GB, TB,
// spelled so, are powers of 1000; B is a byte. 0 for a suffix that is not
// one; -1 for one that people write for either (KB, mb, Gb), which is
// refused rather than guessed.
std::int64_t suffixMultiplier(const QString& suffix) {
  if (suffix.isEmpty() || suffix == QLatin1String("B")) return 1;
  static const char kLetters[] = "KMGT";
  const QString upper = suffix.toUpper();
  std::int64_t binary = 1;
  std::int64_t decimal = 1;
  for (int power = 0; power < 4; ++power) {
    binary *= 1024;
    decimal *= 1000;
    const QChar letter = QLatin1Char(kLetters[power]);
    if (upper == QString(letter) || upper == letter + QLatin1String("IB")) {
      return binary;
    }
    // dd's kB has a small k; the others are capitals.
    const QString exact =
        (power == 0 ? QStringLiteral("k") : QString(letter)) + QLatin1Char('B');
    if (suffix == exact) return decimal;
    if (upper == letter + QLatin1String("B")) return -1;
  }
  return 0;
}

}  // namespace

bool parseSize(const QString& text, std::int64_t* bytes, QString* error) {
  const QString trimmed = text.trimmed();
  int digits = 0;
  // ASCII digits only: QChar::isDigit() also takes other scripts' digits,
  // which the conversion below does not.
  const auto isDigitAt = [&trimmed](int at) {
    return trimmed.at(at) >= QLatin1Char('0') &&
           trimmed.at(at) <= QLatin1Char('9');
  };
  while (digits < trimmed.size() && isDigitAt(digits)) ++digits;
  // A fraction, as in 1.5G: its digits after the point.
  int end = digits;
  QString fraction;
  if (digits > 0 && end < trimmed.size() &&
      trimmed.at(end) == QLatin1Char('.')) {
    ++end;
    while (end < trimmed.size() && isDigitAt(end)) {
      fraction += trimmed.at(end);
      ++end;
    }
  }
  if (digits == 0) {
    *error = QStringLiteral(
                 "'%1' is not a size: it must start with a number of bytes")
                 .arg(text);
    return false;
  }
  const QString suffix = trimmed.mid(end);
  const std::int64_t multiplier = suffixMultiplier(suffix);
  if (multiplier < 0) {
    const QString letter = suffix.left(1).toUpper();
    *error =
        QStringLiteral(
            "'%1' could mean either unit: write %2B for powers of "
            "1000 or %3iB (or %3) for powers of 1024")
            .arg(text,
                 letter == QLatin1String("K") ? QStringLiteral("k") : letter,
                 letter);
    return false;
  }
  if (multiplier == 0) {
    *error = QStringLiteral(
                 "'%1' has the unknown size suffix '%2' (use K, M, G, T or "
                 "KiB, MiB, GiB, TiB for powers of 1024; kB, MB, GB, TB for "
                 "powers of 1000)")
                 .arg(text, suffix);
    return false;
  }
  if (end > digits && multiplier == 1) {
    *error = QStringLiteral(
                 "'%1' is not a whole number of bytes (a fraction needs a "
                 "suffix, as in 1.5G)")
                 .arg(text);
    return false;
  }
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  bool ok = false;
  const qulonglong number = trimmed.left(digits).toULongLong(&ok);
  if (!ok || number > qulonglong(kLargest / multiplier)) {
    *error = QStringLiteral("'%1' is too large a size").arg(text);
    return false;
  }
  // The fraction's bytes, rounded down to a whole byte; six digits are
  // finer than a byte of a TiB already, and keep the product in 64 bits.
  const QString kept = fraction.left(6);
  std::int64_t part = 0;
  if (!kept.isEmpty()) {
    std::int64_t scale = 1;
    for (int i = 0; i < kept.size(); ++i) scale *= 10;
    part = kept.toLongLong() * multiplier / scale;
  }
  const std::int64_t whole = std::int64_t(number) * multiplier;
  if (part > kLargest - whole) {
    *error = QStringLiteral("'%1' is too large a size").arg(text);
    return false;
  }
  *bytes = whole + part;
  return true;
}

QString formatBytes(double bytes, bool spaced) {
  const QLatin1String gap(spaced ? " " : "");
  static const char* const kUnits[] = {"B",   "KiB", "MiB", "GiB",
                                       "TiB", "PiB", "EiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 6) {
    bytes /= 1024.0;
    ++unit;
  }
  if (unit == 0) {
    return QString::number(std::llround(bytes)) + gap + QLatin1String("B");
  }
  // Rounding may carry 1023.6 to 1024; show that as the next unit instead.
  if (bytes >= 999.5 && unit < 6) {
    bytes /= 1024.0;
    ++unit;
  }
  const int decimals = bytes < 9.995 ? 2 : (bytes < 99.95 ? 1 : 0);
  return QString::number(bytes, 'f', decimals) + gap +
         QLatin1String(kUnits[unit]);
}

QString bytesText(std::int64_t bytes) {
  QString text =
      QString::number(bytes) + QLatin1String(bytes == 1 ? " byte" : " bytes");
  if (bytes >= 1024) {
    text += QLatin1String(" (") + formatBytes(double(bytes), true) +
            QLatin1Char(')');
  }
  return text;
}

QString formatDuration(double seconds) {
  const long long whole = seconds > 0 ? std::llround(std::floor(seconds)) : 0;
  return QStringLiteral("%1:%2:%3")
      .arg(whole / 3600)
      .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace tool
