#include "cli/options.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <climits>

#include "cli/exitstatus.h"
#include "cli/expectdigest.h"
#include "cli/helptext.h"
#include "cli/sizetext.h"

namespace tool {

namespace {

const char* commandName(Command command) {
  switch (command) {
    case Command::Send:
      return "send";
    case Command::Recv:
      return "recv";
    case Command::Demo:
      return "demo";
    case Command::List:
      return "list";
  }
  return "";
}

constexpr Command kCommands[] = {Command::Send, Command::Recv, Command::Demo,
                                 Command::List};

// The options of one command, with the parser that knows them.
struct CommandParser {
  QCommandLineParser parser;
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Show this help and exit.")};
  QCommandLineOption ring{
      QStringLiteral("ring"),
      QStringLiteral("The ring's capacity (default %1), at most 2GiB - 1.")
          .arg(formatBytes(double(kDefaultRingBytes))),
      QStringLiteral("SIZE")};
  QCommandLineOption chunk{QStringLiteral("chunk"),
                           QStringLiteral("Bytes moved per call (default %1).")
                               .arg(formatBytes(double(kDefaultChunkBytes))),
                           QStringLiteral("SIZE")};
  QCommandLineOption size{{QStringLiteral("s"), QStringLiteral("size")},
                          QString(),
                          QStringLiteral("SIZE")};
  QCommandLineOption force{{QStringLiteral("f"), QStringLiteral("force")},
                           QString()};
  QCommandLineOption expectSha256{
      QStringLiteral("expect-sha256"),
      QStringLiteral("Put the stream in FILE's place only if its SHA-256 is "
                     "HEX; @SUMFILE reads it from a line of sha256sum's "
                     "output (the line that names FILE, or its only line)."),
      QStringLiteral("HEX")};
  QCommandLineOption rateLimit{
      QStringLiteral("rate-limit"),
      QStringLiteral("Read FILE at most RATE bytes a second (a size: 10M is "
                     "10MiB/s)."),
      QStringLiteral("RATE")};
  QCommandLineOption json{QStringLiteral("json"), QString()};
  QCommandLineOption timeout{
      QStringLiteral("timeout"),
      QStringLiteral("Stop and fail after SECONDS without progress."),
      QStringLiteral("SECONDS")};
  QCommandLineOption sha256{
      QStringLiteral("sha256"),
      QStringLiteral("Print the SHA-256 of the bytes sent or received, as "
                     "sha256sum prints it.")};
  QCommandLineOption quiet{
      {QStringLiteral("q"), QStringLiteral("quiet")},
      QStringLiteral("Show no progress and no notes, only errors.")};
  QCommandLineOption progress{
      QStringLiteral("progress"),
      QStringLiteral("Show progress even when standard error is not a "
                     "terminal.")};
  // Kept so that the command lines that give it still run: both sides
  // move their bytes through the library's whole-stream calls, whatever
  // it says.
  QCommandLineOption waitMode{
      QStringLiteral("wait-mode"),
      QStringLiteral("Accepted and ignored (poll or library)."),
      QStringLiteral("MODE")};
  QCommandLineOption remove{
      QStringLiteral("remove"),
      QStringLiteral("Remove the leftovers of the KEYs instead of listing; "
                     "a live channel or another user's is left alone.")};

  // Which of the options above this command knows; the others are never
  // asked of the parser.
  bool hasRing = false;
  bool hasSize = false;
  bool hasSha256 = false;
  bool hasForce = false;
  bool hasExpect = false;
  bool hasJson = false;
  bool hasRate = false;
  // The names of every option that this command knows, and of those that
  // take a value.
  QStringList names;
  QStringList namesWithValue;

  void add(const QCommandLineOption& option) {
    parser.addOption(option);
    names += option.names();
    if (!option.valueName().isEmpty()) namesWithValue += option.names();
  }

  explicit CommandParser(Command command) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    add(help);
    json.setDescription(
        QStringLiteral("Print a summary as one JSON object on standard "
                       "output when it does not carry the stream (bytes, "
                       "seconds, rate, SHA-256, status), and nothing else "
                       "there: --sha256 puts its digest into the object."));
    switch (command) {
      case Command::Send:
        size.setDescription(QStringLiteral(
            "Announce SIZE bytes and send at most that many (default: the "
            "size of FILE; no size for standard input)."));
        force.setDescription(
            QStringLiteral("Read the stream from standard input even when "
                           "it is a terminal."));
        add(ring);
        add(chunk);
        add(size);
        add(force);
        add(rateLimit);
        hasRing = hasSize = hasForce = hasRate = true;
        parser.addPositionalArgument(QStringLiteral("KEY"),
                                     QStringLiteral("The channel's name."));
        parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QStringLiteral("The file to send; - for standard input."));
        break;
      case Command::Recv:
        force.setDescription(
            QStringLiteral("Write the stream to standard output even when "
                           "it is a terminal."));
        add(chunk);
        add(force);
        add(expectSha256);
        hasForce = hasExpect = true;
        parser.addPositionalArgument(QStringLiteral("KEY"),
                                     QStringLiteral("The channel's name."));
        parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QStringLiteral("Where to write; standard output when left out "
                           "or -."),
            QStringLiteral("[FILE]"));
        break;
      case Command::Demo:
        size.setDescription(
            QStringLiteral("Bytes of sample files to put into the image "
                           "(default %1).")
                .arg(formatBytes(double(kDefaultDemoBytes))));
        add(size);
        add(ring);
        add(chunk);
        hasRing = hasSize = true;
        break;
      case Command::List:
        json.setDescription(
            QStringLiteral("Print the channels as one JSON array on "
                           "standard output."));
        add(json);
        add(remove);
        parser.addPositionalArgument(
            QStringLiteral("KEY"),
            QStringLiteral("With --remove: a leftover's key."),
            QStringLiteral("[KEY...]"));
        hasJson = true;
        return;
    }
    add(timeout);
    hasSha256 = command != Command::Demo;
    if (hasSha256) add(sha256);
    if (hasSha256) {
      add(json);
      hasJson = true;
    }
    add(quiet);
    add(progress);
    add(waitMode);
  }

  // Qt's help text with a usage line that names the command, not the path
  // the program was started by, and the exit statuses at its end.
  QString helpText(Command command) {
    QString text = parser.helpText();
    const auto firstLineEnd = text.indexOf(QLatin1Char('\n'));
    text = text.mid(firstLineEnd + 1);
    QString usage = QStringLiteral("Usage: tandry %1 [options]")
                        .arg(QLatin1String(commandName(command)));
    if (command == Command::Send) usage += QLatin1String(" KEY FILE");
    if (command == Command::Recv) usage += QLatin1String(" KEY [FILE]");
    if (command == Command::List) {
      usage += QLatin1String("\n       tandry list --remove KEY...");
      return usage + QLatin1Char('\n') + text + QLatin1Char('\n') + listText();
    }
    return usage + QLatin1Char('\n') + text + QLatin1Char('\n') +
           exitStatusText();
  }
};

// The option as the user typed it ("--bogus", "-s"), for the one that the
// parser calls `name`; the name with two dashes when it cannot be found.
QString typedOption(const QStringList& arguments, const QString& name) {
  for (const QString& argument : arguments) {
    if (argument == QLatin1String("--")) break;
    if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2) {
      continue;
    }
    const QString typed = argument.section(QLatin1Char('='), 0, 0);
    QString bare = typed.mid(1);
    if (bare.startsWith(QLatin1Char('-'))) bare = bare.mid(1);
    if (bare == name) return typed;
  }
  return QLatin1String("--") + name;
}

// The parser's complaint in the command's own words: the option as typed,
// and the command it belongs to when it is another command's.
QString optionError(const QCommandLineParser& parser,
                    const QStringList& arguments, Command command) {
  const QStringList unknown = parser.unknownOptionNames();
  if (unknown.isEmpty()) {
    // "Missing value after '--ring'." and the like, which quote the
    // option as typed already.
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (!text.isEmpty()) text[0] = text[0].toLower();
    return text;
  }
  const QString name = unknown.constFirst();
  const QString typed = typedOption(arguments, name);
  QStringList owners;
  for (const Command other : kCommands) {
    if (other == command) continue;
    if (CommandParser(other).names.contains(name)) {
      owners << QLatin1String(commandName(other));
    }
  }
  if (owners.isEmpty()) {
    return QStringLiteral("unknown option '%1'").arg(typed);
  }
  QString of = owners.takeLast();
  if (!owners.isEmpty()) {
    of = owners.join(QLatin1String(", ")) + QLatin1String(" and ") + of;
  }
  return QStringLiteral("'%1' is an option of %2, not of %3")
      .arg(typed, of, QLatin1String(commandName(command)));
}

// The arguments as getopt_long_only takes them, in the form that Qt's
// parser reads: a single-dash word that names one of the command's long
// options stays one (-sha256, -ring 1M); any other is short options bundled
// (-qf is -q -f) and the last one's value attached (-s1M, -qs1M). A word
// that holds a letter the command has no short option for is left whole,
// for the parser to name as typed. An option's value and everything after
// "--" are never read as options.
QStringList getoptStyle(const QStringList& arguments, const CommandParser& cp) {
  QStringList out;
  bool valueNext = false;
  for (int at = 0; at < arguments.size(); ++at) {
    const QString& argument = arguments.at(at);
    if (valueNext) {
      valueNext = false;
      out += argument;
      continue;
    }
    if (argument == QLatin1String("--")) {
      out += arguments.mid(at);
      break;
    }
    if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2) {
      out += argument;
      continue;
    }
    const bool dashWord = !argument.startsWith(QLatin1String("--"));
    const QString name =
        argument.section(QLatin1Char('='), 0, 0).mid(dashWord ? 1 : 2);
    const bool longName = name.size() > 1 && cp.names.contains(name);
    if (!dashWord || longName || argument.size() == 2 ||
        argument.at(2) == QLatin1Char('=')) {
      valueNext = !argument.contains(QLatin1Char('=')) &&
                  cp.namesWithValue.contains(name);
      out += argument;
      continue;
    }
    QStringList expanded;
    bool whole = true;
    for (int i = 1; i < argument.size(); ++i) {
      const QString letter(argument.at(i));
      if (!cp.names.contains(letter)) {
        whole = false;
        break;
      }
      expanded += QLatin1Char('-') + letter;
      if (cp.namesWithValue.contains(letter)) {
        if (i + 1 < argument.size()) {
          expanded += argument.mid(i + 1);
        } else {
          valueNext = true;
        }
        break;
      }
    }
    if (whole) {
      out += expanded;
    } else {
      valueNext = false;
      out += argument;
    }
  }
  return out;
}

ParsedCommandLine usageError(const QString& message, const QString& command) {
  ParsedCommandLine result;
  result.status = kExitUsage;
  const QString helpHint =
      command.isEmpty() ? QStringLiteral("tandry --help")
                        : QStringLiteral("tandry %1 --help").arg(command);
  result.error =
      QStringLiteral("tandry: %1\nTry '%2' for more.\n").arg(message, helpHint);
  return result;
}

// Reads a byte count option that must fit an int and be at least 1.
bool readCount(const QCommandLineParser& parser,
               const QCommandLineOption& option, std::int64_t* value,
               QString* error) {
  const QString name = option.names().constLast();
  if (!parser.isSet(option)) return true;
  QString why;
  if (!parseSize(parser.value(option), value, &why)) {
    *error = QStringLiteral("--%1: %2").arg(name, why);
    return false;
  }
  if (*value < 1) {
    *error = QStringLiteral("--%1 must be at least 1 byte").arg(name);
    return false;
  }
  if (*value > INT_MAX) {
    *error = QStringLiteral(
                 "--%1 %2 is too large: at most %3 bytes (2GiB - "
                 "1) fit the channel's counts")
                 .arg(name, parser.value(option))
                 .arg(INT_MAX);
    return false;
  }
  return true;
}

bool readListSettings(CommandParser& cp, Options* options, QString* error) {
  options->remove = cp.parser.isSet(cp.remove);
  options->removeKeys = cp.parser.positionalArguments();
  if (!options->remove && !options->removeKeys.isEmpty()) {
    *error = QStringLiteral(
                 "unexpected argument '%1' (list --remove KEY removes a "
                 "leftover)")
                 .arg(options->removeKeys.constFirst());
    return false;
  }
  if (options->remove && options->removeKeys.isEmpty()) {
    *error = QStringLiteral("list --remove needs a KEY");
    return false;
  }
  if (options->remove && options->json) {
    *error = QStringLiteral("--json and --remove exclude each other");
    return false;
  }
  for (const QString& key : options->removeKeys) {
    if (key.isEmpty()) {
      *error = QStringLiteral("the KEY must not be empty");
      return false;
    }
  }
  return true;
}

bool readSettings(CommandParser& cp, Options* options, QString* error) {
  const QCommandLineParser& parser = cp.parser;
  options->json = cp.hasJson && parser.isSet(cp.json);
  if (options->command == Command::List)
    return readListSettings(cp, options, error);
  if (options->json && options->command == Command::Recv &&
      options->file == QLatin1String("-")) {
    *error = QStringLiteral(
        "--json prints on standard output, which carries the stream here: "
        "give a FILE");
    return false;
  }
  if (cp.hasExpect && parser.isSet(cp.expectSha256) &&
      !readExpectedDigest(parser.value(cp.expectSha256), options->file,
                          &options->expectSha256, error)) {
    return false;
  }
  if (cp.hasRing && !readCount(parser, cp.ring, &options->ringBytes, error)) {
    return false;
  }
  if (!readCount(parser, cp.chunk, &options->chunkBytes, error)) return false;
  if (cp.hasRate && parser.isSet(cp.rateLimit)) {
    QString why;
    if (!parseSize(parser.value(cp.rateLimit), &options->rateLimit, &why)) {
      *error = QStringLiteral("--rate-limit: %1").arg(why);
      return false;
    }
    if (options->rateLimit < 1) {
      *error = QStringLiteral("--rate-limit must be at least 1 byte a second");
      return false;
    }
  }
  if (cp.hasSize && parser.isSet(cp.size)) {
    QString why;
    if (!parseSize(parser.value(cp.size), &options->sizeBytes, &why)) {
      *error = QStringLiteral("--size: %1").arg(why);
      return false;
    }
    if (options->command == Command::Demo && options->sizeBytes < 1) {
      *error = QStringLiteral("--size must be at least 1 byte for the demo");
      return false;
    }
  }
  if (parser.isSet(cp.timeout)) {
    bool ok = false;
    options->timeoutSeconds = parser.value(cp.timeout).toDouble(&ok);
    if (!ok || !(options->timeoutSeconds > 0) ||
        options->timeoutSeconds > 1e6) {
      *error = QStringLiteral(
                   "--timeout: '%1' is not a number of seconds "
                   "above 0")
                   .arg(parser.value(cp.timeout));
      return false;
    }
  }
  if (parser.isSet(cp.waitMode)) {
    const QString mode = parser.value(cp.waitMode);
    if (mode != QLatin1String("library") && mode != QLatin1String("poll")) {
      *error = QStringLiteral(
                   "--wait-mode: '%1' is neither 'library' nor "
                   "'poll'")
                   .arg(mode);
      return false;
    }
  }
  options->sha256 = cp.hasSha256 && parser.isSet(cp.sha256);
  options->quiet = parser.isSet(cp.quiet);
  options->forceProgress = parser.isSet(cp.progress);
  options->force = cp.hasForce && parser.isSet(cp.force);
  if (options->quiet && options->forceProgress) {
    *error = QStringLiteral("--quiet and --progress exclude each other");
    return false;
  }
  return true;
}

bool readPositionals(const QStringList& given, Options* options,
                     QString* error) {
  // list's KEYs go with --remove, which readListSettings reads.
  if (options->command == Command::List) return true;
  const int wanted = options->command == Command::Send   ? 2
                     : options->command == Command::Recv ? 1
                                                         : 0;
  // Both come from the positionals, which are read first.
  const int allowed = options->command == Command::Recv ? 2 : wanted;
  if (given.size() < wanted) {
    *error = options->command == Command::Send
                 ? QStringLiteral(
                       "send needs a KEY and a FILE (- for "
                       "standard input)")
                 : QStringLiteral("recv needs a KEY");
    return false;
  }
  if (given.size() > allowed) {
    *error = QStringLiteral("unexpected argument '%1'").arg(given.at(allowed));
    return false;
  }
  if (wanted == 0) return true;
  options->key = given.at(0);
  if (options->key.isEmpty()) {
    *error = QStringLiteral("the KEY must not be empty");
    return false;
  }
  options->file = given.size() > 1 ? given.at(1) : QStringLiteral("-");
  if (options->file.isEmpty()) {
    *error =
        QStringLiteral(
            "the FILE must not be empty (use - for standard "
            "%1)")
            .arg(options->command == Command::Send ? QStringLiteral("input")
                                                   : QStringLiteral("output"));
    return false;
  }
  return true;
}

}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
  const QString first = arguments.value(1);
  if (first.isEmpty() && arguments.size() < 2) {
    return usageError(
        QStringLiteral("no command given (send, recv, list or demo)"),
        QString());
  }
  if (first == QLatin1String("-h") || first == QLatin1String("--help") ||
      first == QLatin1String("help")) {
    ParsedCommandLine result;
    result.output = generalHelp();
    return result;
  }
  if (first == QLatin1String("-V") || first == QLatin1String("--version")) {
    ParsedCommandLine result;
    result.output = versionText();
    return result;
  }
  Command command;
  if (first == QLatin1String("send")) {
    command = Command::Send;
  } else if (first == QLatin1String("recv")) {
    command = Command::Recv;
  } else if (first == QLatin1String("demo")) {
    command = Command::Demo;
  } else if (first == QLatin1String("list")) {
    command = Command::List;
  } else if (first.startsWith(QLatin1Char('-'))) {
    return usageError(
        QStringLiteral("unknown option '%1' before the command").arg(first),
        QString());
  } else {
    return usageError(
        QStringLiteral("unknown command '%1' (send, recv, list or demo)")
            .arg(first),
        QString());
  }

  CommandParser cp(command);
  QStringList rest = getoptStyle(arguments.mid(2), cp);
  rest.prepend(QStringLiteral("tandry"));
  if (!cp.parser.parse(rest)) {
    return usageError(optionError(cp.parser, rest.mid(1), command), first);
  }
  if (cp.parser.isSet(cp.help)) {
    ParsedCommandLine result;
    result.output = cp.helpText(command);
    return result;
  }
  ParsedCommandLine result;
  result.options.command = command;
  QString error;
  if (!readPositionals(cp.parser.positionalArguments(), &result.options,
                       &error) ||
      !readSettings(cp, &result.options, &error)) {
    return usageError(error, first);
  }
  result.run = true;
  return result;
}

}  // namespace tool
