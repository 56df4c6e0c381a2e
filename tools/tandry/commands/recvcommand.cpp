// `tandry recv KEY [FILE]`: the library's whole-stream receive
// (tandry_host.h) waits for the channel, refuses a second receiver and a
// dead sender's leftover, reads the stream in order and ends well only with
// exactly the size that the sender announced; then, once FILE holds it in
// its place, it confirms it to the sender. This file hands the bytes to
// the file thread, puts them in their place before the confirmation and
// tells the end. Without a digest asked for, anything but a terminal is
// written by the library itself, straight from the ring.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "cli/console.h"
#include "cli/endings.h"
#include "cli/exitstatus.h"
#include "cli/expectdigest.h"
#include "cli/jsonsummary.h"
#include "cli/sizetext.h"
#include "commands/channelfailure.h"
#include "commands/commands.h"
#include "commands/transferstart.h"
#include "platform/channelsystem.h"
#include "platform/filecalls.h"
#include "transfer/channelholder.h"
#include "transfer/chunkfill.h"
#include "transfer/filestreams.h"
#include "transfer/monitor.h"
#include "transfer/outputplace.h"
#include "transfer/streamhooks.h"
#include "transfer/threadstart.h"

namespace tool {

namespace {

// What the stream said of itself and what of it arrived.
struct Received {
  std::int64_t announced = -1;
  std::int64_t count = 0;
};

// What the library's hooks tell the command while it receives, and its
// last word before the confirmation.
struct RecvState {
  const Options& options;
  Monitor& monitor;
  StopControl& control;
  FileSide& side;
  const OutputPlan& plan;
  ITandryFile* object;
  ChunkFill& fill;
  bool direct = false;        // the library writes FILE itself; no file thread
  bool opened = false;        // a live sender's channel was opened
  bool lockedOut = false;     // FILE is the very file that the sender reads
  bool fileFinished = false;  // the file thread was handed its last chunk
  Ending refused = Ending::RecvDone;  // why the confirmation was refused

  static void waiting(void* self, int state) {
    static_cast<RecvState*>(self)->changed(state);
  }
  static int confirm(void* self) {
    return static_cast<RecvState*>(self)->putInPlace() ? 1 : 0;
  }

  // Every byte that arrived reaches FILE, also when the stream ended
  // short: the part keeps what arrived.
  bool finish() {
    if (fileFinished) return !side.failed;
    fileFinished = true;
    if (direct) {
      // The library has written (and, asked to, synced) every byte that it
      // counted; the file closes before its rename, which Windows refuses
      // for a file still open.
      side.file.close();
      return true;
    }
    fill.flush();
    return finishFile(side, control);
  }

 private:
  void changed(int state) {
    switch (state) {
      case TANDRY_WAIT_FOR_CHANNEL:
        monitor.setNote(QStringLiteral("waiting for the sender to create '%1'")
                            .arg(options.key));
        break;
      case TANDRY_WAIT_NOT_LIVE:
        monitor.setNote(
            QStringLiteral("waiting for the sender to create '%1' (passed "
                           "over a channel that no process holds, left by a "
                           "sender that was killed)")
                .arg(options.key));
        break;
      case TANDRY_WAIT_NONE:
        opened = true;
        if (lockedByAnotherProcess(plan.target)) {
          lockedOut = true;
          TandryStreamStop(object);
          break;
        }
        monitor.setNote(QString());
        monitor.restartClock();
        break;
      default:
        break;
    }
  }

  // The bytes are in FILE's place and on the disc before the sender learns
  // that this receiver holds them.
  bool putInPlace() {
    if (!finish()) {
      refused = side.failed ? Ending::RecvCannotWrite : Ending::RecvStopped;
      return false;
    }
    // The bytes are whole and on the disc, the digest taken: a stream
    // that is not the one expected never takes FILE's place.
    if (!options.expectSha256.isEmpty() &&
        !digestMatches(side.digest, options.expectSha256)) {
      refused = Ending::RecvMismatch;
      return false;
    }
    if (!commitOutput(plan, &side.error)) {
      refused = Ending::RecvCannotWrite;
      return false;
    }
    return true;
  }
};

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

QString upperFirst(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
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
  return endWith(Ending::RecvMismatch,
                 {QString::fromLatin1(options.expectSha256),
                  QString::fromLatin1(side.digest.toHex()), held});
}

// A failure before any byte arrived: the empty part goes.
int failEarly(const OutputPlan& plan, Ending ending, const QStringList& args) {
  keepPart(plan, 0);
  return endWith(ending, args);
}

// One receive, in the order of its steps. The channel is made once FILE is
// open and given back to the library only when the object goes, after the
// last message. A step that fails has told why and set the status.
class Receive {
 public:
  Receive(const Options& options, StopControl& control)
      : options_(options), control_(control) {}

  int run() {
    TransferStart start;
    const int started = startTransfer(
        options_, options_.sha256 || !options_.expectSha256.isEmpty(), &start);
    if (started != kExitDone) return started;
    key_ = start.key;
    side_ = start.side;
    if (!openFile() || !makeChannel() || !startThreads()) return status_;
    moveBytes();
    if (!streamOpened()) {
      endBeforeStream();
      return tellNotOpened();
    }
    const Ending end = keepWhatArrived(endOfStream());
    endFileAndProgress(end);
    if (end == Ending::RecvMismatch)
      return reportMismatch(options_, plan_, *side_);
    return tellEnd(end);
  }

 private:
  // FILE, or the part that takes its place, open for writing; a FIFO once
  // it has a reader.
  bool openFile() {
    // A FIFO's reader is waited for before the monitor, which keeps
    // --timeout, exists: the wait keeps it itself.
    const auto waitStarted = std::chrono::steady_clock::now();
    const Options& options = options_;
    StopControl& control = control_;
    const auto stopped = [&options, &control, waitStarted] {
      if (options.timeoutSeconds > 0 &&
          std::chrono::steady_clock::now() - waitStarted >
              std::chrono::duration<double>(options.timeoutSeconds)) {
        control.request(StopReason::Timeout);
      }
      return control.requested();
    };
    QString why;
    if (!openOutput(side_->file, options_.file, &plan_, &why, stopped)) {
      if (plan_.waitedForReader) {
        status_ = endWith(Ending::RecvFifoStopped,
                          {QLatin1String(describe(control_.reason())),
                           fileLabel(options_.file, false)});
        return false;
      }
      status_ =
          endWith(Ending::RecvCannotOpen, {fileLabel(options_.file, false),
                                           upperFirst(why) + QLatin1Char('.')});
      return false;
    }
    // A device (an image written onto a USB stick) is synced as a part is;
    // a FIFO or a terminal cannot be and need not be.
    side_->syncAtEnd = options_.file != QLatin1String("-");
    return true;
  }

  // The channel object, held to the end, the monitor that counts what comes
  // through it, and the hooks' state.
  bool makeChannel() {
    ITandryFile* object = ITandryFile::CreateInstance();
    if (object == nullptr) {
      side_->file.close();
      status_ = failEarly(plan_, Ending::NoChannelObject, {});
      return false;
    }
    channel_.reset(new ChannelHolder(object, control_));
    monitor_.reset(new Monitor(options_, control_, "received"));
    // A file, a device, a pipe or the null device is written by the library
    // straight from the ring, with no copy between: it holds the ring's lock
    // only to hand the room of each write back to the sender, never across
    // the write, and writes a pipe only as far as it has room, so a slow
    // reader slows the stream but never keeps the call from a stop. A digest
    // is taken by the file thread, and a terminal goes through it too.
    fill_.reset(new ChunkFill(*side_));
    state_.reset(new RecvState{options_, *monitor_, control_, *side_, plan_,
                               object, *fill_});
    state_->direct = !side_->hashing && writesDirectly(side_->file);
    return true;
  }

  // The monitor's thread and the file thread, before the channel is
  // opened, so that a system that gives no thread leaves no sender waiting
  // on this receiver and no part behind.
  bool startThreads() {
    if (const unsigned int shortage = descriptorShortage()) {
      const ChannelFailureText text =
          channelFailureText(options_, ChannelStep::Open, shortage);
      side_->file.close();
      status_ = failEarly(plan_, Ending::ChannelUnusable,
                          {text.message, text.details});
      return false;
    }
    QString why;
    if (monitor_->start(&why) &&
        (state_->direct || startWriting(side_, &writer_, &why))) {
      return true;
    }
    side_->file.close();
    status_ = failEarly(plan_, Ending::NoThread, {why, noThreadHint()});
    return false;
  }

  // The library's whole-stream receive, into FILE itself or through the
  // file thread.
  void moveBytes() {
    StreamHooks hooks;
    hooks.monitor = monitor_.get();
    hooks.context = state_.get();
    hooks.waiting = &RecvState::waiting;
    hooks.confirm = &RecvState::confirm;
    TandryStreamOptions streamed = streamOptions(hooks, -1);
    if (state_->direct) {
      if (side_->syncAtEnd) streamed.flags |= TANDRY_STREAM_SYNC;
      TandryReceiveFd(channel_->get(), key_.constData(),
                      descriptorOf(side_->file), &streamed, &result_);
      // What the library wrote is what FILE holds; a failed write or sync
      // says why, as the file thread would.
      side_->written = result_.bytes;
      if (result_.status == TANDRY_STREAM_SINK_FAILED) {
        side_->error = systemErrorText(result_.systemError);
        side_->failed = true;
      }
    } else {
      TandryReceiveCallback(channel_->get(), key_.constData(),
                            &ChunkFill::write, fill_.get(), &streamed,
                            &result_);
    }
  }

  // Ends the file thread; a thread blocked on an output that takes nothing
  // is left behind.
  void endWriter() {
    fill_->flush();
    endFileThread(*side_, writer_);
  }

  Received received() const {
    Received got;
    got.announced = result_.announced;
    got.count = result_.bytes;
    return got;
  }

  // A stream of a live sender's channel, for this receiver and into a file
  // that the sender does not read.
  bool streamOpened() const {
    return state_->opened && !state_->lockedOut &&
           result_.status != TANDRY_STREAM_SECOND_RECEIVER;
  }

  void endBeforeStream() {
    monitor_->finish(false);
    endWriter();
    side_->file.close();
  }

  // Why no stream came, and the status; the empty part goes.
  int tellNotOpened() {
    if (result_.status == TANDRY_STREAM_SECOND_RECEIVER) {
      return failEarly(plan_, Ending::RecvSecondReceiver, {options_.key});
    }
    if (state_->lockedOut) {
      return failEarly(plan_, Ending::RecvLockedOut,
                       {fileLabel(options_.file, false)});
    }
    // A channel that was there but could not be opened (too many open
    // files, a ring too large for this process) is told by its reason, not
    // as one that never appeared.
    if (result_.systemError != 0 && result_.systemError != ENOENT &&
        (control_.reason() == StopReason::Timeout ||
         result_.status == TANDRY_STREAM_CHANNEL_FAILED)) {
      return tellChannelFailure();
    }
    if (control_.reason() == StopReason::Timeout) {
      return failEarly(plan_, Ending::RecvNoChannel,
                       {options_.key, numberText(options_.timeoutSeconds),
                        temporaryFolderText()});
    }
    if (control_.requested()) {
      return failEarly(
          plan_, Ending::RecvStoppedWaiting,
          {QLatin1String(describe(control_.reason())), options_.key});
    }
    if (result_.status == TANDRY_STREAM_CHANNEL_FAILED) {
      return tellChannelFailure();
    }
    return failEarly(plan_, Ending::RecvNotOpened, {options_.key});
  }

  int tellChannelFailure() {
    const ChannelFailureText text =
        channelFailureText(options_, ChannelStep::Open, result_.systemError);
    return failEarly(plan_, Ending::ChannelUnusable,
                     {text.message, text.details});
  }

  // The command's end for the library's status.
  Ending endOfStream() {
    switch (result_.status) {
      case TANDRY_STREAM_SHORT:
        if (result_.announced < 0) return Ending::RecvNoSize;
        break;
      case TANDRY_STREAM_PEER_GONE:
        control_.request(StopReason::SenderGone);
        return Ending::RecvStopped;
      case TANDRY_STREAM_REFUSED_HERE:
        return state_->refused;
      default:
        break;
    }
    // Any other: stopped here, by a signal or --timeout.
    return endingOfStatus(Side::Recv, result_.status, Ending::RecvStopped);
  }

  // The part keeps what arrived, also when the stream ended short; a file
  // that cannot take it turns the end into a file error.
  Ending keepWhatArrived(Ending end) {
    if (end == Ending::RecvCannotWrite || end == Ending::RecvDone ||
        state_->finish()) {
      return end;
    }
    if (side_->failed) return Ending::RecvCannotWrite;
    if (end == Ending::RecvShort || end == Ending::RecvNoSize ||
        end == Ending::RecvSizeMismatch) {
      return Ending::RecvStopped;
    }
    return end;
  }

  void endFileAndProgress(Ending end) {
    endWriter();
    if (state_->direct) side_->file.close();
    monitor_->finish(end == Ending::RecvDone);
    recordTransfer({result_.bytes, monitor_->elapsedSeconds(), side_->digest});
  }

  // The digest of a whole stream, or the last line of a failed one with
  // what it left and where; and the status.
  int tellEnd(Ending end) {
    if (end == Ending::RecvDone) {
      // With --json the digest is in the summary, the only thing on stdout.
      if (options_.sha256 && !options_.json) {
        printDigest(side_->digest, options_.file,
                    options_.file == QLatin1String("-"));
      }
      return kExitDone;
    }
    const std::int64_t writing = side_->writing;
    const std::int64_t written = side_->written;
    const bool partKept = keepPart(plan_, written + writing);
    const Received got = received();
    return endWith(end, {bytesText(got.count), bytesText(got.announced),
                         QLatin1String(describe(control_.reason())),
                         fileLabel(options_.file, false), side_->error,
                         upperFirst(heldText(options_, plan_, got, written,
                                             writing, partKept)) +
                             QLatin1Char('.')});
  }

  const Options& options_;
  StopControl& control_;
  int status_ = kExitDone;  // of the step that failed
  QByteArray key_;
  std::shared_ptr<FileSide> side_;
  OutputPlan plan_;
  // Made in this order and let go in the reverse: the monitor ends before
  // the channel goes back to the library.
  std::unique_ptr<ChannelHolder> channel_;
  std::unique_ptr<Monitor> monitor_;
  std::unique_ptr<ChunkFill> fill_;
  std::unique_ptr<RecvState> state_;
  TandryStreamResult result_{};
  std::thread writer_;
};

}  // namespace

int runRecv(const Options& options, StopControl& control) {
  Receive receive(options, control);
  return receive.run();
}

}  // namespace tool
