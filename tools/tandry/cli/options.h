// The command line: which command runs, with which key, file and settings.
#ifndef TANDRY_TOOL_OPTIONS_H
#define TANDRY_TOOL_OPTIONS_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>

#include "cli/exitstatus.h"
#include "defaults.h"

namespace tool {

enum class Command { Send, Recv, Demo, List };

struct Options {
  Command command = Command::Send;
  QString key;
  QString file;  // "-" for standard input or output
  std::int64_t ringBytes = kDefaultRingBytes;
  std::int64_t chunkBytes = kDefaultChunkBytes;
  std::int64_t sizeBytes = -1;  // --size; -1 when not given
  double timeoutSeconds = 0;    // --timeout; 0 when not given
  bool sha256 = false;
  bool quiet = false;
  bool forceProgress = false;
  // -f: recv writes the stream to a terminal, send reads one, all the same
  bool force = false;
  // recv --expect-sha256: the SHA-256 that the stream must have, as 64
  // lowercase hexadecimal digits; empty when not given.
  QByteArray expectSha256;
  bool json = false;           // --json: a summary object on standard output
  std::int64_t rateLimit = 0;  // send --rate-limit, bytes a second; 0: none
  // list --remove KEY...: the leftovers to remove instead of listing
  bool remove = false;
  QStringList removeKeys;
};

// What the command line asks for: either run a command with `options`, or
// end at once with `status`, printing `output` (help, version) on standard
// output and `error` on standard error.
struct ParsedCommandLine {
  bool run = false;
  int status = kExitDone;
  QString output;
  QString error;
  Options options;
};

// `arguments` as main receives them, the program's name first.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

}  // namespace tool

#endif  // TANDRY_TOOL_OPTIONS_H
