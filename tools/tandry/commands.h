// The three commands. Each returns the tool's exit status.
#ifndef TANDRY_TOOL_COMMANDS_H
#define TANDRY_TOOL_COMMANDS_H

#include <QtCore/QByteArray>

#include "options.h"
#include "stopcontrol.h"

namespace tool {

// `digest`, when given, receives the SHA-256 of the bytes sent on success.
int runSend(const Options& options, StopControl& control,
            QByteArray* digest = nullptr);
int runRecv(const Options& options, StopControl& control);
int runDemo(const Options& options, StopControl& control);

}  // namespace tool

#endif  // TANDRY_TOOL_COMMANDS_H
