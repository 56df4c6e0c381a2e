// `tandry list [--json]`: the live channels of this user, one a line, or
// as one JSON array for scripts.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <algorithm>
#include <vector>

#include "channelfailure.h"
#include "commands.h"
#include "console.h"
#include "exitstatus.h"
#include "listchannels.h"
#include "sizetext.h"

namespace tool {

namespace {

// A key that its file names do not give back whole is shown as its
// letters with this mark.
const QLatin1Char kLettersOnly('*');

// The marks are independent, so the order of the tests decides: a channel both confirmed and ended
// reads "confirmed". The table and the JSON share these words, so changing one changes what
// scripts see.
QString stateText(const ChannelEntry& channel) {
  if (channel.confirmed) return QStringLiteral("confirmed");
  if (channel.stopped) return QStringLiteral("stopped");
  if (channel.ended) return QStringLiteral("ended");
  return QStringLiteral("open");
}

// A key "ab1" shows as "ab*", and so does "ab2"; a key without any letters shows as "*" alone.
QString keyText(const ChannelEntry& channel) {
  return channel.key.isEmpty() ? channel.letters + kLettersOnly : channel.key;
}

// Works in two passes, because a column's width is known only once every cell is text: first the
// rows are built and measured, then they are padded and joined.
QString table(const QList<ChannelEntry>& channels) {
  QList<QStringList> rows;
  rows.append({QStringLiteral("KEY"), QStringLiteral("SIZE"),
               QStringLiteral("IN RING"), QStringLiteral("RING"),
               QStringLiteral("PROCESSES"), QStringLiteral("CREATOR"),
               QStringLiteral("STATE")});
  bool lettersOnly = false;
  for (const ChannelEntry& channel : channels) {
    lettersOnly = lettersOnly || channel.key.isEmpty();
    rows.append({keyText(channel),
                 channel.size >= 0 ? formatBytes(double(channel.size))
                                   : QStringLiteral("-"),
                 formatBytes(double(channel.held)),
                 formatBytes(double(channel.ring)),
                 QString::number(channel.attached),
                 QString::number(channel.creator), stateText(channel)});
  }
  // The heading row is there even for an empty list, so constFirst() is valid. Each row needs as
  // many cells as the heading, since the widths are indexed without a check.
  std::vector<int> widths(std::size_t(rows.constFirst().size()), 0);
  for (const QStringList& row : rows) {
    for (int i = 0; i < row.size(); ++i) {
      widths[std::size_t(i)] =
          std::max(widths[std::size_t(i)], int(row.at(i).size()));
    }
  }
  QString text;
  for (const QStringList& row : rows) {
    QString line;
    for (int i = 0; i < row.size(); ++i) {
      // Two spaces part the columns: with "backup" as the longest key the width is 6, so "KEY" is
      // padded to 8. The last cell stays unpadded, which leaves no blanks at the line's end.
      line += i + 1 < row.size()
                  ? row.at(i).leftJustified(widths[std::size_t(i)] + 2)
                  : row.at(i);
    }
    text += line + QLatin1Char('\n');
  }
  // The mark is explained only when some row carries it.
  if (lettersOnly) {
    text +=
        QStringLiteral(
            "%1 the key's letters: the names of its objects keep only a-z and "
            "A-Z\n  of a key that holds other characters.\n")
            .arg(kLettersOnly);
  }
  return text;
}

QString json(const QList<ChannelEntry>& channels) {
  QJsonArray array;
  for (const ChannelEntry& channel : channels) {
    QJsonObject object;
    // An unknown key is a null and not a missing member, so each object has the same members;
    // "letters" comes without the "*" mark.
    object.insert(QStringLiteral("key"), channel.key.isEmpty()
                                             ? QJsonValue(QJsonValue::Null)
                                             : QJsonValue(channel.key));
    object.insert(QStringLiteral("letters"), channel.letters);
    // JSON numbers are doubles here, exact for whole numbers up to 2^53. The -1 of a size not
    // announced becomes null, so that no script adds it up as a size.
    object.insert(QStringLiteral("size"), channel.size >= 0
                                              ? QJsonValue(double(channel.size))
                                              : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("held"), double(channel.held));
    object.insert(QStringLiteral("ring"), double(channel.ring));
    object.insert(QStringLiteral("attached"), channel.attached);
    object.insert(QStringLiteral("creator"), double(channel.creator));
    object.insert(QStringLiteral("state"), stateText(channel));
    array.append(object);
  }
  // The compact form has no line breaks of its own, so the output is one line; an empty list gives
  // "[]".
  return QString::fromUtf8(
             QJsonDocument(array).toJson(QJsonDocument::Compact)) +
         QLatin1Char('\n');
}

}  // namespace

int runList(const Options& options) {
  // A missing folder is named as the user gave it; Qt's name for it is
  // empty by then.
  if (!temporaryFolderThere()) return kExitChannel;
  QList<ChannelEntry> channels;
  QString why;
  if (!findChannels(&channels, &why)) {
    printError(why);
    return kExitChannel;
  }
  // Tested before the empty list, so that a script gets an empty array and not the sentence meant
  // for people. Finding no channels still counts as success.
  if (options.json) {
    printOut(json(channels));
  } else if (channels.isEmpty()) {
    printOut(QStringLiteral("no channels of this user in %1\n")
                 .arg(temporaryFolderText()));
  } else {
    printOut(table(channels));
  }
  return kExitDone;
}

}  // namespace tool
