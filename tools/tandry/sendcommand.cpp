// `tandry send KEY FILE`: create the channel, announce the size, write the
// bytes, announce the final size, set the end mark and keep the channel
// until a receiver has confirmed every byte.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <atomic>
#include <memory>

#include "channelholder.h"
#include "channelio.h"
#include "channelkey.h"
#include "commands.h"
#include "console.h"
#include "exitstatus.h"
#include "filestreams.h"
#include "inputsize.h"
#include "jsonsummary.h"
#include "monitor.h"
#include "sizetext.h"

namespace tool {

namespace {

enum class SendEnd {
  Complete,
  StoppedHere,
  StoppedByPeer,
  Unconfirmed,  // the receiver stopped with the ring empty but confirmed none
  FileError,
  ChannelError  // the library refused a write without a stop: see its log
};

// Whether a receiver has been on the channel: bytes taken from the ring, or
// an attach count above 1 on a few looks in a row. A receiver that looks
// for the channel while Create runs attaches for a moment and lets go again
// (its Open fails), and a loaded machine can stretch that moment, so a
// single look proves nothing. Only once a receiver has been seen does a
// count of 1 mean that it is gone.
constexpr int kLooksThatShowAReceiver = 3;

struct ReceiverSeen {
  std::atomic<bool> seen{false};
  int looksWithPeer = 0;  // the monitor's thread alone

  // Asked by the main thread, which alone may take the ring lock. The
  // progress clock starts with the receiver, as pv -W starts it at the
  // first byte, so that both sides give the same rate.
  void lookAtRing(ITandryFile& channel, Monitor& monitor) {
    const std::int64_t written = monitor.done();
    if (!seen && written > 0 && channel.GetLeftData() < written) seen = true;
    if (seen) monitor.peerStarted();
  }
};

bool confirmed(ITandryFile& channel, std::int64_t size) {
  return channel.GetLeftData() == 0 &&
         channel.GetISOSize() == confirmationOf(size);
}

QString ofTotal(std::int64_t done, std::int64_t total) {
  QString text = bytesText(done);
  if (total >= 0) text += QLatin1String(" of ") + bytesText(total);
  return text;
}

// Writes every chunk that the file thread fills until the last one.
SendEnd writeAll(ITandryFile& channel, FileSide& side, const Options& options,
                 std::int64_t announced, Monitor& monitor, StopControl& control,
                 ReceiverSeen& receiver) {
  for (;;) {
    receiver.lookAtRing(channel, monitor);
    if (control.requested()) return SendEnd::StoppedHere;
    if (channel.IsStoped() != 0) {
      // A receiver that has all the announced bytes confirms them and then
      // sets the stop mark; that is the end of a transfer, not a failure.
      if (announced >= 0 && monitor.done() >= announced &&
          confirmed(channel, announced)) {
        return SendEnd::Complete;
      }
      return SendEnd::StoppedByPeer;
    }
    Chunk* chunk = side.queue.takeFilled(50);
    if (chunk == nullptr) continue;
    const int written =
        chunk->length > 0
            ? sendBytes(channel, chunk->bytes.data(), chunk->length,
                        options.waitMode, monitor, control)
            : 0;
    const bool whole = written == chunk->length;
    const bool last = chunk->last;
    side.queue.putEmpty(chunk);
    if (!whole) {
      // Stopped, and the checks above tell by whom; or the library refused
      // the write (a damaged record, a lock it cannot take). Going on would
      // leave a gap in the stream.
      if (control.requested() || channel.IsStoped() != 0) continue;
      return SendEnd::ChannelError;
    }
    if (side.failed) return SendEnd::FileError;
    if (last) return SendEnd::Complete;
  }
}

// After the end mark: waits until a receiver has confirmed that it holds
// exactly `size` bytes, which it does only once it has taken every one of
// them from the ring. A stream short of its announced size is confirmed by
// nobody: then the wait is for a receiver to have taken every byte there
// was, after which this side leaves, and the receiver learns from its
// leaving that nothing more comes.
SendEnd waitForReceiver(ITandryFile& channel, Monitor& monitor,
                        StopControl& control, std::int64_t size,
                        bool shortStream, ReceiverSeen& receiver,
                        const QElapsedTimer& clock, double* drainedSeconds) {
  // Without a receiver yet, the note says so still.
  if (monitor.peerSeen()) {
    monitor.setNote(monitor.done() == 0
                        ? QStringLiteral("waiting for the receiver")
                        : QStringLiteral("waiting for the receiver to take "
                                         "the last bytes"));
  }
  // This is the tool's own loop in either mode, so it looks in short steps:
  // the end of a transfer then waits for nothing but the receiver's reads.
  Pause pause(WaitMode::Poll);
  int lastHeld = -1;
  for (;;) {
    // Before the stop request: a receiver that confirmed and left at once
    // also looks gone to the monitor.
    const int held = channel.GetLeftData();
    if (held == 0 && *drainedSeconds < 0) {
      *drainedSeconds = double(clock.nsecsElapsed()) / 1e9;
    }
    receiver.lookAtRing(channel, monitor);
    if (!shortStream && confirmed(channel, size)) return SendEnd::Complete;
    // Where the attach count is unknown (Windows), a consumer of another
    // make that leaves without a word cannot be seen to leave; there an
    // empty ring after the end mark ends the wait, as it always has: every
    // byte was taken, by whom this side cannot tell.
    if (!shortStream && held == 0 && monitor.done() > 0 &&
        attachedProcesses(channel) < 0) {
      return SendEnd::Complete;
    }
    if (shortStream && held == 0 && (receiver.seen || channel.IsStoped())) {
      return SendEnd::Complete;
    }
    if (control.requested()) return SendEnd::StoppedHere;
    if (channel.IsStoped() != 0) {
      // Asked again: the receiver may have confirmed and stopped after the
      // looks above.
      if (shortStream ? channel.GetLeftData() == 0 : confirmed(channel, size)) {
        return SendEnd::Complete;
      }
      return channel.GetLeftData() == 0 ? SendEnd::Unconfirmed
                                        : SendEnd::StoppedByPeer;
    }
    if (held != lastHeld) {
      monitor.touch();
      lastHeld = held;
      pause.reset();
    }
    pause.wait();
  }
}

// The monitor's look at the receiver: gone once the attach count falls back
// to 1 after it was there. Where the count is unknown, a receiver's release
// shows only as the end mark before this side's own (which a process that
// only looks sets as well); a receiver that ends well sets the stop mark
// first.
void watchReceiver(ITandryFile& channel, ReceiverSeen& receiver,
                   const std::atomic<bool>& flushed, Monitor& monitor,
                   StopControl& control) {
  const int attached = attachedProcesses(channel);
  if (attached < 0) {
    if (!flushed && channel.IsEnd() != 0 && channel.IsStoped() == 0) {
      control.request(StopReason::ReceiverGone);
    }
    return;
  }
  if (attached >= 2) {
    if (++receiver.looksWithPeer >= kLooksThatShowAReceiver) {
      receiver.seen = true;
      monitor.peerStarted();
    }
    return;
  }
  receiver.looksWithPeer = 0;
  // A receiver that confirmed sets the stop mark before it leaves; the
  // main thread tells those ends apart itself. One that came and went
  // between two looks shows by the end mark that its release set.
  const bool came = receiver.seen || (!flushed && channel.IsEnd() != 0);
  if (came && channel.IsStoped() == 0) {
    control.request(StopReason::ReceiverGone);
  }
}

void printCannotCreate(const Options& options) {
  printError(
      QStringLiteral("cannot create the channel '%1'").arg(options.key),
      QStringLiteral("Another sender, or a receiver of an earlier transfer, "
                     "may still hold this key: wait for it to end or choose "
                     "another key. The temporary folder %1 must also be "
                     "writable.")
          .arg(temporaryFolderText()));
}

}  // namespace

int runSend(const Options& options, StopControl& control, SendReport* report) {
  QElapsedTimer clock;
  clock.start();
  double drainedSeconds = -1;
  const QByteArray key = channelKeyBytes(options.key);
  const QString keyProblem = keyTooLong(key);
  if (!keyProblem.isEmpty()) {
    printError(keyProblem);
    return kExitUsage;
  }
  QString why;
  const std::shared_ptr<FileSide> side =
      makeFileSide(int(options.chunkBytes), options.sha256, &why);
  if (side == nullptr) {
    printError(why);
    return kExitUsage;
  }
  side->bytesPerSecond = options.rateLimit;
  if (!openInput(side->file, options.file, &why)) {
    printError(QStringLiteral("cannot read %1: %2")
                   .arg(fileLabel(options.file, true), why));
    return kExitFileError;
  }
  // A receiver asked to write this very file finds it locked.
  lockSharedWhileReading(side->file);
  const std::int64_t inputSize = knownInputSize(side->file);
  std::int64_t announced = options.sizeBytes;
  if (announced < 0) announced = inputSize;
  if (options.sizeBytes >= 0 && inputSize > options.sizeBytes &&
      !options.quiet) {
    printError(QStringLiteral("note: --size sends only the first %1 of %2, "
                              "which holds %3")
                   .arg(formatBytes(double(options.sizeBytes), true),
                        fileLabel(options.file, true),
                        formatBytes(double(inputSize), true)));
  }

  ITandryFile* object = ITandryFile::CreateInstance();
  if (object == nullptr) {
    printError(QStringLiteral("out of memory for a channel object"));
    return kExitChannel;
  }
  if (object->Create(key.constData(), int(options.ringBytes)) != 1) {
    object->Release();
    printCannotCreate(options);
    return kExitChannel;
  }
  ChannelHolder channel(object, control);
  if (announced >= 0 && !channel->SetISOSize(announced)) {
    printError(QStringLiteral("cannot announce the size on the channel '%1'")
                   .arg(options.key));
    return kExitChannel;
  }

  Monitor monitor(options, control, "sent");
  monitor.setTotal(announced);
  // A receiver that leaves or is killed would leave this side waiting on a
  // full ring for ever, also inside the library's waiting write.
  std::atomic<bool> flushed{false};
  ReceiverSeen receiver;
  ITandryFile* const watched = &*channel;
  monitor.countsRingFillUntilPeer();
  monitor.setNote(QStringLiteral("in the ring, waiting for a receiver on '%1'")
                      .arg(options.key));
  monitor.setWatch([watched, &receiver, &flushed, &monitor, &control] {
    watchReceiver(*watched, receiver, flushed, monitor, control);
  });
  std::thread reader = startReading(side, announced);
  SendEnd end =
      writeAll(*channel, *side, options, announced, monitor, control, receiver);
  // A receiver that confirmed while the last chunk went in has drained the
  // ring already.
  if (end == SendEnd::Complete && channel->GetLeftData() == 0) {
    drainedSeconds = double(clock.nsecsElapsed()) / 1e9;
  }
  const bool shortInput =
      end == SendEnd::Complete && announced >= 0 && monitor.done() < announced;
  if (end == SendEnd::Complete) {
    // The final size goes out before the end mark, also when it was known
    // from the start: a receiver ends well only with exactly that count,
    // whoever else sets the end mark (any object's release does).
    const std::int64_t size = announced >= 0 ? announced : monitor.done();
    if (announced < 0 && !channel->SetISOSize(size)) {
      end = SendEnd::ChannelError;
      channel->Stop();
    } else {
      monitor.setTotal(size);
      flushed = true;
      channel->Flush();
      end = waitForReceiver(*channel, monitor, control, size, shortInput,
                            receiver, clock, &drainedSeconds);
    }
  } else if (end == SendEnd::FileError || end == SendEnd::ChannelError) {
    channel->Stop();  // the receiver must not wait for bytes that never come
  }
  // A receiver that has every announced byte may stop the transfer before
  // this side has taken the reader's last chunk (always so for an empty
  // stream); the reader has then ended or is about to, and sets the digest
  // as it ends.
  if (end == SendEnd::Complete) side->waitFinished(2000);
  side->queue.cancel();
  // A reader blocked on a pipe that says nothing cannot be joined; it holds
  // its own share of the file side and ends with the process.
  if (side->waitFinished(200)) {
    reader.join();
  } else {
    reader.detach();
  }
  const bool success = end == SendEnd::Complete && !shortInput;
  monitor.finish(success);
  recordTransfer({monitor.done(), monitor.elapsedSeconds(), side->digest});

  const std::int64_t done = monitor.done();
  switch (end) {
    case SendEnd::Complete:
      if (shortInput) {
        printError(QStringLiteral("%1 ended short of the announced size")
                       .arg(fileLabel(options.file, true)),
                   QStringLiteral("It ended after %1, of the announced %2; "
                                  "the receiver has what there was.")
                       .arg(bytesText(done), bytesText(announced)));
        return kExitShort;
      }
      if (options.sha256) printDigest(side->digest, options.file, false);
      if (report != nullptr) {
        report->digest = side->digest;
        report->drainedSeconds = drainedSeconds;
      }
      return kExitDone;
    case SendEnd::StoppedHere:
      if (!receiver.seen) {
        // What went into the ring reached nobody.
        printError(QStringLiteral("%1: stopped before a receiver took a "
                                  "byte")
                       .arg(QLatin1String(describe(control.reason()))),
                   QStringLiteral("%1 had gone into the ring; none of it "
                                  "reached a receiver.")
                       .arg(ofTotal(done, announced)));
        return kExitStopped;
      }
      printError(QStringLiteral("%1: the transfer was stopped after %2")
                     .arg(QLatin1String(describe(control.reason())),
                          ofTotal(done, announced)));
      return kExitStopped;
    case SendEnd::StoppedByPeer:
      printError(QStringLiteral("the receiver stopped the transfer after %1 "
                                "had been sent")
                     .arg(ofTotal(done, announced)));
      return kExitStopped;
    case SendEnd::Unconfirmed:
      printError(QStringLiteral("the receiver stopped without confirming the "
                                "bytes sent"),
                 QStringLiteral("It took the %1 sent, but another receiver "
                                "took some, or it failed to keep them, or "
                                "they were not the stream it expected.")
                     .arg(bytesText(done)));
      return kExitStopped;
    case SendEnd::FileError:
      printError(QStringLiteral("cannot read %1: %2")
                     .arg(fileLabel(options.file, true), side->error));
      return kExitFileError;
    case SendEnd::ChannelError:
      printError(QStringLiteral("the channel refused a write"),
                 QStringLiteral("%1 had been sent. A damaged control "
                                "record? The library's log says more.")
                     .arg(ofTotal(done, announced)));
      return kExitChannel;
  }
  return kExitDone;
}

}  // namespace tool
