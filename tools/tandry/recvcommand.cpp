// `tandry recv KEY [FILE]`: wait for the channel, read it in order into
// FILE, and end well only with exactly the size that the sender announced;
// then confirm it to the sender.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "channelholder.h"
#include "channelio.h"
#include "channelkey.h"
#include "commands.h"
#include "console.h"
#include "exitstatus.h"
#include "expectdigest.h"
#include "filestreams.h"
#include "jsonsummary.h"
#include "monitor.h"
#include "openretry.h"
#include "sizetext.h"

namespace tool {

namespace {

enum class RecvEnd {
  Complete,       // exactly the announced size
  Short,          // the sender ended the stream before its announced size
  NoSize,         // the sender left without announcing a size
  StoppedHere,    // a signal, --timeout, or the sender found gone
  StoppedByPeer,  // the sender set the stop mark
  ChannelError,   // the library refused a read without the stop mark
  FileError,
  Mismatch,  // every byte arrived, with another SHA-256 than expected
};

// What the stream said of itself and what of it arrived.
struct Received {
  std::int64_t announced = -1;
  std::int64_t count = 0;
};

enum class OpenEnd { Opened, Stopped, HeldByAnother, NoMemory };

// Opens the channel, looking again until the sender has made it. A failed
// Open leaves its object half attached, so every attempt has a fresh one.
// A channel that another process holds besides its sender (a receiver
// already, or a process that looks) is refused: two readers would each get
// a part of the stream. A channel that no process held before this Open is
// what a sender that was killed left: its stream is never taken as live,
// and the wait goes on for a live sender (whose Create replaces it; this
// attempt's release, as its last user, removes it too).
OpenEnd openWhenThere(const Options& options, Monitor& monitor,
                      StopControl& control, ITandryFile** opened,
                      int* attached) {
  const QByteArray key = channelKeyBytes(options.key);
  bool noted = false;
  bool skippedLeftover = false;
  OpenRetryPause pause;
  while (!control.requested()) {
    ITandryFile* attempt = ITandryFile::CreateInstance();
    if (attempt == nullptr) return OpenEnd::NoMemory;
    if (attempt->Open(key.constData()) == 1) {
      *attached = attachedProcesses(*attempt);
      if (*attached > 2) {
        // Its release sets the end mark, which the receiver in charge does
        // not take for the end; the stop mark stays unset.
        attempt->Release();
        return OpenEnd::HeldByAnother;
      }
      if (*attached != 1) {
        *opened = attempt;
        return OpenEnd::Opened;
      }
      if (!skippedLeftover) {
        monitor.setNote(
            QStringLiteral("waiting for the sender to create '%1' (passed "
                           "over a channel that no process holds, left by a "
                           "sender that was killed)")
                .arg(options.key));
        skippedLeftover = true;
        noted = true;
      }
    }
    attempt->Release();
    if (!noted) {
      monitor.setNote(QStringLiteral("waiting for the sender to create '%1'")
                          .arg(options.key));
      noted = true;
    }
    pause.wait();
  }
  return OpenEnd::Stopped;
}

// The library's Open refuses a record that its sender has not filled in
// yet; this guards against one that says it holds a ring of no bytes all the
// same (a sender of another make, a damaged record), whose announced size
// of 0 would pass for a complete empty stream. A real ring holds at least
// one byte, so the record is waited for until it says so. Returns false
// when a stop request came first.
bool waitForRecord(ITandryFile& channel, StopControl& control) {
  while (std::int64_t(channel.GetLeftData()) + channel.GetLeftSize() < 1) {
    if (control.requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The monitor's look at the sender: its release sets the end mark, so an
// attach count of 1 without it means that it was killed. The main thread
// may be inside a waiting read that only the stop mark ends.
void watchSender(ITandryFile& channel, StopControl& control) {
  if (attachedProcesses(channel) == 1 && channel.IsEnd() == 0 &&
      channel.IsStoped() == 0) {
    control.request(StopReason::SenderGone);
  }
}

// Whether an empty ring after the end mark is the end of the stream. Any
// object's release sets the end mark, so it counts only once the sender has
// left the channel too. Where the attach count is unknown, an end mark with
// a size announced is taken as the end (then a process that merely opens
// and releases the channel can end a transfer short, never make it pass).
bool senderDone(ITandryFile& channel, std::int64_t announced) {
  if (channel.IsEnd() == 0 || channel.GetLeftData() != 0) return false;
  const int attached = attachedProcesses(channel);
  return attached == 1 || (attached < 0 && announced >= 0);
}

// Reads until the stream is complete, ends short or is stopped, handing
// the bytes to the file thread.
RecvEnd readAll(ITandryFile& channel, FileSide& side, const Options& options,
                Monitor& monitor, StopControl& control, Received& got) {
  const int readCap = int(
      std::min<std::int64_t>(options.chunkBytes, ringCapacityAtLeast(channel)));
  Pause pause(options.waitMode);
  Chunk* chunk = nullptr;
  bool lastLook = false;
  RecvEnd end;
  for (;;) {
    if (got.announced < 0) {
      // Asked on every pass until the sender announces a size; a negative
      // value other than -1 is a confirmation, not a size.
      const std::int64_t size = channel.GetISOSize();
      if (size >= 0) {
        got.announced = size;
        monitor.setTotal(size);
      }
    }
    if (got.announced >= 0 && got.count >= got.announced) {
      end = RecvEnd::Complete;
      break;
    }
    if (control.requested()) {
      end = RecvEnd::StoppedHere;
      break;
    }
    if (channel.IsStoped() != 0) {
      end = RecvEnd::StoppedByPeer;
      break;
    }
    if (side.failed) {
      end = RecvEnd::FileError;
      break;
    }
    if (chunk == nullptr) {
      chunk = side.queue.takeEmpty(50);
      if (chunk == nullptr) continue;  // the file side is still busy
    }
    int want = readCap;
    if (got.announced >= 0)
      want = int(std::min<std::int64_t>(want, got.announced - got.count));
    const int read =
        receiveBytes(channel, chunk->bytes.data(), want, options.waitMode);
    if (read > 0) {
      got.count += read;
      chunk->length = read;
      side.queue.putFilled(chunk);
      chunk = nullptr;
      monitor.addDone(read);
      pause.reset();
      lastLook = false;
      continue;
    }
    if (read < 0) {
      // The stop mark, and the checks above tell whose; without it the
      // library refused the read (a damaged record), and going on would
      // only ask again and again.
      if (control.requested() || channel.IsStoped() != 0) continue;
      end = RecvEnd::ChannelError;
      break;
    }
    if (senderDone(channel, got.announced)) {
      // One more pass first, for a size or bytes that the sender left just
      // before it went.
      if (lastLook) {
        end = got.announced >= 0 ? RecvEnd::Short : RecvEnd::NoSize;
        break;
      }
      lastLook = true;
      continue;
    }
    pause.wait();
  }
  if (chunk != nullptr) side.queue.putEmpty(chunk);
  return end;
}

// Hands the file thread its last chunk and waits until it has written
// everything, unless a stop request comes first.
bool finishFile(FileSide& side, StopControl& control) {
  Chunk* last = nullptr;
  while (last == nullptr) {
    if (side.failed || control.requested()) return false;
    last = side.queue.takeEmpty(50);
  }
  last->last = true;
  side.queue.putFilled(last);
  while (!side.waitFinished(50)) {
    if (control.requested()) return false;
  }
  return !side.failed;
}

// What the failed transfer left and where, for the last line it prints.
// The count is what the writes put into FILE, which is less than what came
// from the channel when a write failed (a full disc) or the transfer
// stopped with chunks still queued. Standard output, a FIFO or a device
// keeps nothing that can be looked at afterwards: what was written to it
// is all there is to say.
QString heldText(const Options& options, const OutputPlan& plan,
                 const Received& got, std::int64_t written,
                 std::int64_t writing, bool partKept) {
  const QString of = got.announced >= 0
                         ? QLatin1String(", of ") + bytesText(got.announced)
                         : QString();
  // A write that has not returned (a reader that stopped reading) may have
  // passed on part of its bytes.
  const QString underWay = writing > 0
                               ? QStringLiteral(
                                     " and up to %1 more, of a write that had "
                                     "not returned,")
                                     .arg(bytesText(writing))
                               : QString();
  if (plan.partName.isEmpty()) {
    return QStringLiteral("wrote %1%2 to %3%4")
        .arg(bytesText(written), underWay, fileLabel(options.file, false), of);
  }
  const QString target = QFile::exists(plan.target)
                             ? QStringLiteral("'%1' is as it was before")
                             : QStringLiteral("'%1' was not made");
  if (!partKept) {
    return QStringLiteral("%1; %2").arg(
        got.count > 0 ? QStringLiteral("nothing was written")
                      : QStringLiteral("nothing arrived"),
        target.arg(plan.target));
  }
  if (written == got.count) {
    return QStringLiteral("'%1' holds the %2 that arrived%3; %4")
        .arg(plan.partName, bytesText(written), of, target.arg(plan.target));
  }
  return QStringLiteral(
             "'%1' holds the first %2%3 of the %4 that arrived%5; "
             "%6")
      .arg(plan.partName, bytesText(written), underWay, bytesText(got.count),
           of, target.arg(plan.target));
}

// After a failure: a part that holds something stays for the user to look
// at (as a download's partial file does); an empty one is removed, so that a
// receiver that never met its sender, or could write nothing, leaves
// nothing behind.
bool keepPart(const OutputPlan& plan, std::int64_t written) {
  if (plan.partName.isEmpty()) return false;
  if (written > 0) return true;
  QFile::remove(plan.partName);
  return false;
}

// The bytes arrived and are on the disc in FILE's place: the sender learns
// that this receiver holds exactly the size it announced.
void confirm(ITandryFile& channel, const Received& got) {
  channel.SetISOSize(confirmationOf(got.announced));
  channel.Stop();
}

QString upperFirst(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

struct Failure {
  QString sentence;
  int status;
};

// What went wrong, in the words and the status of the receiver's last line.
Failure failureOf(RecvEnd end, const Options& options,
                  const StopControl& control, const Received& got,
                  const QString& fileError) {
  switch (end) {
    case RecvEnd::Short:
      return {QStringLiteral("the stream ended after %1 of the announced %2")
                  .arg(bytesText(got.count), bytesText(got.announced)),
              kExitShort};
    case RecvEnd::NoSize:
      return {QStringLiteral("the sender left without announcing the "
                             "stream's size, so it cannot be told whole"),
              kExitShort};
    case RecvEnd::StoppedHere:
      return {QStringLiteral("%1: the transfer was stopped")
                  .arg(QLatin1String(describe(control.reason()))),
              kExitStopped};
    case RecvEnd::StoppedByPeer:
      return {QStringLiteral("the sender stopped the transfer"), kExitStopped};
    case RecvEnd::ChannelError:
      return {QStringLiteral("the channel refused a read (a damaged control "
                             "record?); the library's log says more; the "
                             "transfer was stopped"),
              kExitChannel};
    case RecvEnd::FileError:
    case RecvEnd::Complete:
    case RecvEnd::Mismatch:
      break;
  }
  return {QStringLiteral("cannot write %1: %2; the transfer was stopped")
              .arg(fileLabel(options.file, false), fileError),
          kExitFileError};
}

// The stream is whole but not the one expected: a part goes, as nobody
// wants it; what was written in place (standard output, a device) stays
// written, and the status tells.
int reportMismatch(const Options& options, const OutputPlan& plan,
                   const FileSide& side) {
  if (!plan.partName.isEmpty()) QFile::remove(plan.partName);
  const QString held =
      plan.partName.isEmpty()
          ? QStringLiteral("%1 holds the stream as it arrived.")
                .arg(upperFirst(fileLabel(options.file, false)))
          : QStringLiteral("The stream was not kept; '%1' %2.")
                .arg(plan.target, QFile::exists(plan.target)
                                      ? QStringLiteral("is as it was before")
                                      : QStringLiteral("was not made"));
  printError(QStringLiteral("the stream's SHA-256 is not the one expected"),
             QStringLiteral("Expected %1, received %2. %3")
                 .arg(QString::fromLatin1(options.expectSha256),
                      QString::fromLatin1(side.digest.toHex()), held));
  return kExitMismatch;
}

// A failure before any byte arrived: the empty part goes.
int failEarly(const OutputPlan& plan, const QString& message, int status,
              const QString& details = QString()) {
  keepPart(plan, 0);
  if (details.isEmpty()) {
    printError(message);
  } else {
    printError(message, details);
  }
  return status;
}

}  // namespace

int runRecv(const Options& options, StopControl& control) {
  const QByteArray key = channelKeyBytes(options.key);
  const QString keyProblem = keyTooLong(key);
  if (!keyProblem.isEmpty()) {
    printError(keyProblem);
    return kExitUsage;
  }
  QString why;
  const std::shared_ptr<FileSide> side =
      makeFileSide(int(options.chunkBytes),
                   options.sha256 || !options.expectSha256.isEmpty(), &why);
  if (side == nullptr) {
    printError(why);
    return kExitUsage;
  }
  OutputPlan plan;
  // A FIFO's reader is waited for before the monitor, which keeps
  // --timeout, exists: the wait keeps it itself.
  const auto waitStarted = std::chrono::steady_clock::now();
  const auto stopped = [&options, &control, waitStarted] {
    if (options.timeoutSeconds > 0 &&
        std::chrono::steady_clock::now() - waitStarted >
            std::chrono::duration<double>(options.timeoutSeconds)) {
      control.request(StopReason::Timeout);
    }
    return control.requested();
  };
  if (!openOutput(side->file, options.file, &plan, &why, stopped)) {
    if (plan.waitedForReader) {
      printError(QStringLiteral("%1 while waiting to open %2, a FIFO with no "
                                "reader")
                     .arg(QLatin1String(describe(control.reason())),
                          fileLabel(options.file, false)));
      return kExitStopped;
    }
    printError(
        QStringLiteral("cannot write %1").arg(fileLabel(options.file, false)),
        upperFirst(why) + QLatin1Char('.'));
    return kExitFileError;
  }
  // A device (an image written onto a USB stick) is synced as a part is;
  // a FIFO or a terminal cannot be and need not be.
  side->syncAtEnd = options.file != QLatin1String("-");
  Monitor monitor(options, control, "received");
  ITandryFile* object = nullptr;
  int attached = -1;
  const OpenEnd opened =
      openWhenThere(options, monitor, control, &object, &attached);
  if (opened != OpenEnd::Opened) {
    monitor.finish(false);
    side->file.close();
    if (opened == OpenEnd::HeldByAnother) {
      return failEarly(
          plan,
          QStringLiteral("the channel '%1' already has a receiver")
              .arg(options.key),
          kExitChannel,
          QStringLiteral("%1 processes hold it, and a stream goes to one "
                         "receiver only.")
              .arg(attached));
    }
    if (control.reason() == StopReason::Timeout) {
      keepPart(plan, Received());
      printError(
          QStringLiteral("no channel '%1' appeared within %2 s")
              .arg(options.key)
              .arg(options.timeoutSeconds),
          QStringLiteral("Is the sender running, with the same key and the "
                         "same temporary folder? Here it is %1. A channel "
                         "of another user cannot be opened either.")
              .arg(temporaryFolderText()));
      return kExitChannel;
    }
    if (control.requested()) {
      return failEarly(
          plan,
          QStringLiteral("%1 while waiting for the channel '%2'")
              .arg(QLatin1String(describe(control.reason())), options.key),
          kExitStopped);
    }
    return failEarly(plan, QStringLiteral("out of memory for a channel object"),
                     kExitChannel);
  }
  ChannelHolder channel(object, control, true);
  if (lockedByAnotherProcess(plan.target)) {
    monitor.finish(false);
    side->file.close();
    return failEarly(plan,
                     QStringLiteral("%1 is locked by another process")
                         .arg(fileLabel(options.file, false)),
                     kExitFileError,
                     QStringLiteral("Most likely the sender reads it: the "
                                    "same file on both sides is refused."));
  }
  if (!waitForRecord(*channel, control)) {
    monitor.finish(false);
    side->file.close();
    return failEarly(
        plan,
        QStringLiteral("%1 while waiting for the channel '%2' to be "
                       "set up")
            .arg(QLatin1String(describe(control.reason())), options.key),
        kExitStopped);
  }
  monitor.setNote(QString());
  monitor.restartClock();
  ITandryFile* const watched = &*channel;
  monitor.setWatch([watched, &control] { watchSender(*watched, control); });

  std::thread writer = startWriting(side);
  Received got;
  RecvEnd end = readAll(*channel, *side, options, monitor, control, got);
  if (end == RecvEnd::Short || end == RecvEnd::NoSize) {
    // A sender that cannot tell whether a receiver is there waits for this
    // stop before it leaves a stream short.
    channel->Stop();
  } else if (end == RecvEnd::FileError || end == RecvEnd::ChannelError) {
    channel->Stop();  // the sender must not wait for a reader that is gone
  }
  // The part keeps what arrived, also when the stream ended short.
  if (end != RecvEnd::FileError && !finishFile(*side, control)) {
    if (side->failed) {
      end = RecvEnd::FileError;
      channel->Stop();
    } else if (end == RecvEnd::Complete || end == RecvEnd::Short ||
               end == RecvEnd::NoSize) {
      end = RecvEnd::StoppedHere;
    }
  }
  side->queue.cancel();
  if (side->waitFinished(200)) {
    writer.join();
  } else {
    writer.detach();  // blocked on an output that takes nothing
  }
  // Checked before the rename: a stream that is not the one expected
  // never takes FILE's place.
  if (end == RecvEnd::Complete && !options.expectSha256.isEmpty() &&
      !digestMatches(side->digest, options.expectSha256)) {
    end = RecvEnd::Mismatch;
    channel->Stop();
  }
  if (end == RecvEnd::Complete) {
    if (commitOutput(plan, &side->error)) {
      confirm(*channel, got);
    } else {
      end = RecvEnd::FileError;
      channel->Stop();
    }
  }
  monitor.finish(end == RecvEnd::Complete);
  recordTransfer({got.count, monitor.elapsedSeconds(), side->digest});
  if (end == RecvEnd::Mismatch) return reportMismatch(options, plan, *side);

  const std::int64_t writing = side->writing;
  const std::int64_t written = side->written;
  const bool partKept =
      end != RecvEnd::Complete && keepPart(plan, written + writing);
  if (end == RecvEnd::Complete) {
    if (options.sha256) {
      printDigest(side->digest, options.file,
                  options.file == QLatin1String("-"));
    }
    return kExitDone;
  }
  const Failure failure = failureOf(end, options, control, got, side->error);
  printError(failure.sentence,
             upperFirst(heldText(options, plan, got, written, writing,
                                 partKept)) +
                 QLatin1Char('.'));
  return failure.status;
}

}  // namespace tool
