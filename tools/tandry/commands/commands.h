// The four commands. Each returns the tool's exit status.
#ifndef TANDRY_TOOL_COMMANDS_H
#define TANDRY_TOOL_COMMANDS_H

#include <QtCore/QByteArray>

#include "cli/options.h"
#include "transfer/stopcontrol.h"

namespace tool {

// What a sender tells its caller beyond the exit status.
struct SendReport {
  QByteArray digest;  // the SHA-256 of the bytes sent, with --sha256
  // Seconds from the start until a receiver had taken every byte from the
  // ring, before it made its copy last and confirmed it; -1 when it never
  // did. The channel's own time, without the receiver's sync to its disc.
  double drainedSeconds = -1;
};

// `report`, when given, is filled in on success.
int runSend(const Options& options, StopControl& control,
            SendReport* report = nullptr);
int runRecv(const Options& options, StopControl& control);
int runDemo(const Options& options, StopControl& control);
// `tandry list`: the live channels of this user; never touches them.
int runList(const Options& options);

}  // namespace tool

#endif  // TANDRY_TOOL_COMMANDS_H
