// `tandry recv KEY [FILE]`: wait for the channel, read it in order into
// FILE, and end at the announced size or, without one, at the end mark.
#include <QtCore/QDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "channelholder.h"
#include "channelio.h"
#include "commands.h"
#include "filestreams.h"
#include "messages.h"
#include "monitor.h"
#include "openretry.h"
#include "sizetext.h"

namespace tool {

namespace {

enum class RecvEnd {
  Complete,       // every announced byte, or the end mark without a size
  Short,          // the end mark before the announced size
  StoppedHere,    // a signal or --timeout
  StoppedByPeer,  // the sender set the stop mark
  FileError,
};

// Opens the channel, looking again until the sender has made it. A failed
// Open leaves its object half attached, so every attempt has a fresh one.
ITandryFile* openWhenThere(const Options& options, Monitor& monitor,
                           StopControl& control) {
  const QByteArray key = options.key.toLocal8Bit();
  bool noted = false;
  OpenRetryPause pause;
  while (!control.requested()) {
    ITandryFile* attempt = ITandryFile::CreateInstance();
    if (attempt == nullptr) return nullptr;
    if (attempt->Open(key.constData()) == 1) return attempt;
    attempt->Release();
    if (!noted) {
      monitor.setNote(QStringLiteral("waiting for the sender to create '%1'")
                          .arg(options.key));
      noted = true;
    }
    pause.wait();
  }
  return nullptr;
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

// Reads until the stream is complete, ends short or is stopped, handing
// the bytes to the file thread.
RecvEnd readAll(ITandryFile& channel, FileSide& side, const Options& options,
                Monitor& monitor, StopControl& control) {
  const int readCap = int(
      std::min<std::int64_t>(options.chunkBytes, ringCapacityAtLeast(channel)));
  std::int64_t announced = -1;
  std::int64_t received = 0;
  Pause pause(options.waitMode);
  Chunk* chunk = nullptr;
  RecvEnd end;
  for (;;) {
    if (announced < 0) {
      // Asked on every pass until the sender announces a size.
      announced = channel.GetISOSize();
      monitor.setTotal(announced);
    }
    if (announced >= 0 && received >= announced) {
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
    if (announced >= 0)
      want = int(std::min<std::int64_t>(want, announced - received));
    const int got =
        receiveBytes(channel, chunk->bytes.data(), want, options.waitMode);
    if (got > 0) {
      received += got;
      chunk->length = got;
      side.queue.putFilled(chunk);
      chunk = nullptr;
      monitor.addDone(got);
      pause.reset();
      continue;
    }
    if (got < 0) continue;  // the stop mark; the checks above tell whose
    // The ring is empty. The end mark comes after the sender's last write,
    // so an empty ring seen after the end mark stays empty.
    if (channel.IsEnd() != 0 && channel.GetLeftData() == 0) {
      // A sender that is stopped sets the stop mark before its release
      // sets the end mark once more.
      if (channel.IsStoped() != 0) {
        end = RecvEnd::StoppedByPeer;
      } else {
        end = announced >= 0 ? RecvEnd::Short : RecvEnd::Complete;
      }
      break;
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

QString heldText(const Options& options, std::int64_t done,
                 std::int64_t announced) {
  QString text = QStringLiteral("%1 holds the %2 that arrived")
                     .arg(fileLabel(options.file, false), bytesText(done));
  if (announced >= 0) text += QLatin1String(", of ") + bytesText(announced);
  return text;
}

}  // namespace

int runRecv(const Options& options, StopControl& control) {
  auto side =
      std::make_shared<FileSide>(int(options.chunkBytes), options.sha256);
  QString why;
  if (!openOutput(side->file, options.file, &why)) {
    printError(QStringLiteral("cannot write %1: %2")
                   .arg(fileLabel(options.file, false), why));
    return kExitFileError;
  }
  Monitor monitor(options, control, "received");
  ITandryFile* object = openWhenThere(options, monitor, control);
  if (object == nullptr) {
    monitor.finish(false);
    if (control.reason() == StopReason::Timeout) {
      printError(
          QStringLiteral("no channel '%1' appeared within %2 s. Is the sender "
                         "running, with the same key and the same temporary "
                         "folder (TMPDIR; here %3)? A channel of another user "
                         "cannot be opened either.")
              .arg(options.key)
              .arg(options.timeoutSeconds)
              .arg(QDir::tempPath()));
      return kExitChannel;
    }
    if (control.requested()) {
      printError(
          QStringLiteral("%1 while waiting for the channel '%2'")
              .arg(QLatin1String(describe(control.reason())), options.key));
      return kExitStopped;
    }
    printError(QStringLiteral("out of memory for a channel object"));
    return kExitChannel;
  }
  ChannelHolder channel(object, control, true);
  if (!waitForRecord(*channel, control)) {
    monitor.finish(false);
    printError(
        QStringLiteral("%1 while waiting for the channel '%2' to be "
                       "set up")
            .arg(QLatin1String(describe(control.reason())), options.key));
    return kExitStopped;
  }
  monitor.setNote(QString());
  monitor.restartClock();

  std::thread writer = startWriting(side);
  RecvEnd end = readAll(*channel, *side, options, monitor, control);
  if (end == RecvEnd::Complete || end == RecvEnd::Short) {
    // The acknowledgement that every byte there was has arrived: a sender
    // that wrote nothing has no other way to learn it.
    channel->Stop();
  } else if (end == RecvEnd::FileError) {
    channel->Stop();  // the sender must not wait for a reader that is gone
  }
  // The file keeps what arrived, also when the stream ended short.
  if (end != RecvEnd::FileError && !finishFile(*side, control)) {
    if (side->failed) {
      end = RecvEnd::FileError;
      channel->Stop();
    } else if (end == RecvEnd::Complete || end == RecvEnd::Short) {
      end = RecvEnd::StoppedHere;
    }
  }
  side->queue.cancel();
  if (side->waitFinished(200)) {
    writer.join();
  } else {
    writer.detach();  // blocked on an output that takes nothing
  }
  monitor.finish(end == RecvEnd::Complete);

  const std::int64_t done = monitor.done();
  const std::int64_t announced = channel->GetISOSize();
  switch (end) {
    case RecvEnd::Complete:
      if (options.sha256) {
        printDigest(side->digest, options.file,
                    options.file == QLatin1String("-"));
      }
      return kExitDone;
    case RecvEnd::Short:
      printError(QStringLiteral("the stream ended after %1 of the announced "
                                "%2; %3 holds what arrived")
                     .arg(bytesText(done), bytesText(announced),
                          fileLabel(options.file, false)));
      return kExitShort;
    case RecvEnd::StoppedHere:
      printError(QStringLiteral("%1: the transfer was stopped; %2")
                     .arg(QLatin1String(describe(control.reason())),
                          heldText(options, done, announced)));
      return kExitStopped;
    case RecvEnd::StoppedByPeer:
      printError(QStringLiteral("the sender stopped the transfer; %1")
                     .arg(heldText(options, done, announced)));
      return kExitStopped;
    case RecvEnd::FileError:
      printError(QStringLiteral("cannot write %1: %2; the transfer was "
                                "stopped")
                     .arg(fileLabel(options.file, false), side->error));
      return kExitFileError;
  }
  return kExitDone;
}

}  // namespace tool
