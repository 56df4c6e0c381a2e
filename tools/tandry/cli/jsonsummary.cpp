/*
 * Turns the result of one transfer into a line of JSON for scripts. The command leaves its figures
 * with recordTransfer, and printSummaryJson later joins them with the options and the exit status,
 * which is known only once the command has ended.
 */
#include "cli/jsonsummary.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <cstdio>

#include "cli/console.h"
#include "cli/exitstatus.h"

namespace tool {

namespace {

// One transfer per process: the command's own thread records it, and the
// same thread prints it once the command has returned.
TransferSummary recorded;

}  // namespace

// A second call replaces the first. Without a call the defaults stay: 0 bytes, 0 seconds and a
// null digest in the JSON.
void recordTransfer(const TransferSummary& summary) { recorded = summary; }

QByteArray summaryJson(const Options& options, const TransferSummary& summary,
                       int status) {
  QJsonObject object;
  object.insert(QStringLiteral("command"), options.command == Command::Send
                                               ? QStringLiteral("send")
                                               : QStringLiteral("recv"));
  object.insert(QStringLiteral("key"), options.key);
  object.insert(QStringLiteral("file"), options.file);
  // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53.
  object.insert(QStringLiteral("bytes"), double(summary.bytes));
  object.insert(QStringLiteral("seconds"), summary.seconds);
  // 1000 bytes in 0.5 seconds give 2000; with no time measured the rate is 0, since a division by
  // zero has no JSON number.
  object.insert(
      QStringLiteral("rate"),
      summary.seconds > 0 ? double(summary.bytes) / summary.seconds : 0.0);
  object.insert(QStringLiteral("sha256"),
                summary.digest.isEmpty()
                    ? QJsonValue(QJsonValue::Null)
                    : QJsonValue(QString::fromLatin1(summary.digest.toHex())));
  object.insert(QStringLiteral("status"), status);
  object.insert(QStringLiteral("ok"), status == kExitDone);
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void printSummaryJson(const Options& options, int status) {
  printOut(QString::fromUtf8(summaryJson(options, recorded, status)) +
           QLatin1Char('\n'));
}

}  // namespace tool
