/*
 * Builds the one-line text that shows how far a transfer has come, and the closing line with its
 * totals. Both work only from the ProgressState they are given and keep nothing between calls. The
 * progress line is first gathered as ranked parts, then joined again and again with a lower rank
 * limit until it fits the width.
 */
#include "progressline.h"

#include <QtCore/QStringList>
#include <algorithm>

#include "sizetext.h"

namespace tool {

namespace {

QString rateText(double rate) {
  return formatBytes(rate) + QLatin1String("/s");
}

// `width` counts both brackets. Half done at width 12 leaves 10 inside and fills 5: four '=' and a
// '>' as the tip. A full bar has no tip.
QString bar(double fraction, int width) {
  const int inner = width - 2;
  const int filled = int(fraction * inner + 0.5);
  QString text(inner, QLatin1Char(' '));
  for (int i = 0; i < filled && i < inner; ++i) text[i] = QLatin1Char('=');
  if (filled > 0 && filled < inner) text[filled - 1] = QLatin1Char('>');
  return QLatin1Char('[') + text + QLatin1Char(']');
}

}  // namespace

QString progressLine(const ProgressState& state, int columns) {
  const int room = std::max(columns - 1, 20);
  // A total of 0 counts as unsized, which also keeps the division below from dividing by zero.
  const bool sized = state.total > 0;
  const double fraction =
      sized ? std::min(1.0, double(state.done) / double(state.total)) : 0.0;

  // The parts in the order they are shown, each with its rank: a part of
  // rank r is dropped before any part of lower rank.
  struct Part {
    QString text;
    int rank;
  };
  QList<Part> parts;
  parts.append({formatBytes(double(state.done)).rightJustified(7), 0});
  if (state.total >= 0) {
    parts.append({QStringLiteral("of ") + formatBytes(double(state.total)), 4});
  }
  parts.append({formatDuration(state.elapsedSeconds), 1});
  if (!state.note.isEmpty()) {
    parts.append({state.note, 0});
  } else {
    parts.append({QLatin1Char('[') +
                      rateText(state.currentRate).rightJustified(10) +
                      QLatin1Char(']'),
                  2});
    parts.append({QStringLiteral("(avg ") + rateText(state.averageRate) +
                      QLatin1Char(')'),
                  5});
  }
  // Remembers the bar's index, since its text can be set only once the other parts' length is
  // known.
  const int barSlot = sized ? int(parts.size()) : -1;
  if (sized) {
    parts.append({QString(), 6});  // the bar, sized to what is left
    // Truncated, not rounded: 999 of 1000 bytes shows 99%.
    parts.append({QString::number(int(fraction * 100)).rightJustified(3) +
                      QLatin1Char('%'),
                  1});
    QString eta = QStringLiteral("ETA ");
    if (state.done >= state.total) {
      eta += formatDuration(0);
    } else if (state.currentRate > 0) {
      eta +=
          formatDuration(double(state.total - state.done) / state.currentRate);
    } else {
      eta += QLatin1String("-:--:--");
    }
    parts.append({eta, 3});
  }

  auto join = [&](int maxRank) {
    QStringList shown;
    for (const Part& part : parts) {
      // Skipping empty parts keeps the unfilled bar from adding a second space.
      if (part.rank <= maxRank && !part.text.isEmpty()) shown << part.text;
    }
    return shown.join(QLatin1Char(' '));
  };
  // Give the bar whatever the other parts leave, if that is enough to be
  // worth drawing; otherwise leave parts out, least important first.
  for (int maxRank = 6; maxRank >= 0; --maxRank) {
    if (barSlot >= 0) parts[barSlot].text.clear();
    const QString without = join(maxRank);
    if (barSlot >= 0 && maxRank >= 6) {
      // The 1 is the space that joins the bar: room 79 with 50 taken leaves 28.
      const int barWidth = room - int(without.size()) - 1;
      if (barWidth >= 12) {
        parts[barSlot].text = bar(fraction, std::min(barWidth, 60));
        return join(maxRank);
      }
      continue;
    }
    if (without.size() <= room) return without;
  }
  // Reached when even the rank 0 parts are too long, as with a long note.
  return join(0).left(room);
}

QString summaryLine(const char* verb, const ProgressState& state) {
  return QStringLiteral("%1 %2 in %3 (%4)")
      .arg(QLatin1String(verb), formatBytes(double(state.done)),
           formatDuration(state.elapsedSeconds), rateText(state.averageRate));
}

}  // namespace tool
