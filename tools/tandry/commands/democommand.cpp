// `tandry demo`: make a real ISO 9660 image, pass it to a second process
// through a channel and show that the copy is identical and readable.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QStorageInfo>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <memory>

#include "cli/console.h"
#include "cli/endings.h"
#include "cli/exitstatus.h"
#include "cli/sizetext.h"
#include "commands/childprocess.h"
#include "commands/commands.h"
#include "commands/demofiles.h"
#include "transfer/sha256.h"

namespace tool {

namespace {

// A line of the demo's account, wrapped to 80 columns: what does not fit
// goes on lines of its own, indented two more than the line it continues.
void sayLine(const QString& text) {
  if (text.size() <= 80) {
    printOut(text + QLatin1Char('\n'));
    return;
  }
  int indent = 0;
  while (indent < text.size() && text.at(indent) == QLatin1Char(' ')) ++indent;
  const QString lead(indent, QLatin1Char(' '));
  QString wrapped = wrapText(text, 80, lead);
  // Continuation lines, every one after the first, two further in.
  for (auto at = wrapped.indexOf(QLatin1Char('\n'));
       at >= 0 && at + 1 < wrapped.size();
       at = wrapped.indexOf(QLatin1Char('\n'), at + 3)) {
    wrapped.insert(at + 1, QLatin1String("  "));
  }
  printOut(wrapped);
}

void say(const QString& text) {
  for (const QString& line : text.split(QLatin1Char('\n'))) sayLine(line);
}

// Runs xorriso to its end; false with the reason when it fails.
bool runXorriso(const QString& program, const QStringList& arguments,
                StopControl& control, QByteArray* output, QString* error) {
  ChildProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) {
    *error = QStringLiteral("cannot start %1: %2")
                 .arg(program, process.errorString());
    return false;
  }
  while (!process.waitForFinished(100)) {
    if (control.requested()) {
      process.kill();
      process.waitForFinished(5000);
      *error = QLatin1String(describe(control.reason()));
      return false;
    }
  }
  if (output != nullptr) *output = process.readAllStandardOutput();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    *error = QStringLiteral("xorriso failed (status %1): %2")
                 .arg(process.exitCode())
                 .arg(QString::fromLocal8Bit(process.readAllStandardError())
                          .trimmed());
    return false;
  }
  return true;
}

QByteArray fileSha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  Sha256 hash;
  QByteArray block(1024 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 got = file.read(block.data(), block.size());
    if (got < 0) return QByteArray();
    if (got == 0) break;
    hash.add(block.constData(), std::size_t(got));
  }
  return hash.result();
}

// A folder in memory with room for the received copy and some to spare,
// or empty. A fresh file on a disc is written at the disc's pace, a few
// hundred MiB/s on many machines, well below the channel's: with the copy
// on a disc the demo would show the disc.
QString memoryFolderFor(std::int64_t bytes) {
  const QString shm = QStringLiteral("/dev/shm");
  const QStorageInfo storage(shm);
  if (!storage.isValid() || !storage.isReady() ||
      storage.fileSystemType() != "tmpfs") {
    return QString();
  }
  const std::int64_t spare = 64 * 1024 * 1024;
  return storage.bytesAvailable() >= 2 * bytes + spare ? shm : QString();
}

QString rateText(std::int64_t bytes, double seconds) {
  return QStringLiteral("%1 in %2 s (%3/s)")
      .arg(formatBytes(double(bytes), true))
      .arg(seconds, 0, 'f', 2)
      .arg(formatBytes(double(bytes) / std::max(seconds, 0.001), true));
}

// The files that xorriso finds in an image, as paths without the leading
// slash, from the lines of `-find / -type f` ("'/docs/NOTE1.TXT'").
QStringList listedFiles(const QByteArray& output) {
  QStringList files;
  for (const QByteArray& raw : output.split('\n')) {
    QString line = QString::fromLocal8Bit(raw).trimmed();
    if (line.size() < 3 || !line.startsWith(QLatin1String("'/"))) continue;
    files << line.mid(2, line.size() - 3);
  }
  return files;
}

// One demo, in the order of its steps. A step that fails has told why and
// set the status; the folders and the receiver go with the object.
class Demo {
 public:
  Demo(const Options& options, StopControl& control)
      : options_(options), control_(control) {}

  int run() {
    if (!findXorriso() || !makeWorkFolder()) return status_;
    sayWhatAndWhere();
    if (!writeSampleFiles() || !makeImage() || !makeCopyFolder() ||
        !startReceiver()) {
      return status_;
    }
    sendImage();
    if (!awaitReceiver() || !compareImages() || !readCopy()) return status_;
    say(QStringLiteral("\nDemo passed: %1 went through the channel intact "
                       "and reads as an ISO 9660 image.")
            .arg(formatBytes(double(imageBytes_), true)));
    return kExitDone;
  }

 private:
  // The failure's message and the last line of the account; false, for the
  // step that failed.
  bool fail(Ending ending, const QString& message, int sideStatus = kExitDone) {
    status_ = endWith(ending, {message}, sideStatus);
    say(QStringLiteral("\nDemo FAILED."));
    return false;
  }

  bool findXorriso() {
    xorriso_ = QStandardPaths::findExecutable(QStringLiteral("xorriso"));
    if (!xorriso_.isEmpty()) return true;
    status_ = endWith(Ending::DemoNoXorriso);
    return false;
  }

  bool makeWorkFolder() {
    work_.reset(new QTemporaryDir(QDir::tempPath() +
                                  QStringLiteral("/tandry-demo-XXXXXX")));
    if (work_->isValid()) return true;
    status_ = endWith(Ending::DemoNoWorkFolder, {QDir::tempPath()});
    return false;
  }

  void sayWhatAndWhere() {
    say(
        QStringLiteral("tandry demo: a disc image passed from one process to "
                       "another through shared memory"));
    say(QStringLiteral("Working in %1 (removed at the end).\n")
            .arg(work_->path()));
  }

  bool writeSampleFiles() {
    const std::int64_t sampleBytes =
        options_.sizeBytes > 0 ? options_.sizeBytes : kDefaultDemoBytes;
    filesDir_ = work_->filePath(QStringLiteral("files"));
    say(QStringLiteral("1. Writing %1 of sample files...")
            .arg(formatBytes(double(sampleBytes), true)));
    QString error;
    files_ = writeDemoFiles(filesDir_, sampleBytes, control_, &error);
    if (files_.isEmpty()) {
      if (error.isEmpty()) {
        return fail(Ending::DemoStopped,
                    QLatin1String(describe(control_.reason())));
      }
      return fail(Ending::DemoFailed, error);
    }
    say(QStringLiteral("   %1 files in %2").arg(files_.size()).arg(filesDir_));
    return true;
  }

  bool makeImage() {
    image_ = work_->filePath(QStringLiteral("image.iso"));
    say(QStringLiteral("2. Making an ISO 9660 image of them with xorriso..."));
    QString error;
    if (!runXorriso(
            xorriso_,
            {QStringLiteral("-as"), QStringLiteral("mkisofs"),
             QStringLiteral("-quiet"), QStringLiteral("-V"),
             QStringLiteral("TANDRY_DEMO"), QStringLiteral("-J"),
             QStringLiteral("-r"), QStringLiteral("-o"), image_, filesDir_},
            control_, nullptr, &error)) {
      return fail(
          control_.requested() ? Ending::DemoStopped : Ending::DemoFailed,
          error);
    }
    imageBytes_ = QFileInfo(image_).size();
    say(QStringLiteral("   %1: %2 (%3 bytes)")
            .arg(image_, formatBytes(double(imageBytes_), true))
            .arg(imageBytes_));
    return true;
  }

  // The copy goes to memory where there is room for it; its folder is
  // removed at the end as the working folder is.
  bool makeCopyFolder() {
    const QString memory = memoryFolderFor(imageBytes_);
    copyFolder_.reset(new QTemporaryDir(
        memory.isEmpty() ? work_->filePath(QStringLiteral("received"))
                         : memory + QStringLiteral("/tandry-demo-XXXXXX")));
    if (!copyFolder_->isValid()) {
      return fail(Ending::DemoFailed,
                  QStringLiteral("cannot make a folder for the copy in %1")
                      .arg(memory.isEmpty() ? work_->path() : memory));
    }
    copy_ = copyFolder_->filePath(QStringLiteral("copy.iso"));
    if (!memory.isEmpty()) {
      say(QStringLiteral("   the receiver writes its copy to memory, %1, so "
                         "that the rate is the channel's, not the disc's")
              .arg(copyFolder_->path()));
    }
    return true;
  }

  // Neither side hashes during the transfer, so that its rate is the
  // channel's; the images are compared afterwards, and that check is
  // timed on its own.
  bool startReceiver() {
    QStringList recvArguments = {QStringLiteral("recv"),
                                 QStringLiteral("--quiet")};
    recvArguments << QStringLiteral("--chunk")
                  << QString::number(options_.chunkBytes);
    if (options_.timeoutSeconds > 0) {
      recvArguments << QStringLiteral("--timeout")
                    << QString::number(options_.timeoutSeconds);
    }
    recvArguments << key_ << copy_;
    say(
        QStringLiteral("3. Starting the receiver as a second process; it "
                       "waits for the channel:"));
    say(QStringLiteral("   tandry %1")
            .arg(recvArguments.join(QLatin1Char(' '))));
    receiver_.start(QCoreApplication::applicationFilePath(), recvArguments);
    if (!receiver_.waitForStarted(10000)) {
      return fail(Ending::DemoFailed,
                  QStringLiteral("cannot start the receiver: %1")
                      .arg(receiver_.errorString()));
    }
    say(QStringLiteral("   receiver running, process %1")
            .arg(receiver_.processId()));
    return true;
  }

  // This process sends, as `tandry send` would; whether it failed is told
  // once the receiver has ended.
  void sendImage() {
    say(QStringLiteral("4. Sending the image through the channel '%1' (ring "
                       "%2, chunk %3):")
            .arg(key_, formatBytes(double(options_.ringBytes), true),
                 formatBytes(double(options_.chunkBytes), true)));
    Options send = options_;
    send.command = Command::Send;
    send.key = key_;
    send.file = image_;
    send.sizeBytes = -1;
    send.sha256 = false;
    // The demo tells the rate itself, once, in the messages' form: the
    // send's own summary would give a second one, timed from another start
    // (--progress still asks for its line).
    send.quiet = true;
    QElapsedTimer sendClock;
    sendClock.start();
    SendReport report;
    sendStatus_ = runSend(send, control_, &report);
    const double sendSeconds = double(sendClock.nsecsElapsed()) / 1e9;
    // The channel's rate is that of the bytes through the ring; the
    // receiver then syncs its copy before it confirms, which takes the time
    // of its disc and is said apart.
    if (sendStatus_ != kExitDone) return;
    const double channelSeconds =
        report.drainedSeconds >= 0 ? report.drainedSeconds : sendSeconds;
    say(QStringLiteral("   moved %1 through the channel")
            .arg(rateText(imageBytes_, channelSeconds)));
    say(QStringLiteral("   then the receiver's sync of its copy and its "
                       "confirmation: %1 s more")
            .arg(std::max(sendSeconds - channelSeconds, 0.0), 0, 'f', 2));
  }

  bool awaitReceiver() {
    // The receiver ends on its own once it has every byte, or on the stop
    // mark that a failed sender leaves. A sender that failed before it made
    // the channel leaves no mark, and the receiver would wait for the
    // channel: after a short grace it is stopped, as Ctrl-C would stop it.
    const bool sent = sendStatus_ == kExitDone;
    bool receiverEnded = false;
    for (int waited = 0; waited < (sent ? 600 : 20) && !receiverEnded;
         ++waited) {
      receiverEnded = receiver_.waitForFinished(100);
    }
    if (!receiverEnded && !sent) {
      receiver_.terminate();
      receiverEnded = receiver_.waitForFinished(5000);
    }
    if (!receiverEnded) {
      receiver_.kill();
      receiver_.waitForFinished(5000);
    }
    const QString receiverErrors =
        QString::fromLocal8Bit(receiver_.readAllStandardError()).trimmed();
    if (sendStatus_ != kExitDone) {
      return fail(Ending::DemoSideFailed, QStringLiteral("the sender failed"),
                  sendStatus_);
    }
    const int receiveStatus = receiver_.exitStatus() == QProcess::NormalExit
                                  ? receiver_.exitCode()
                                  : kExitStopped;
    if (!receiverEnded || receiveStatus != kExitDone) {
      return fail(receiveStatus == kExitDone ? Ending::DemoStopped
                                             : Ending::DemoSideFailed,
                  QStringLiteral("the receiver failed (status %1): %2")
                      .arg(receiveStatus)
                      .arg(receiverErrors),
                  receiveStatus);
    }
    say(QStringLiteral("   the receiver has written %1 (%2 bytes)")
            .arg(copy_)
            .arg(QFileInfo(copy_).size()));
    return true;
  }

  bool compareImages() {
    say(
        QStringLiteral("5. Checking the copy: the SHA-256 of both images, "
                       "after the transfer:"));
    QElapsedTimer checkClock;
    checkClock.start();
    const QByteArray sentDigest = fileSha256(image_);
    const QByteArray copyDigest = fileSha256(copy_);
    const double checkSeconds = double(checkClock.nsecsElapsed()) / 1e9;
    say(QStringLiteral("   sent      %1")
            .arg(QString::fromLatin1(sentDigest.toHex())));
    say(QStringLiteral("   received  %1")
            .arg(QString::fromLatin1(copyDigest.toHex())));
    if (sentDigest.isEmpty() || copyDigest != sentDigest) {
      return fail(Ending::DemoFailed,
                  QStringLiteral("the received image differs "
                                 "from the sent one"));
    }
    say(QStringLiteral("   identical; the check read %1")
            .arg(rateText(2 * imageBytes_, checkSeconds)));
    return true;
  }

  bool readCopy() {
    say(QStringLiteral("6. Reading the received copy with xorriso:"));
    QByteArray listing;
    QString error;
    // "stdio:" names a plain file whatever its folder: without it xorriso
    // refuses a path under /dev (a temporary folder in /dev/shm) as a drive.
    if (!runXorriso(xorriso_,
                    {QStringLiteral("-indev"), QStringLiteral("stdio:") + copy_,
                     QStringLiteral("-find"), QStringLiteral("/"),
                     QStringLiteral("-type"), QStringLiteral("f")},
                    control_, &listing, &error)) {
      return fail(
          control_.requested() ? Ending::DemoStopped : Ending::DemoFailed,
          error);
    }
    const QStringList found = listedFiles(listing);
    for (const QString& file : found) say(QStringLiteral("   /%1").arg(file));
    for (const QString& file : files_) {
      if (!found.contains(file)) {
        return fail(Ending::DemoFailed,
                    QStringLiteral("the copy lacks the file /%1").arg(file));
      }
    }
    say(QStringLiteral("   all %1 files are there").arg(files_.size()));
    return true;
  }

  const Options& options_;
  StopControl& control_;
  int status_ = kExitDone;  // of the step that failed
  const QString key_ = QStringLiteral("tandry-demo-%1-%2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(QRandomGenerator::global()->bounded(1000000));
  QString xorriso_;
  // Removed in the reverse order: the receiver ends before its copy's
  // folder goes, and that before the working folder.
  std::unique_ptr<QTemporaryDir> work_;
  QString filesDir_;
  QStringList files_;
  QString image_;
  std::int64_t imageBytes_ = 0;
  std::unique_ptr<QTemporaryDir> copyFolder_;
  QString copy_;
  ChildProcess receiver_;
  int sendStatus_ = kExitDone;
};

}  // namespace

int runDemo(const Options& options, StopControl& control) {
  Demo demo(options, control);
  return demo.run();
}

}  // namespace tool
