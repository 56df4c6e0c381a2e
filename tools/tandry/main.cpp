// The `tandry` command: send and receive a byte stream, such as a disc
// image, between two processes through the shared library's channels.
#include <QtCore/QCoreApplication>
#include <cstdio>

#include "cli/channelkey.h"
#include "cli/console.h"
#include "cli/endings.h"
#include "cli/exitstatus.h"
#include "cli/jsonsummary.h"
#include "cli/options.h"
#include "cli/utf8locale.h"
#include "commands/commands.h"
#include "transfer/stopcontrol.h"

namespace {

// A disc image written onto a terminal only garbles the screen, so recv
// refuses, as gzip does, unless -f asks for it.
bool refusesTerminalOutput(const tool::Options& options) {
  return options.command == tool::Command::Recv &&
         options.file == QLatin1String("-") && !options.force &&
         tool::stdoutIsTerminal();
}

// Nor does send read a terminal as its image: what it would read is the
// keyboard.
bool refusesTerminalInput(const tool::Options& options) {
  return options.command == tool::Command::Send &&
         options.file == QLatin1String("-") && !options.force &&
         tool::stdinIsTerminal();
}

// What the command line asked to be printed instead of a run: help, the
// version, or a usage error; its status.
int endWithoutRunning(const tool::ParsedCommandLine& parsed) {
  if (!parsed.output.isEmpty()) tool::printOut(parsed.output);
  if (!parsed.error.isEmpty()) {
    const QByteArray bytes = parsed.error.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
  }
  return parsed.status;
}

// The refusals before a command runs: a terminal where the stream would be,
// a key that is not text. kExitDone when there is none.
int refusalBeforeRunning(const tool::Options& options, int argc, char** argv) {
  if (refusesTerminalOutput(options)) {
    return tool::endWith(tool::Ending::TerminalOutput);
  }
  if (refusesTerminalInput(options)) {
    return tool::endWith(tool::Ending::TerminalInput);
  }
  const QStringList keys = options.command == tool::Command::List
                               ? options.removeKeys
                               : QStringList{options.key};
  for (const QString& key : keys) {
    const QString problem = tool::keyNotText(key, argc, argv);
    if (!problem.isEmpty()) {
      return tool::endWith(tool::Ending::KeyNotText, {problem});
    }
  }
  return tool::kExitDone;
}

// send, recv or demo, which `control` stops.
int runTransfer(const tool::Options& options, tool::StopControl& control) {
  switch (options.command) {
    case tool::Command::Send:
      return tool::runSend(options, control);
    case tool::Command::Recv:
      return tool::runRecv(options, control);
    case tool::Command::Demo:
      return tool::runDemo(options, control);
    case tool::Command::List:
      break;
  }
  return tool::kExitUsage;
}

// What --sha256 or --json printed is part of what was asked for: lost, it
// fails the command as it fails sha256sum, whatever the transfer did.
int withStandardOutputChecked(int status) {
  const QString lost = tool::standardOutputFailure();
  if (lost.isEmpty()) return status;
  const int lostStatus = tool::endWith(tool::Ending::OutputLost, {lost});
  return status == tool::kExitDone ? lostStatus : status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: a stop signal that comes before the command
  // has set up its handlers waits for them instead of killing the process
  // in the middle of its start.
  tool::StopSignals::blockInThisThread();
  tool::prepareStandardStreams();
  tool::useUtf8Locale();  // before Qt reads the locale
  QCoreApplication app(argc, argv);

  const tool::ParsedCommandLine parsed =
      tool::parseCommandLine(QCoreApplication::arguments());
  if (!parsed.run) return endWithoutRunning(parsed);
  const tool::Options& options = parsed.options;
  const int refused = refusalBeforeRunning(options, argc, argv);
  if (refused != tool::kExitDone) return refused;
  if (options.command == tool::Command::List) {
    // Nothing to give back: Ctrl-C ends it at once, as it ends ls.
    tool::StopSignals::unblockStopSignals();
    return tool::runList(options);
  }
  // The signals are handled until the last line is out.
  tool::StopControl control;
  tool::StopSignals stopSignals(control);
  const int status = runTransfer(options, control);
  if (options.json) tool::printSummaryJson(options, status);
  return withStandardOutputChecked(status);
}
