// `tandry send KEY FILE`: create the channel, announce the size, write the
// bytes, set the end mark and keep the channel until the receiver has taken
// every byte.
#include <QtCore/QDir>
#include <atomic>
#include <memory>

#include "channelholder.h"
#include "channelio.h"
#include "commands.h"
#include "filestreams.h"
#include "messages.h"
#include "monitor.h"
#include "sizetext.h"
#include "toolsupport.h"

namespace tool {

namespace {

enum class SendEnd {
  Complete,
  StoppedHere,
  StoppedByPeer,
  FileError,
  ChannelError  // the library refused a write without a stop: see its log
};

QString ofTotal(std::int64_t done, std::int64_t total) {
  QString text = bytesText(done);
  if (total >= 0) text += QLatin1String(" of ") + bytesText(total);
  return text;
}

// Writes every chunk that the file thread fills until the last one.
SendEnd writeAll(ITandryFile& channel, FileSide& side, const Options& options,
                 std::int64_t announced, Monitor& monitor,
                 StopControl& control) {
  for (;;) {
    if (control.requested()) return SendEnd::StoppedHere;
    if (channel.IsStoped() != 0) {
      // A receiver that has all the announced bytes says so with the stop
      // mark; that is the end of a transfer, not a failure.
      if (announced >= 0 && monitor.done() >= announced &&
          channel.GetLeftData() == 0) {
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
    // More than the ring holds went in: a receiver has taken some. This
    // tells where the attach count cannot.
    if (monitor.done() > options.ringBytes) monitor.peerStarted();
    if (last) return SendEnd::Complete;
  }
}

// After the end mark: waits until the ring is empty, that is until the
// receiver has taken every byte. An empty stream leaves nothing to watch
// in the ring, so then the receiver's stop mark is the acknowledgement.
SendEnd waitForReceiver(ITandryFile& channel, Monitor& monitor,
                        StopControl& control) {
  const bool empty = monitor.done() == 0;
  // Without a receiver yet, the note says so still.
  if (monitor.peerSeen()) {
    monitor.setNote(empty ? QStringLiteral("waiting for the receiver")
                          : QStringLiteral("waiting for the receiver to take "
                                           "the last bytes"));
  }
  // This is the tool's own loop in either mode, so it looks in short steps:
  // the end of a transfer then waits for nothing but the receiver's reads.
  Pause pause(WaitMode::Poll);
  int lastHeld = -1;
  for (;;) {
    if (control.requested()) return SendEnd::StoppedHere;
    const int held = channel.GetLeftData();
    if (held < monitor.done()) monitor.peerStarted();
    if (!empty && held == 0) return SendEnd::Complete;
    if (channel.IsStoped() != 0) {
      // Asked again: the receiver may have read the last bytes and stopped
      // after the count above was taken.
      return channel.GetLeftData() == 0 ? SendEnd::Complete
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

QString cannotCreate(const Options& options) {
  return QStringLiteral(
             "cannot create the channel '%1'. Another sender, or a receiver "
             "of an earlier transfer, may still hold this key: wait for it "
             "to end or choose another key. The temporary folder %2 (set "
             "by TMPDIR) must also be writable.")
      .arg(options.key, QDir::tempPath());
}

}  // namespace

int runSend(const Options& options, StopControl& control, QByteArray* digest) {
  auto side = std::make_shared<FileSide>(int(options.chunkBytes),
                                         options.sha256 || digest != nullptr);
  QString why;
  if (!openInput(side->file, options.file, &why)) {
    printError(QStringLiteral("cannot read %1: %2")
                   .arg(fileLabel(options.file, true), why));
    return kExitFileError;
  }
  std::int64_t announced = options.sizeBytes;
  if (announced < 0 && !side->file.isSequential()) {
    announced = side->file.size();
  }

  ITandryFile* object = ITandryFile::CreateInstance();
  if (object == nullptr) {
    printError(QStringLiteral("out of memory for a channel object"));
    return kExitChannel;
  }
  const QByteArray key = options.key.toLocal8Bit();
  if (object->Create(key.constData(), int(options.ringBytes)) != 1) {
    object->Release();
    printError(cannotCreate(options));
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
  // The end mark before this side's own Flush comes from the receiver's
  // release. A receiver that ends well sets the stop mark first; one that
  // left without it (or whose stop was lost) would leave this side waiting
  // on a full ring forever, also inside the library's waiting write.
  std::atomic<bool> flushed{false};
  ITandryFile* const watched = &*channel;
  monitor.setNote(
      QStringLiteral("waiting for a receiver on '%1'").arg(options.key));
  monitor.setWatch([watched, &flushed, &control, &monitor] {
    if (!flushed && watched->IsEnd() != 0 && watched->IsStoped() == 0) {
      control.request(StopReason::PeerGone);
    }
    // The clock starts with the receiver, as pv -W starts it at the first
    // byte, so that both sides give the same rate.
    if (tandryRingAttachCount(watched) >= 2) monitor.peerStarted();
  });
  std::thread reader = startReading(side, announced);
  SendEnd end = writeAll(*channel, *side, options, announced, monitor, control);
  const bool shortInput =
      end == SendEnd::Complete && announced >= 0 && monitor.done() < announced;
  if (end == SendEnd::Complete) {
    flushed = true;
    channel->Flush();
    end = waitForReceiver(*channel, monitor, control);
  } else if (end == SendEnd::FileError || end == SendEnd::ChannelError) {
    channel->Stop();  // the receiver must not wait for bytes that never come
  }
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

  const std::int64_t done = monitor.done();
  switch (end) {
    case SendEnd::Complete:
      if (shortInput) {
        printError(QStringLiteral("%1 ended after %2, short of the "
                                  "announced %3; the receiver has what "
                                  "there was")
                       .arg(fileLabel(options.file, true), bytesText(done),
                            bytesText(announced)));
        return kExitShort;
      }
      if (options.sha256) printDigest(side->digest, options.file, false);
      if (digest != nullptr) *digest = side->digest;
      return kExitDone;
    case SendEnd::StoppedHere:
      printError(QStringLiteral("%1: the transfer was stopped after %2")
                     .arg(QLatin1String(describe(control.reason())),
                          ofTotal(done, announced)));
      return kExitStopped;
    case SendEnd::StoppedByPeer:
      printError(QStringLiteral("the receiver stopped the transfer after %1 "
                                "had been sent")
                     .arg(ofTotal(done, announced)));
      return kExitStopped;
    case SendEnd::FileError:
      printError(QStringLiteral("cannot read %1: %2")
                     .arg(fileLabel(options.file, true), side->error));
      return kExitFileError;
    case SendEnd::ChannelError:
      printError(QStringLiteral("the channel refused a write after %1 had "
                                "been sent (a damaged control record?); the "
                                "library's log says more")
                     .arg(ofTotal(done, announced)));
      return kExitChannel;
  }
  return kExitDone;
}

}  // namespace tool
