// A command's ending told: the headline and the detail of its row in the
// table (endingtable.h) printed on standard error, and its exit status.
#ifndef TANDRY_TOOL_ENDINGS_H
#define TANDRY_TOOL_ENDINGS_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include "cli/endingtable.h"

namespace tool {

// `text` with %1 to %9 replaced by `args`, in one pass: an argument that
// holds a "%2" of its own (a file's name) stays as it is.
QString filledIn(const char* text, const QStringList& args);

// Prints the ending, if it has a headline, and returns its exit status;
// kExitOfTheSide gives `sideStatus`.
int endWith(Ending ending, const QStringList& args = QStringList(),
            int sideStatus = kExitDone);

// `value` as QString::arg writes a number.
QString numberText(double value);

}  // namespace tool

#endif  // TANDRY_TOOL_ENDINGS_H
