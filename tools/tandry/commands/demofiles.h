// The sample files that `tandry demo` puts into its disc image.
#ifndef TANDRY_TOOL_DEMOFILES_H
#define TANDRY_TOOL_DEMOFILES_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>

#include "transfer/stopcontrol.h"

namespace tool {

// Writes about `totalBytes` of files under `folder`: a few text files and
// pieces of random data that no compression could shrink. Returns the
// files' paths relative to `folder`, or an empty list with `error` set.
// Gives up early (empty list, empty error) when a stop is requested.
QStringList writeDemoFiles(const QString& folder, std::int64_t totalBytes,
                           StopControl& control, QString* error);

}  // namespace tool

#endif  // TANDRY_TOOL_DEMOFILES_H
