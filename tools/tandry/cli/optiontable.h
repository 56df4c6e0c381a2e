// The commands' options in one table: each option, the commands it belongs
// to, its help line and its reader. The parser (options.cpp) and the help's
// option list are made from it.
#ifndef TANDRY_TOOL_OPTIONTABLE_H
#define TANDRY_TOOL_OPTIONTABLE_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <vector>

#include "cli/options.h"

namespace tool {

enum class OptionId {
  Help,
  Ring,
  Chunk,
  Size,
  Force,
  RateLimit,
  ExpectSha256,
  Json,
  Remove,
  Timeout,
  Sha256,
  Quiet,
  Progress,
  WaitMode
};

// A command's bit in OptionRow::commands.
constexpr unsigned int commandBit(Command command) {
  return 1u << unsigned(command);
}

// Reads a given option's value (empty for a switch) into `options`; false,
// with the sentence to print, for a bad one. The positional arguments are
// read before: the command, the key and FILE are known.
using OptionReader = bool (*)(const QString& value, Options* options,
                              QString* error);

struct OptionRow {
  OptionId id;
  unsigned int commands;  // commandBit()s of the commands that take it
  QStringList names;      // the short name first, as Qt's help lists them
  QString valueName;      // empty for a switch
  QString description;    // the help's line
  OptionReader read;
};

// In the order that a command's --help lists them. An option whose help
// line differs between commands has a row for each.
const std::vector<OptionRow>& optionTable();

// The order in which the options given are read, which decides which of
// two bad values is told: the switches last, as they cannot be bad.
const std::vector<OptionId>& optionReadingOrder();

}  // namespace tool

#endif  // TANDRY_TOOL_OPTIONTABLE_H
