/*
 * Runs a thread beside a transfer that wakes about every 50 ms to check the timeout, call the
 * watch and, where progress is shown, redraw one line on standard error. The transfer reports
 * through addDone and touch, which set the time of last movement that the timeout is measured
 * from. The samples, the watch and the note are shared under mutex_, which the thread holds except
 * while it waits. finish ends the thread first and then draws the last line itself.
 */
#include "monitor.h"

#include <cstdio>
#include <utility>

#include "terminal.h"

namespace tool {

Monitor::Monitor(const Options& options, StopControl& control, const char* verb)
    : options_(options),
      control_(control),
      verb_(verb),
      shows_(options.forceProgress || (!options.quiet && stderrIsTerminal())) {
  clock_.start();
  thread_ = std::thread([this] { run(); });
}

Monitor::~Monitor() { finish(false); }

void Monitor::addDone(std::int64_t bytes) {
  done_ += bytes;
  lastMoveMs_ = clock_.elapsed();
}

void Monitor::touch() { lastMoveMs_ = clock_.elapsed(); }

// lastMoveMs_ has to go back with the clock: left at 5000, a timeout of 10 s would come only after
// 15 s on the new clock.
void Monitor::restartClock() {
  std::lock_guard<std::mutex> guard(mutex_);
  clock_.restart();
  samples_.clear();
  lastMoveMs_ = 0;
}

void Monitor::setWatch(std::function<void()> watch) {
  std::lock_guard<std::mutex> guard(mutex_);
  watch_ = std::move(watch);
}

void Monitor::setNote(const QString& note) {
  std::lock_guard<std::mutex> guard(mutex_);
  note_ = note;
}

double Monitor::elapsedSeconds() const {
  return double(clock_.elapsed()) / 1000.0;
}

ProgressState Monitor::state() {
  ProgressState state;
  const std::int64_t now = clock_.elapsed();
  state.done = done_;
  state.total = total_;
  state.elapsedSeconds = double(now) / 1000.0;
  state.averageRate = now > 0 ? double(state.done) * 1000.0 / double(now) : 0.0;
  // The current rate is taken over the samples of the last second or two.
  samples_.emplace_back(now, state.done);
  // Drops the oldest sample while the one after it is itself a second old: at 1300 ms, with
  // earlier samples at 0, 250 and 500, the one at 0 goes and the rate covers 1050 ms.
  while (samples_.size() > 2 && now - samples_[1].first >= 1000) {
    samples_.pop_front();
  }
  const auto& oldest = samples_.front();
  state.currentRate = now > oldest.first
                          ? double(state.done - oldest.second) * 1000.0 /
                                double(now - oldest.first)
                          : 0.0;
  state.note = note_;
  return state;
}

void Monitor::draw(const QString& line) {
  // Pad over what the previous line left, so that no escape sequence is
  // needed when the progress is forced into a file or a pipe.
  const int width = int(line.size());
  QString text = QLatin1Char('\r') + line;
  if (drawnWidth_ > width)
    text += QString(drawnWidth_ - width, QLatin1Char(' '));
  drawnWidth_ = width;
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

void Monitor::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::int64_t nextDrawMs = 0;
  while (!finished_) {
    const std::int64_t now = clock_.elapsed();
    if (options_.timeoutSeconds > 0 &&
        double(now - lastMoveMs_) > options_.timeoutSeconds * 1000.0) {
      control_.request(StopReason::Timeout);
    }
    // Called with mutex_ held, so a watch that called setNote, setWatch or restartClock would
    // deadlock.
    if (watch_) watch_();
    // After restartClock the time starts again below the next drawing.
    if (shows_ &&
        (now >= nextDrawMs || now + kProgressRefreshMs < nextDrawMs)) {
      draw(progressLine(state(), stderrColumns()));
      nextDrawMs = now + kProgressRefreshMs;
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
  // mutex_ is released by now: the thread must take it back to see finished_, so a join under the
  // lock would never return.
  wake_.notify_all();
  thread_.join();
  if (!shows_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  note_.clear();
  if (summary) {
    draw(summaryLine(verb_, state()));
  } else {
    draw(QString());
    std::fputc('\r', stderr);
  }
  if (summary) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace tool
