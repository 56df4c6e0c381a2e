// `tandry send KEY FILE`: the library's whole-stream send (tandry_host.h)
// makes the channel, announces the size, moves the bytes, announces the
// final size, sets the end mark and keeps the channel until a receiver has
// confirmed every byte; this file chooses its source and tells its end.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "cli/console.h"
#include "cli/endings.h"
#include "cli/exitstatus.h"
#include "cli/jsonsummary.h"
#include "cli/sizetext.h"
#include "commands/channelfailure.h"
#include "commands/commands.h"
#include "commands/transferstart.h"
#include "platform/channelsystem.h"
#include "platform/filecalls.h"
#include "transfer/channelholder.h"
#include "transfer/chunkfeed.h"
#include "transfer/filestreams.h"
#include "transfer/inputsize.h"
#include "transfer/monitor.h"
#include "transfer/streamhooks.h"
#include "transfer/threadstart.h"

namespace tool {

namespace {

// What the library's waiting hook tells the command while it sends.
struct SendState {
  const Options& options;
  Monitor& monitor;
  const QElapsedTimer& clock;
  bool created = false;  // the channel was made and its size announced
  double drainedSeconds = -1;

  static void waiting(void* self, int state) {
    static_cast<SendState*>(self)->changed(state);
  }

 private:
  void changed(int state) {
    switch (state) {
      case TANDRY_WAIT_FOR_RECEIVER:
        if (!created) {
          created = true;
          // Until a receiver comes, the bytes sent are only the ring's fill.
          monitor.countsRingFillUntilPeer();
          monitor.setNote(
              QStringLiteral("in the ring, waiting for a receiver on '%1'")
                  .arg(options.key));
        }
        break;
      case TANDRY_WAIT_NONE:
        // The progress clock starts with the receiver, as pv -W starts it
        // at the first byte, so that both sides give the same rate.
        monitor.peerStarted();
        break;
      case TANDRY_WAIT_DRAINED:
      case TANDRY_WAIT_FOR_CONFIRMATION:
        // Drained: the receiver makes its copy last, then confirms.
        if (state == TANDRY_WAIT_DRAINED && drainedSeconds < 0)
          drainedSeconds = double(clock.nsecsElapsed()) / 1e9;
        monitor.peerStarted();
        monitor.setNote(monitor.done() == 0
                            ? QStringLiteral("waiting for the receiver")
                            : QStringLiteral("waiting for the receiver to "
                                             "take the last bytes"));
        break;
      default:
        break;
    }
  }
};

QString ofTotal(std::int64_t done, std::int64_t total) {
  QString text = bytesText(done);
  if (total >= 0) text += QLatin1String(" of ") + bytesText(total);
  return text;
}

// The command's end for the library's status. A receiver that took every
// byte and left without a word is gone, as the manual says; one that
// stopped without confirming is told apart. Without a confirmation the
// send never ends well, whatever else it can tell of the receiver.
Ending endOf(int status, ITandryFile& object, const SendState& state,
             StopControl& control) {
  switch (status) {
    case TANDRY_STREAM_PEER_GONE:
      control.request(StopReason::ReceiverGone);
      return Ending::SendStopped;
    case TANDRY_STREAM_UNCONFIRMED:
      // A receiver that set the stop mark refused the stream (it could not
      // keep it, or it was not the one expected); one that left without it
      // is gone. The stop mark tells them apart whether or not the
      // receiver has left by now.
      if (object.IsStoped() != 0) break;
      if (TandryPeerCount(&object) > 1) break;
      control.request(StopReason::ReceiverGone);
      return Ending::SendUnconfirmedGone;
    case TANDRY_STREAM_CHANNEL_FAILED:
      if (!state.created) return Ending::ChannelUnusable;
      break;
    default:
      break;
  }
  return endingOfStatus(Side::Send, status, Ending::SendRefusedWrite);
}

// Whether every byte reached the receiver, short of the announced size or
// not.
bool delivered(Ending end) {
  return end == Ending::SendDone || end == Ending::SendShortInput;
}

// One send, in the order of its steps. The channel is made once FILE is
// open and given back to the library only when the object goes, after the
// last message.
class Send {
 public:
  Send(const Options& options, StopControl& control, SendReport* report)
      : options_(options), control_(control), report_(report) {
    clock_.start();
  }

  int run() {
    TransferStart start;
    const int started = startTransfer(options_, options_.sha256, &start);
    if (started != kExitDone) return started;
    key_ = start.key;
    side_ = start.side;
    side_->bytesPerSecond = options_.rateLimit;
    if (!openSource() || !makeChannel() || !startThreads()) return status_;
    moveBytes();
    learnEnd();
    endReader();
    finishProgress();
    return tellEnd();
  }

 private:
  // FILE, with the lock that a receiver asked to write it finds, and the
  // size to announce: --size, or the size that FILE tells, if any.
  bool openSource() {
    QString why;
    if (!openInput(side_->file, options_.file, &why)) {
      status_ = endWith(Ending::SendCannotRead,
                        {QString(), QString(), QString(),
                         fileLabel(options_.file, true), why});
      return false;
    }
    // A receiver asked to write this very file finds it locked.
    lockSharedWhileReading(side_->file);
    inputSize_ = knownInputSize(side_->file);
    announced_ = options_.sizeBytes;
    if (announced_ < 0) announced_ = inputSize_;
    if (options_.sizeBytes >= 0 && inputSize_ > options_.sizeBytes &&
        !options_.quiet) {
      printError(QStringLiteral("note: --size sends only the first %1 of %2, "
                                "which holds %3")
                     .arg(formatBytes(double(options_.sizeBytes), true),
                          fileLabel(options_.file, true),
                          formatBytes(double(inputSize_), true)));
    }
    return true;
  }

  // The channel object, held to the end, and the monitor that counts what
  // goes through it.
  bool makeChannel() {
    ITandryFile* object = ITandryFile::CreateInstance();
    if (object == nullptr) {
      status_ = endWith(Ending::NoChannelObject);
      return false;
    }
    channel_.reset(new ChannelHolder(object, control_));
    monitor_.reset(new Monitor(options_, control_, "sent"));
    monitor_->setTotal(announced_);
    state_.reset(new SendState{options_, *monitor_, clock_});
    return true;
  }

  // The monitor's thread and the file thread, before the channel is made,
  // so that a system that gives no thread leaves no channel behind.
  bool startThreads() {
    if (const unsigned int shortage = descriptorShortage()) {
      const ChannelFailureText text =
          channelFailureText(options_, ChannelStep::Create, shortage);
      status_ = endWith(Ending::ChannelUnusable, {text.message, text.details});
      return false;
    }
    // A file or a pipe read without a hash goes straight into the ring (the
    // library waits for a pipe's input in short steps, so a stop is still
    // seen); whatever must see the bytes on their way (the hash), must be
    // paced (--rate-limit), or is a terminal, goes through the file
    // thread's chunks.
    direct_ = !options_.sha256 && options_.rateLimit <= 0 &&
              readsDirectly(side_->file);
    QString why;
    if (!monitor_->start(&why) ||
        (!direct_ && !startReading(side_, announced_, &reader_, &why))) {
      status_ = endWith(Ending::NoThread, {why, noThreadHint()});
      return false;
    }
    return true;
  }

  // The library's whole-stream send, from FILE itself or from the file
  // thread's chunks.
  void moveBytes() {
    StreamHooks hooks;
    hooks.monitor = monitor_.get();
    hooks.context = state_.get();
    hooks.waiting = &SendState::waiting;
    const TandryStreamOptions streamed = streamOptions(hooks, announced_);
    if (direct_) {
      TandrySendFd(channel_->get(), key_.constData(), int(options_.ringBytes),
                   descriptorOf(side_->file), &streamed, &result_);
      side_->markFinished();
    } else {
      ChunkFeed feed(*side_);
      TandrySendCallback(channel_->get(), key_.constData(),
                         int(options_.ringBytes), &ChunkFeed::read, &feed,
                         &streamed, &result_);
    }
  }

  // The command's end for the library's status, with the size and the
  // time to drain that the library learnt on the way.
  void learnEnd() {
    end_ = endOf(result_.status, **channel_, *state_, control_);
    if (announced_ < 0 && result_.announced >= 0) {
      announced_ = result_.announced;
    }
    // A receiver that confirmed while the last chunk went in has drained
    // the ring already.
    drainedSeconds_ = state_->drainedSeconds;
    if (delivered(end_) && drainedSeconds_ < 0)
      drainedSeconds_ = double(clock_.nsecsElapsed()) / 1e9;
  }

  void endReader() {
    // A receiver that has every announced byte may stop the transfer before
    // this side has taken the reader's last chunk (always so for an empty
    // stream); the reader has then ended or is about to, and sets the
    // digest as it ends.
    if (delivered(end_)) side_->waitFinished(2000);
    endFileThread(*side_, reader_);
  }

  void finishProgress() {
    const bool success = end_ == Ending::SendDone;
    // A receiver that drained a stream held whole in the ring and confirmed
    // between two looks of the library was never seen to come: the clock
    // starts no earlier than that, never with the wait for it.
    if (delivered(end_) && !monitor_->peerSeen()) {
      monitor_->peerStarted();
    }
    monitor_->finish(success);
    recordTransfer(
        {monitor_->done(), monitor_->elapsedSeconds(), side_->digest});
  }

  // The last line, and the exit status.
  int tellEnd() {
    switch (end_) {
      case Ending::SendDone:
        return tellComplete();
      case Ending::SendStopped:
      case Ending::SendUnconfirmedGone:
        // What went into the ring reached nobody.
        if (!monitor_->peerSeen()) return tellEnding(Ending::SendStoppedUnseen);
        break;
      case Ending::ChannelUnusable: {
        // A folder that takes no new file is looked for only now: a probe
        // before every channel would cost each transfer a file made and
        // removed, for a message that only a failure needs.
        ChannelFailureText text;
        if (temporaryFolderTakesFiles(options_, &text)) {
          text = channelFailureText(options_, ChannelStep::Create,
                                    result_.systemError);
        }
        return endWith(Ending::ChannelUnusable, {text.message, text.details});
      }
      default:
        break;
    }
    return tellEnding(end_);
  }

  // The ending with what the stream's end tells: how much was sent of
  // what, why it stopped, and FILE.
  int tellEnding(Ending end) {
    const std::int64_t done = monitor_->done();
    return endWith(
        end,
        {ofTotal(done, announced_), QLatin1String(describe(control_.reason())),
         bytesText(done), fileLabel(options_.file, true),
         direct_ ? systemErrorText(result_.systemError) : side_->error,
         bytesText(announced_)});
  }

  int tellComplete() {
    // A pipe's size is not known before: whether it had more than --size
    // shows only now, as far as its bytes are there to see.
    if (options_.sizeBytes >= 0 && inputSize_ < 0 && !options_.quiet &&
        side_->finished && moreInputWaiting(side_->file)) {
      printError(QStringLiteral("note: --size sent only the first %1 of "
                                "%2, which had more")
                     .arg(formatBytes(double(options_.sizeBytes), true),
                          fileLabel(options_.file, true)));
    }
    // With --json the digest is in the summary, the only thing on stdout.
    if (options_.sha256 && !options_.json) {
      printDigest(side_->digest, options_.file, false);
    }
    if (report_ != nullptr) {
      report_->digest = side_->digest;
      report_->drainedSeconds = drainedSeconds_;
    }
    return kExitDone;
  }

  const Options& options_;
  StopControl& control_;
  SendReport* report_;
  int status_ = kExitDone;  // of the step that failed
  QElapsedTimer clock_;     // from the command's start
  QByteArray key_;
  std::shared_ptr<FileSide> side_;
  std::int64_t inputSize_ = -1;  // what FILE tells of its size, if anything
  std::int64_t announced_ = -1;
  // Made in this order and let go in the reverse: the monitor ends before
  // the channel goes back to the library.
  std::unique_ptr<ChannelHolder> channel_;
  std::unique_ptr<Monitor> monitor_;
  std::unique_ptr<SendState> state_;
  bool direct_ = false;  // the library reads FILE itself; no file thread
  TandryStreamResult result_{};
  std::thread reader_;
  Ending end_ = Ending::SendRefusedWrite;
  double drainedSeconds_ = -1;
};

}  // namespace

int runSend(const Options& options, StopControl& control, SendReport* report) {
  Send send(options, control, report);
  return send.run();
}

}  // namespace tool
