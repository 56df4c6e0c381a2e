#include "clirun.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QThread>

#include "testsupport.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace tandry_test {

Cli::Cli(const std::vector<std::string>& args, bool keepInput) {
  QStringList list;
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start(QString::fromStdString(cliPath()), list);
  process_.waitForStarted(10000);
  if (!keepInput) process_.closeWriteChannel();
}

Cli::Cli(const std::vector<std::string>& args, const InFolder& folder) {
  QStringList list;
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.setWorkingDirectory(QString::fromStdString(folder.path));
  process_.start(QString::fromStdString(cliPath()), list);
  process_.waitForStarted(10000);
  process_.closeWriteChannel();
}

Cli::Cli(const std::string& script, const std::vector<std::string>& args,
         bool keepInput) {
  QStringList list = {QStringLiteral("-c"), QString::fromStdString(script),
                      QString::fromStdString(cliPath())};
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start(QStringLiteral("/bin/sh"), list);
  process_.waitForStarted(10000);
  if (!keepInput) process_.closeWriteChannel();
}

Cli::~Cli() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

void Cli::write(const std::string& bytes) {
  process_.write(bytes.data(), qint64(bytes.size()));
  while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten(5000)) {
  }
}

void Cli::closeInput() { process_.closeWriteChannel(); }

void Cli::collect() {
  out_ += process_.readAllStandardOutput().toStdString();
  err_ += process_.readAllStandardError().toStdString();
}

int Cli::wait(int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (process_.state() != QProcess::NotRunning) {
    if (timer.elapsed() > timeoutMs) {
      process_.kill();
      process_.waitForFinished(10000);
      collect();
      return -1;
    }
    process_.waitForFinished(50);
    collect();
  }
  collect();
  // A shell's status for a process that a signal ended: 128 and its number.
  if (process_.exitStatus() != QProcess::NormalExit)
    return 128 + process_.exitCode();
  return process_.exitCode();
}

bool Cli::stillRunningAfter(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms && process_.state() != QProcess::NotRunning) {
    process_.waitForFinished(20);
    collect();
  }
  return process_.state() != QProcess::NotRunning;
}

void Cli::signal(int number) {
#if !defined(_WIN32)
  ::kill(static_cast<pid_t>(process_.processId()), number);
#else
  if (number == 9) process_.kill();
#endif
}

const std::string& Cli::out() {
  collect();
  return out_;
}

const std::string& Cli::err() {
  collect();
  return err_;
}

std::string cliPath() { return TANDRY_CLI_PATH; }

void writePatternFile(const std::string& path, std::int64_t bytes,
                      std::uint32_t rngStart) {
  QFile file(QString::fromStdString(path));
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  std::string block(1 << 20, '\0');
  for (std::int64_t done = 0; done < bytes;) {
    const std::int64_t now =
        std::min<std::int64_t>(bytes - done, std::int64_t(block.size()));
    tandry_test::fillPattern(&block[0], done, now, rngStart);
    file.write(block.data(), now);
    done += now;
  }
}

std::string joinWrapped(const std::string& text) {
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Standard error is a text stream on Windows: its lines end in CR LF.
    if (text[i] == '\r' && text.compare(i + 1, 1, "\n") == 0) continue;
    if (text[i] == '\n' && text.compare(i + 1, 2, "  ") == 0) {
      joined += ' ';
      i += 2;
      continue;
    }
    joined += text[i];
  }
  return joined;
}

std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::int64_t fileSize(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  return info.exists() ? info.size() : -1;
}

bool waitForFileSize(const std::string& path, std::int64_t bytes,
                     int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (fileSize(path) < bytes) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(10);
  }
  return true;
}

}  // namespace tandry_test
