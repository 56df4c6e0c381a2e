// `tandry list [--json]`: this user's channels, live ones and leftovers,
// one a line or as one JSON array for scripts, from the library's listing;
// `tandry list --remove KEY...` removes leftovers, as ipcrm would.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/channelkey.h"
#include "cli/console.h"
#include "cli/endings.h"
#include "cli/exitstatus.h"
#include "cli/sizetext.h"
#include "commands/channelfailure.h"
#include "commands/commands.h"
#include "platform/filekinds.h"
#include "tandry_host.h"

namespace tool {

namespace {

// A key that no record gives back whole is shown as its letters with this
// mark.
const QLatin1Char kLettersOnly('*');

// One row of the listing, with its own copies of the strings, so nothing in it points into the
// library's record. A negative announced size means that the size is not known.
struct Channel {
  QString key;  // empty where only the letters are known
  QString letters;
  unsigned int flags = 0;
  long long announced = -1;
  long long held = 0;
  long long ring = 0;
  int attached = 0;
  long long creator = 0;

  bool leftover() const { return (flags & TANDRY_CHANNEL_LEFTOVER) != 0; }
};

// The callback that runList hands to the library; context must be the QList<Channel> that runList
// passes along with it, since the cast cannot check that.
int takeChannel(void* context, const TandryChannelInfo* info) {
  Channel channel;
  // A null key leaves the field empty, which keyText, table and json each take as the sign that
  // only the letters are known.
  if (info->key != nullptr) channel.key = QString::fromUtf8(info->key);
  channel.letters = QString::fromLatin1(info->letters);
  channel.flags = info->flags;
  channel.announced = info->announced;
  channel.held = info->held;
  channel.ring = info->ring;
  channel.attached = info->attached;
  channel.creator = info->creator;
  static_cast<QList<Channel>*>(context)->append(channel);
  return 1;
}

// The first match wins, so the order of the tests is a ranking: a channel flagged both confirmed
// and ended reads "confirmed", and a leftover reads "leftover" whatever else is set.
QString stateText(const Channel& channel) {
  if (channel.leftover()) return QStringLiteral("leftover");
  if ((channel.flags & TANDRY_CHANNEL_CONFIRMED) != 0)
    return QStringLiteral("confirmed");
  if ((channel.flags & TANDRY_CHANNEL_STOPPED) != 0)
    return QStringLiteral("stopped");
  if ((channel.flags & TANDRY_CHANNEL_ENDED) != 0)
    return QStringLiteral("ended");
  return QStringLiteral("open");
}

// Letters "abc" without a whole key are shown as "abc*", the mark that the note under the table
// explains.
QString keyText(const Channel& channel) {
  return channel.key.isEmpty() ? channel.letters + kLettersOnly : channel.key;
}

// The caller decides what counts as known, because the columns differ: an announced size of 0 is a
// real size, while a ring of 0 is shown as a dash.
QString bytesOrDash(long long bytes, bool known) {
  return known ? formatBytes(double(bytes)) : QStringLiteral("-");
}

// Works in two passes, since a column's width is known only once all rows are text: first the rows
// are gathered, then they are measured and joined.
QString table(const QList<Channel>& channels) {
  QList<QStringList> rows;
  rows.append({QStringLiteral("KEY"), QStringLiteral("SIZE"),
               QStringLiteral("IN RING"), QStringLiteral("RING"),
               QStringLiteral("PROCESSES"), QStringLiteral("CREATOR"),
               QStringLiteral("STATE")});
  bool lettersOnly = false;
  bool leftovers = false;
  for (const Channel& channel : channels) {
    lettersOnly = lettersOnly || channel.key.isEmpty();
    leftovers = leftovers || channel.leftover();
    rows.append({keyText(channel),
                 bytesOrDash(channel.announced, channel.announced >= 0),
                 formatBytes(double(channel.held)),
                 bytesOrDash(channel.ring, channel.ring > 0),
                 QString::number(channel.attached),
                 channel.creator > 0 ? QString::number(channel.creator)
                                     : QStringLiteral("-"),
                 stateText(channel)});
  }
  // The heading row is always there, so constFirst has a row to give, and the headings take part
  // in the widths like any other cell.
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
      // Each column but the last is padded to its widest cell plus two spaces, so a widest key of
      // 9 characters gives a column of 11; the last stays bare to leave no trailing spaces.
      line += i + 1 < row.size()
                  ? row.at(i).leftJustified(widths[std::size_t(i)] + 2)
                  : row.at(i);
    }
    text += line + QLatin1Char('\n');
  }
  if (lettersOnly) {
    text += QStringLiteral(
                "%1 the key's letters: a channel made by an older build keeps "
                "only a-z and\n  A-Z of its key in the names of its "
                "objects.\n")
                .arg(kLettersOnly);
  }
  if (leftovers) {
    text += QStringLiteral(
        "leftover: what killed processes left; nobody holds it, and "
        "'tandry list\n  --remove KEY' removes it.\n");
  }
  return text;
}

// Unlike the table, this writes an unknown key or size as null and keeps a ring or creator of 0 as
// the number. Numbers go in as doubles, which are exact for whole numbers up to 2^53. An empty
// list gives "[]".
QString json(const QList<Channel>& channels) {
  QJsonArray array;
  for (const Channel& channel : channels) {
    QJsonObject object;
    object.insert(QStringLiteral("key"), channel.key.isEmpty()
                                             ? QJsonValue(QJsonValue::Null)
                                             : QJsonValue(channel.key));
    object.insert(QStringLiteral("letters"), channel.letters);
    object.insert(QStringLiteral("size"),
                  channel.announced >= 0 ? QJsonValue(double(channel.announced))
                                         : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("held"), double(channel.held));
    object.insert(QStringLiteral("ring"), double(channel.ring));
    object.insert(QStringLiteral("attached"), channel.attached);
    object.insert(QStringLiteral("creator"), double(channel.creator));
    object.insert(QStringLiteral("state"), stateText(channel));
    object.insert(QStringLiteral("leftover"), channel.leftover());
    array.append(object);
  }
  return QString::fromUtf8(
             QJsonDocument(array).toJson(QJsonDocument::Compact)) +
         QLatin1Char('\n');
}

QString countText(int count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(
      QLatin1String(count == 1 ? one : many));
}

// Kinds with a count of zero are left out, so two segments and one semaphore read as "2 segments
// (their size), 1 semaphore"; with nothing counted the text is empty.
QString removedText(const TandryRemoved& removed) {
  QStringList parts;
  if (removed.segments > 0) {
    parts +=
        countText(removed.segments, "segment", "segments") +
        QStringLiteral(" (%1)").arg(formatBytes(double(removed.segmentBytes)));
  }
  if (removed.semaphores > 0)
    parts += countText(removed.semaphores, "semaphore", "semaphores");
  if (removed.files > 0)
    parts += countText(removed.files, "key file", "key files");
  return parts.join(QStringLiteral(", "));
}

// Removes one leftover and says what became of it; false unless removed.
bool removeOne(const QString& key) {
  // Kept in a variable so that the pointer from constData stays valid through the library call.
  const QByteArray bytes = channelKeyBytes(key);
  TandryRemoved removed;
  std::memset(&removed, 0, sizeof removed);
  // Set after the memset, which would otherwise wipe it, and before the call that receives the
  // struct.
  removed.size = sizeof removed;
  const int status = TandryRemoveLeftover(bytes.constData(), &removed);
  if (status == TANDRY_REMOVE_DONE) {
    printOut(QStringLiteral("removed %1: %2\n").arg(key, removedText(removed)));
    return true;
  }
  // The detail is picked in order: the searched folder if nothing was found, then the system's
  // error if there is one, else "refused". The status that endWith returns is dropped here,
  // because runRemove works out one for all keys.
  endWith(
      endingOfStatus(Side::List, status, Ending::ListNotRemoved),
      {key, status == TANDRY_REMOVE_NOT_FOUND ? temporaryFolderText()
            : removed.systemError != 0 ? systemErrorText(removed.systemError)
                                       : QStringLiteral("refused")});
  return false;
}

// Checks every key's length before removing anything, so one key that is too long leaves all the
// channels named beside it untouched.
int runRemove(const QStringList& keys) {
  for (const QString& key : keys) {
    const QString tooLong = keyTooLong(channelKeyBytes(key));
    if (!tooLong.isEmpty()) return endWith(Ending::KeyTooLong, {tooLong});
  }
  bool all = true;
  // removeOne stands left of the && so that it runs for each key even after an earlier one failed;
  // the other way round, the first failure would skip the rest.
  for (const QString& key : keys) all = removeOne(key) && all;
  return all ? kExitDone : endingRow(Ending::ListNotRemoved).exitStatus;
}

}  // namespace

// The folder check comes first because both removing and listing depend on it; with --remove
// nothing is listed.
int runList(const Options& options) {
  // A missing folder is named as the user gave it; Qt's name for it is
  // empty by then.
  ChannelFailureText missing;
  if (!temporaryFolderThere(&missing)) {
    return endWith(Ending::ChannelUnusable, {missing.message, missing.details});
  }
  if (options.remove) return runRemove(options.removeKeys);
  QList<Channel> channels;
  // Only a negative result is a failure; finding no channels is a normal end, told below by the
  // empty list.
  if (TandryListChannels(takeChannel, &channels) < 0) {
    return endWith(Ending::ListUnreadable, {temporaryFolderText()});
  }
  // Tested before the empty case, so that a script gets an empty array to parse and not the
  // sentence meant for people.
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
