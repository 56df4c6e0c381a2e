// The texts of --help and --version.
#ifndef TANDRY_TOOL_HELPTEXT_H
#define TANDRY_TOOL_HELPTEXT_H

#include <QtCore/QString>

namespace tool {

QString generalHelp();
QString versionText();
// The part that every command's --help ends with.
QString exitStatusText();
// What `tandry list --help` says beyond its options.
QString listText();

}  // namespace tool

#endif  // TANDRY_TOOL_HELPTEXT_H
