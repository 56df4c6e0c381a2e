/*
 * Looks up an ending's row, fills its headline and detail from one shared argument list, prints
 * them and hands the exit status back to the caller.
 */
#include "cli/endings.h"

#include "cli/console.h"

namespace tool {

QString filledIn(const char* text, const QStringList& args) {
  const QString pattern = QString::fromUtf8(text);
  QString filled;
  for (int at = 0; at < pattern.size(); ++at) {
    const QChar c = pattern.at(at);
    if (c == QLatin1Char('%') && at + 1 < pattern.size()) {
      const int number = pattern.at(at + 1).digitValue();
      // With two arguments, "%3" stays as written, and "%12" becomes the first argument followed
      // by "2".
      if (number >= 1 && number <= args.size()) {
        filled += args.at(number - 1);
        ++at;
        continue;
      }
    }
    filled += c;
  }
  return filled;
}

int endWith(Ending ending, const QStringList& args, int sideStatus) {
  const EndingRow& row = endingRow(ending);
  if (row.headline[0] != '\0') {
    const QString headline = filledIn(row.headline, args);
    if (row.detail[0] == '\0') {
      printError(headline);
    } else {
      printError(headline, filledIn(row.detail, args));
    }
  }
  return row.exitStatus == kExitOfTheSide ? sideStatus : row.exitStatus;
}

// Six significant digits at most: 2.50 gives "2.5", 1234567 gives "1.23457e+06".
QString numberText(double value) { return QStringLiteral("%1").arg(value); }

}  // namespace tool
