#include "cli/progresstext.h"

#include <QtCore/QStringList>
#include <algorithm>

#include "cli/sizetext.h"

namespace tool {

namespace {

// Columns left free at the end of the line for the "^C" that the terminal
// echoes on Ctrl-C: it then stays on the line, which is erased before the
// message, instead of wrapping onto the next.
constexpr int kEchoRoom = 2;

// The bar's rank among the parts (see progressLine) and its width limits.
constexpr int kBarRank = 4;
constexpr int kNarrowestBar = 12;
constexpr int kWidestBar = 60;

QString rateText(double rate) {
  return formatBytes(rate) + QLatin1String("/s");
}

QString bar(double fraction, int width) {
  const int inner = width - 2;
  const int filled = int(fraction * inner + 0.5);
  QString text(inner, QLatin1Char(' '));
  for (int i = 0; i < filled && i < inner; ++i) text[i] = QLatin1Char('=');
  if (filled > 0 && filled < inner) text[filled - 1] = QLatin1Char('>');
  return QLatin1Char('[') + text + QLatin1Char(']');
}

// A part of the line with its rank: a part of rank r is dropped before any
// part of lower rank.
struct Part {
  QString text;
  int rank;
};

// The time left: none to tell while the rate is 0.
QString etaText(const ProgressState& state) {
  QString eta = QStringLiteral("ETA ");
  if (state.done >= state.total) {
    eta += formatDuration(0);
  } else if (state.currentRate > 0) {
    eta += formatDuration(double(state.total - state.done) / state.currentRate);
  } else {
    eta += QLatin1String("-:--:--");
  }
  return eta;
}

// The parts in the order they are shown. As in pv, the bar outlasts the
// average rate and the size, which the bar and the percentage already
// tell. With a known size, `barSlot` is the bar's place, its text left
// empty to be sized to what the others leave; -1 without.
QList<Part> lineParts(const ProgressState& state, double fraction,
                      int* barSlot) {
  QList<Part> parts;
  parts.append({formatBytes(double(state.done)).rightJustified(7), 0});
  if (state.total >= 0) {
    parts.append({QStringLiteral("of ") + formatBytes(double(state.total)), 5});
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
                  6});
  }
  *barSlot = -1;
  if (state.total <= 0) return parts;
  *barSlot = int(parts.size());
  parts.append({QString(), kBarRank});
  parts.append({QString::number(int(fraction * 100)).rightJustified(3) +
                    QLatin1Char('%'),
                1});
  // While the transfer waits there is no time left to tell.
  if (state.note.isEmpty()) parts.append({etaText(state), 3});
  return parts;
}

QString joinParts(const QList<Part>& parts, int maxRank) {
  QStringList shown;
  for (const Part& part : parts) {
    if (part.rank <= maxRank && !part.text.isEmpty()) shown << part.text;
  }
  return shown.join(QLatin1Char(' '));
}

}  // namespace

QString progressLine(const ProgressState& state, int columns) {
  const int room = std::max(columns - kEchoRoom - 1, 20);
  const double fraction =
      state.total > 0 ? std::min(1.0, double(state.done) / double(state.total))
                      : 0.0;
  int barSlot = -1;
  QList<Part> parts = lineParts(state, fraction, &barSlot);
  // Leave parts out, least important first, until the line fits; the bar
  // takes what the others leave, and is left out itself when that is too
  // little to be worth drawing.
  for (int maxRank = 6; maxRank >= 0; --maxRank) {
    if (barSlot >= 0) parts[barSlot].text.clear();
    const QString without = joinParts(parts, maxRank);
    if (without.size() > room) continue;
    if (barSlot < 0 || maxRank < kBarRank) return without;
    const int barWidth = room - int(without.size()) - 1;
    if (barWidth < kNarrowestBar) continue;
    parts[barSlot].text = bar(fraction, std::min(barWidth, kWidestBar));
    return joinParts(parts, maxRank);
  }
  return joinParts(parts, 0).left(room);
}

QString summaryLine(const char* verb, const ProgressState& state) {
  // Seconds with a fraction, as dd gives them, for the transfers that take
  // less than a minute; hours, minutes and seconds beyond.
  const double seconds = state.elapsedSeconds;
  const QString took =
      seconds < 60 ? QString::number(seconds, 'f', 2) + QLatin1String(" s")
                   : formatDuration(seconds);
  QString line = QStringLiteral("%1 %2 in %3")
                     .arg(QLatin1String(verb), bytesText(state.done), took);
  if (state.done > 0 && seconds > 0) {
    line += QLatin1String(", ") +
            formatBytes(double(state.done) / seconds, true) +
            QLatin1String("/s");
  }
  return line;
}

}  // namespace tool
