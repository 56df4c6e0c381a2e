#include "cli/options.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <vector>

#include "cli/exitstatus.h"
#include "cli/expectdigest.h"
#include "cli/helptext.h"
#include "cli/optiontable.h"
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

// The names of the options that `command` takes, and of those that take a
// value.
struct OptionNames {
  QStringList all;
  QStringList withValue;
};

OptionNames optionNamesOf(Command command) {
  OptionNames names;
  for (const OptionRow& row : optionTable()) {
    if ((row.commands & commandBit(command)) == 0) continue;
    names.all += row.names;
    if (!row.valueName.isEmpty()) names.withValue += row.names;
  }
  return names;
}

// The positional arguments, as the help lists them.
void addPositionals(QCommandLineParser& parser, Command command) {
  switch (command) {
    case Command::Send:
      parser.addPositionalArgument(QStringLiteral("KEY"),
                                   QStringLiteral("The channel's name."));
      parser.addPositionalArgument(
          QStringLiteral("FILE"),
          QStringLiteral("The file to send; - for standard input."));
      break;
    case Command::Recv:
      parser.addPositionalArgument(QStringLiteral("KEY"),
                                   QStringLiteral("The channel's name."));
      parser.addPositionalArgument(
          QStringLiteral("FILE"),
          QStringLiteral("Where to write; standard output when left out "
                         "or -."),
          QStringLiteral("[FILE]"));
      break;
    case Command::List:
      parser.addPositionalArgument(
          QStringLiteral("KEY"),
          QStringLiteral("With --remove: a leftover's key."),
          QStringLiteral("[KEY...]"));
      break;
    case Command::Demo:
      break;
  }
}

// The options of one command, from the table, with the parser that knows
// them.
struct CommandParser {
  QCommandLineParser parser;
  // The rows of this command's options, in the table's order.
  std::vector<const OptionRow*> rows;
  OptionNames names;

  explicit CommandParser(Command command) : names(optionNamesOf(command)) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow& row : optionTable()) {
      if ((row.commands & commandBit(command)) == 0) continue;
      rows.push_back(&row);
      parser.addOption(
          QCommandLineOption(row.names, row.description, row.valueName));
    }
    addPositionals(parser, command);
  }

  const OptionRow* row(OptionId id) const {
    for (const OptionRow* row : rows) {
      if (row->id == id) return row;
    }
    return nullptr;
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
    if (optionNamesOf(other).all.contains(name)) {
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
    const bool longName = name.size() > 1 && cp.names.all.contains(name);
    if (!dashWord || longName || argument.size() == 2 ||
        argument.at(2) == QLatin1Char('=')) {
      valueNext = !argument.contains(QLatin1Char('=')) &&
                  cp.names.withValue.contains(name);
      out += argument;
      continue;
    }
    QStringList expanded;
    bool whole = true;
    for (int i = 1; i < argument.size(); ++i) {
      const QString letter(argument.at(i));
      if (!cp.names.all.contains(letter)) {
        whole = false;
        break;
      }
      expanded += QLatin1Char('-') + letter;
      if (cp.names.withValue.contains(letter)) {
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

// list's KEYs go with --remove.
bool readListSettings(const QStringList& keys, Options* options,
                      QString* error) {
  options->removeKeys = keys;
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

// Each option given, by its row's reader, in the reading order; then what
// two options say together.
bool readSettings(const CommandParser& cp, Options* options, QString* error) {
  for (const OptionId id : optionReadingOrder()) {
    const OptionRow* row = cp.row(id);
    if (row == nullptr || !cp.parser.isSet(row->names.constLast())) continue;
    // A switch has no value to ask for (Qt 6.8 warns on standard error).
    const QString value = row->valueName.isEmpty()
                              ? QString()
                              : cp.parser.value(row->names.constLast());
    if (!row->read(value, options, error)) return false;
  }
  if (options->command == Command::List) {
    return readListSettings(cp.parser.positionalArguments(), options, error);
  }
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
  if (cp.parser.isSet(QStringLiteral("help"))) {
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
