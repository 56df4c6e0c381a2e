#include "transfer/monitor.h"

#include <cstdio>

#include "cli/console.h"
#include "defaults.h"
#include "transfer/threadstart.h"

namespace tool {

Monitor::Monitor(const Options& options, StopControl& control, const char* verb)
    : options_(options),
      control_(control),
      verb_(verb),
      shows_(options.forceProgress || (!options.quiet && stderrIsTerminal())) {
  clock_.start();
}

bool Monitor::start(QString* error) {
  // Without a line to draw or a timeout to watch the thread would only
  // wake and sleep; a short transfer would then pay for its start and for
  // the wait for it to end.
  if (!shows_ && options_.timeoutSeconds <= 0) return true;
  QString why;
  if (startThread(
          &thread_, [this] { run(); }, &why))
    return true;
  *error = noThreadText(options_.timeoutSeconds > 0
                            ? QStringLiteral("watching --timeout")
                            : QStringLiteral("the progress line"),
                        why);
  return false;
}

Monitor::~Monitor() { finish(false); }

void Monitor::addDone(std::int64_t bytes) {
  done_ += bytes;
  lastMoveMs_ = clock_.elapsed();
}

void Monitor::touch() { lastMoveMs_ = clock_.elapsed(); }

void Monitor::restartClock() {
  const std::int64_t now = clock_.nsecsElapsed();
  startNs_ = now;
  lastMoveMs_ = now / 1000000;
}

void Monitor::peerStarted() {
  if (peerStarted_.exchange(true)) return;
  restartClock();
  clearNote_ = true;
  wake_.notify_all();
}

void Monitor::setNote(const QString& note) {
  std::lock_guard<std::mutex> guard(mutex_);
  note_ = note;
  clearNote_ = false;
}

std::int64_t Monitor::sinceStartMs() const {
  return (clock_.nsecsElapsed() - startNs_) / 1000000;
}

double Monitor::elapsedSeconds() const {
  // In nanoseconds, for the rate of a transfer that takes milliseconds.
  return double(clock_.nsecsElapsed() - startNs_) / 1e9;
}

void Monitor::sample() {
  const std::int64_t now = clock_.elapsed();
  // The samples of the last second or so, and none from before the start.
  while (!samples_.empty() && samples_.front().first < startNs_ / 1000000) {
    samples_.pop_front();
  }
  samples_.emplace_back(now, done_);
  while (samples_.size() > 2 && now - samples_[1].first >= 1000) {
    samples_.pop_front();
  }
}

ProgressState Monitor::state() {
  sample();
  ProgressState state;
  state.done = done_;
  state.total = fillUntilPeer_ && !peerStarted_ ? -1 : total_.load();
  state.elapsedSeconds = elapsedSeconds();
  state.averageRate = state.elapsedSeconds > 0
                          ? double(state.done) / state.elapsedSeconds
                          : 0.0;
  const auto& oldest = samples_.front();
  const auto& newest = samples_.back();
  state.currentRate = newest.first > oldest.first
                          ? double(newest.second - oldest.second) * 1000.0 /
                                double(newest.first - oldest.first)
                          : 0.0;
  state.note = note_;
  return state;
}

void Monitor::draw(const QString& line) {
  QString text = QLatin1Char('\r') + line;
  if (stderrErases()) {
    // Erases to the end of the line: what the previous line left, and also
    // the "^C" that the terminal echoes after it.
    text += QLatin1String("\033[K");
  } else {
    // Forced into a file or a pipe: pad over the previous line instead.
    const int width = int(line.size());
    if (drawnWidth_ > width)
      text += QString(drawnWidth_ - width, QLatin1Char(' '));
  }
  drawnWidth_ = int(line.size());
  drawn_ = !line.isEmpty();
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

void Monitor::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::int64_t lastDrawMs = -1;
  while (!finished_) {
    const std::int64_t now = clock_.elapsed();
    if (options_.timeoutSeconds > 0 &&
        double(now - lastMoveMs_) > options_.timeoutSeconds * 1000.0) {
      control_.request(StopReason::Timeout);
    }
    if (clearNote_.exchange(false)) note_.clear();
    // The first line comes one refresh after the start, when there is a
    // rate to show, or a wait to tell of; after a restart of the clock
    // the rates start over in the same way. A process in the background
    // draws nothing: its line would land in the middle of another
    // program's screen (and, with tostop, stop it).
    const std::int64_t sinceStart = sinceStartMs();
    const bool due = sinceStart >= kProgressRefreshMs &&
                     (lastDrawMs < 0 || now - lastDrawMs >= kProgressRefreshMs);
    if (shows_ && due && stderrInForeground()) {
      draw(progressLine(state(), stderrColumns()));
      lastDrawMs = now;
    } else if (shows_) {
      sample();
    }
    wake_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void Monitor::finish(bool summary) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (!shows_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  note_.clear();
  // The line ends cleanly before any message: the summary takes its place,
  // or it is erased.
  if (summary && stderrInForeground()) {
    draw(summaryLine(verb_, state()));
    std::fputc('\n', stderr);
  } else if ((drawn_ || control_.reason() == StopReason::Interrupt) &&
             stderrInForeground()) {
    draw(QString());  // also takes away the echoed "^C" of a Ctrl-C
  }
  std::fflush(stderr);
}

}  // namespace tool
