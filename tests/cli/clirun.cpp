/*
 * Starts the command under test as a child process, directly or through /bin/sh, and makes and
 * measures the files and texts that tests compare. The constructors only assemble a program, its
 * arguments and a setup for the Process base. The wait for a file polls the size lookup, whose -1
 * for a missing file counts as still too small, even against a target of 0.
 */
#include "clirun.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include "testsupport.h"

namespace tandry_test {

namespace {

ProcessSetup inputKept(bool keepInput) {
  ProcessSetup setup;
  setup.keepInput = keepInput;
  return setup;
}

// After -c and the script, sh takes the next argument as $0 and the rest as $@, so the command's
// path must come straight after the script.
std::vector<std::string> shellArguments(const std::string& script,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> list = {"-c", script, cliPath()};
  list.insert(list.end(), args.begin(), args.end());
  return list;
}

}  // namespace

Cli::Cli(const std::vector<std::string>& args, bool keepInput)
    : Process(cliPath(), args, inputKept(keepInput)) {}

Cli::Cli(const std::vector<std::string>& args, const InFolder& folder)
    : Process(cliPath(), args, ProcessSetup{folder.path, false}) {}

Cli::Cli(const std::string& script, const std::vector<std::string>& args,
         bool keepInput)
    : Process("/bin/sh", shellArguments(script, args), inputKept(keepInput)) {}

std::string cliPath() { return TANDRY_CLI_PATH; }

void writePatternFile(const std::string& path, std::int64_t bytes,
                      std::uint32_t rngStart) {
  QFile file(QString::fromStdString(path));
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  std::string block(1 << 20, '\0');
  // 2500000 bytes go out as blocks of 1048576, 1048576 and 402848; each fill is told how many
  // bytes precede it.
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
    // In "a\n  b" the newline becomes one space, i += 2 and the loop's own step pass both
    // indenting spaces, giving "a b". A newline at the very end stays, since compare may start at
    // size().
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
