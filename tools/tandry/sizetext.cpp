/*
 * Turns typed sizes into byte counts, and numbers back into short text. parseSize splits the
 * trimmed text into whole digits, an optional fraction and a suffix, and writes *bytes only once
 * its checks have passed, so a failure leaves it untouched. bytesText adds the short form from
 * formatBytes at 1024 and above. The functions share no changing state.
 */
#include "sizetext.h"

#include <QtCore/QStringList>
#include <cmath>
#include <limits>

namespace tool {

namespace {

// The multiplier of a suffix, or 0 when the suffix is not one of ours.
std::int64_t suffixMultiplier(const QString& suffix) {
  static const char* const kLetters = "KMGT";
  const QString upper = suffix.toUpper();
  // 1 marks a missing suffix: K already gives 1024, so parseSize can tell plain bytes by it.
  if (upper.isEmpty()) return 1;
  for (int power = 0; power < 4; ++power) {
    const QString letter = QString(QLatin1Char(kLetters[power]));
    if (upper == letter || upper == letter + QLatin1String("IB")) {
      return std::int64_t(1) << (10 * (power + 1));
    }
  }
  return 0;
}

}  // namespace

bool parseSize(const QString& text, std::int64_t* bytes, QString* error) {
  const QString trimmed = text.trimmed();
  int digits = 0;
  while (digits < trimmed.size() && trimmed.at(digits).isDigit()) ++digits;
  // A fraction, as in 1.5G: its digits after the point.
  int end = digits;
  QString fraction;
  // Without a leading digit the point is not taken, so .5G is refused below, while 1.G passes as
  // 1G.
  if (digits > 0 && end < trimmed.size() &&
      trimmed.at(end) == QLatin1Char('.')) {
    ++end;
    while (end < trimmed.size() && trimmed.at(end).isDigit()) {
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
  if (multiplier == 0) {
    *error = QStringLiteral(
                 "'%1' has the unknown size suffix '%2' (use K, M, "
                 "G, T or KiB, MiB, GiB, TiB: powers of 1024)")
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
  bool ok = false;
  const qulonglong number = trimmed.left(digits).toULongLong(&ok);
  const qulonglong limit =
      qulonglong(std::numeric_limits<std::int64_t>::max()) /
      qulonglong(multiplier);
  // The strict bound leaves room for the fraction: with G the limit is 8589934591, so the largest
  // number taken, 8589934590, plus a part under one GiB still fits.
  if (!ok || number >= limit) {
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
    // Multiplying before dividing keeps the fraction: 1.5G gives 5 * 1073741824 / 10 = 536870912.
    part = kept.toLongLong() * multiplier / scale;
  }
  *bytes = std::int64_t(number) * multiplier + part;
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
    // 1000 KiB also moves up, to 0.98 MiB, since four digits would break the three-digit form.
    bytes /= 1024.0;
    ++unit;
  }
  // The bounds sit where rounding would add a digit: 9.996 prints as 10.0, not 10.00.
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
  // Zero, negative and NaN input give 0:00:00; hours do not wrap at a day, so 90061 seconds gives
  // 25:01:01.
  const long long whole = seconds > 0 ? std::llround(std::floor(seconds)) : 0;
  return QStringLiteral("%1:%2:%3")
      .arg(whole / 3600)
      .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace tool
