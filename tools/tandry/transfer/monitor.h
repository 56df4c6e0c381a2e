// The thread that watches a transfer while the main thread moves its
// bytes, perhaps inside a waiting library call: it redraws the progress
// line (progresstext.h) a few times a second and, with --timeout, stops the
// transfer once nothing has moved for that long. Where it has neither to
// do, no thread runs and the monitor only counts.
#ifndef TANDRY_TOOL_MONITOR_H
#define TANDRY_TOOL_MONITOR_H

#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "cli/options.h"
#include "cli/progresstext.h"
#include "transfer/stopcontrol.h"

namespace tool {

class Monitor {
 public:
  // `verb` names the work in the summary line: "sent" or "received".
  Monitor(const Options& options, StopControl& control, const char* verb);
  // Starts the thread, where there is a line to draw or a timeout to watch;
  // false, with the sentence to print, when the system gives none.
  bool start(QString* error);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  void setTotal(std::int64_t total) { total_ = total; }
  // Counts bytes that went through; also counts as progress for --timeout.
  void addDone(std::int64_t bytes);
  // Progress that moved no bytes of the count (the ring drained a little).
  void touch();
  // Starts the elapsed time again, once the waiting for the other side is
  // over, so that the rates count the transfer alone.
  void restartClock();
  // The same, once only, with the note cleared: the first sign that the
  // other side takes part. Later calls change nothing, so that every sign
  // of it may call this. Safe from any thread.
  void peerStarted();
  bool peerSeen() const { return peerStarted_; }
  // Until peerStarted(), the count is what the ring holds and not what
  // reached the other side: the line then shows no share of the total, no
  // bar and no time left, only the count and the note.
  void countsRingFillUntilPeer() { fillUntilPeer_ = true; }
  // What the transfer waits for, shown in place of the rates; empty to
  // clear it.
  void setNote(const QString& note);

  std::int64_t done() const { return done_; }
  // Since the construction or the last restart of the clock.
  double elapsedSeconds() const;

  // Ends the thread and clears the progress line; with `summary` (and the
  // progress shown) the summary line takes its place.
  void finish(bool summary);

 private:
  void run();
  void sample();
  ProgressState state();
  std::int64_t sinceStartMs() const;
  void draw(const QString& line);

  const Options& options_;
  StopControl& control_;
  const char* verb_;
  bool shows_;  // the progress line is drawn: a terminal, or --progress
  QElapsedTimer clock_;  // never restarted: the rates count from startNs_
  std::atomic<std::int64_t> startNs_{0};
  std::atomic<bool> peerStarted_{false};
  std::atomic<bool> fillUntilPeer_{false};
  std::atomic<bool> clearNote_{false};  // set by peerStarted, done by run
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{-1};
  std::atomic<std::int64_t> lastMoveMs_{0};

  std::mutex mutex_;  // guards note_, finished_, the samples
  std::condition_variable wake_;
  QString note_;
  bool finished_ = false;
  // (ms of clock_, done), taken at every look, so that the first line
  // drawn already has a rate.
  std::deque<std::pair<std::int64_t, std::int64_t>> samples_;
  int drawnWidth_ = 0;
  bool drawn_ = false;  // a progress line is on the screen
  std::thread thread_;
};

}  // namespace tool

#endif  // TANDRY_TOOL_MONITOR_H
