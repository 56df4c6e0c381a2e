// The command's exit statuses. The endings (endingtable.h) end with them,
// and --help and the manual page list those that the endings use.
#ifndef TANDRY_TOOL_EXITSTATUS_H
#define TANDRY_TOOL_EXITSTATUS_H

namespace tool {

enum ExitStatus {
  kExitDone = 0,
  kExitUsage = 1,
  kExitChannel = 2,
  kExitStopped = 3,
  kExitShort = 4,
  kExitFileError = 5,
  kExitMismatch = 6,
};

}  // namespace tool

#endif  // TANDRY_TOOL_EXITSTATUS_H
