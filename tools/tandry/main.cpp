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
  if (!parsed.run) {
    if (!parsed.output.isEmpty()) tool::printOut(parsed.output);
    if (!parsed.error.isEmpty()) {
      const QByteArray bytes = parsed.error.toLocal8Bit();
      std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    }
    return parsed.status;
  }
  if (refusesTerminalOutput(parsed.options)) {
    return tool::endWith(tool::Ending::TerminalOutput);
  }
  if (refusesTerminalInput(parsed.options)) {
    return tool::endWith(tool::Ending::TerminalInput);
  }
  if (parsed.options.command == tool::Command::List) {
    for (const QString& key : parsed.options.removeKeys) {
      const QString problem = tool::keyNotText(key, argc, argv);
      if (!problem.isEmpty()) {
        return tool::endWith(tool::Ending::KeyNotText, {problem});
      }
    }
    // Nothing to give back: Ctrl-C ends it at once, as it ends ls.
    tool::StopSignals::unblockStopSignals();
    return tool::runList(parsed.options);
  }

  const QString keyProblem = tool::keyNotText(parsed.options.key, argc, argv);
  if (!keyProblem.isEmpty()) {
    return tool::endWith(tool::Ending::KeyNotText, {keyProblem});
  }

  tool::StopControl control;
  tool::StopSignals stopSignals(control);
  int status = tool::kExitUsage;
  switch (parsed.options.command) {
    case tool::Command::Send:
      status = tool::runSend(parsed.options, control);
      break;
    case tool::Command::Recv:
      status = tool::runRecv(parsed.options, control);
      break;
    case tool::Command::Demo:
      status = tool::runDemo(parsed.options, control);
      break;
    case tool::Command::List:
      break;
  }
  if (parsed.options.json) tool::printSummaryJson(parsed.options, status);
  // What --sha256 or --json printed is part of what was asked for: lost, it
  // fails the command as it fails sha256sum, whatever the transfer did.
  const QString lost = tool::standardOutputFailure();
  if (!lost.isEmpty()) {
    const int lostStatus = tool::endWith(tool::Ending::OutputLost, {lost});
    if (status == tool::kExitDone) status = lostStatus;
  }
  return status;
}
