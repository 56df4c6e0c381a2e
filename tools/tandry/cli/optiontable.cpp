/*
 * Holds the options of the commands as rows of data: who takes an option, its names, its value's
 * name, its help text and the function that reads it. CommandParser picks a command's rows by
 * their bits and feeds them to Qt's parser; readSettings then walks optionReadingOrder and calls
 * the reader of each option that was given. A reader checks its value, stores it in the shared
 * Options and returns false with a sentence when it refuses. The positionals must be in Options
 * before the readers run, because some of them look at the file.
 */
#include "cli/optiontable.h"

#include <climits>

#include "cli/expectdigest.h"
#include "cli/sizetext.h"
#include "defaults.h"

namespace tool {

namespace {

// One bit for each command, to be joined with | in a row; a row belongs to a command when the two
// share a bit.
constexpr unsigned int kSend = commandBit(Command::Send);
constexpr unsigned int kRecv = commandBit(Command::Recv);
constexpr unsigned int kDemo = commandBit(Command::Demo);
constexpr unsigned int kList = commandBit(Command::List);
// Leaves out list, which moves no stream; a row that list takes as well has to add kList, as the
// one for help does.
constexpr unsigned int kTransfers = kSend | kRecv | kDemo;

// A byte count that must fit an int and be at least 1.
bool readCount(const char* name, const QString& value, std::int64_t* count,
               QString* error) {
  const QString option = QLatin1String(name);
  QString why;
  // The number goes straight into the caller's field, so a value refused further down has already
  // been stored. That does no harm to the result: parseCommandLine answers a failure with a new
  // ParsedCommandLine and drops these options.
  if (!parseSize(value, count, &why)) {
    *error = QStringLiteral("--%1: %2").arg(option, why);
    return false;
  }
  if (*count < 1) {
    *error = QStringLiteral("--%1 must be at least 1 byte").arg(option);
    return false;
  }
  // INT_MAX is 2147483647, so 2147483647 passes and 2GiB, one byte more, is refused. The field
  // itself is 64 bits wide, which lets the larger number be held and compared before anything
  // narrows it.
  if (*count > INT_MAX) {
    *error = QStringLiteral(
                 "--%1 %2 is too large: at most %3 bytes (2GiB - "
                 "1) fit the channel's counts")
                 .arg(option, value)
                 .arg(INT_MAX);
    return false;
  }
  return true;
}

bool readRing(const QString& value, Options* options, QString* error) {
  return readCount("ring", value, &options->ringBytes, error);
}

bool readChunk(const QString& value, Options* options, QString* error) {
  return readCount("chunk", value, &options->chunkBytes, error);
}

// Sets no lower bound of its own, unlike readDemoSize: a 0 that parseSize accepts is kept as a
// given size, distinct from the -1 that stands for no --size.
bool readSize(const QString& value, Options* options, QString* error) {
  QString why;
  if (parseSize(value, &options->sizeBytes, &why)) return true;
  *error = QStringLiteral("--size: %1").arg(why);
  return false;
}

// Uses send's reader first, so a malformed size gets the same sentence in both commands, and then
// adds the demo's own lower bound.
bool readDemoSize(const QString& value, Options* options, QString* error) {
  if (!readSize(value, options, error)) return false;
  if (options->sizeBytes >= 1) return true;
  *error = QStringLiteral("--size must be at least 1 byte for the demo");
  return false;
}

bool readRateLimit(const QString& value, Options* options, QString* error) {
  QString why;
  if (!parseSize(value, &options->rateLimit, &why)) {
    *error = QStringLiteral("--rate-limit: %1").arg(why);
    return false;
  }
  // In Options a rate of 0 means no limit, so a 0 from the user is refused here; stored, it would
  // lift the limit instead of setting one.
  if (options->rateLimit >= 1) return true;
  *error = QStringLiteral("--rate-limit must be at least 1 byte a second");
  return false;
}

// Needs options->file, which readPositionals has set by now: in a SUMFILE with several lines it
// picks the line to take.
bool readExpectSha256(const QString& value, Options* options, QString* error) {
  return readExpectedDigest(value, options->file, &options->expectSha256,
                            error);
}

// recv's standard output carries the stream unless FILE is given.
bool readJson(const QString&, Options* options, QString* error) {
  options->json = true;
  // Only recv without a FILE, or with -, is refused. For send a file of - is standard input, so
  // its standard output is free for the object.
  if (options->command != Command::Recv ||
      options->file != QLatin1String("-")) {
    return true;
  }
  *error = QStringLiteral(
      "--json prints on standard output, which carries the stream here: "
      "give a FILE");
  return false;
}

// Has no stream to clash with. That --json and --remove exclude each other is checked in
// readListSettings, once all readers have run.
bool readListJson(const QString&, Options* options, QString*) {
  options->json = true;
  return true;
}

bool readTimeout(const QString& value, Options* options, QString* error) {
  bool ok = false;
  // Text that is no number leaves ok false and stores 0.
  options->timeoutSeconds = value.toDouble(&ok);
  // Options keeps 0 for no timeout, so 0 is refused rather than taken as one. Written as
  // comparisons that must hold, the test also turns away nan, for which they are false, and inf,
  // which exceeds the upper bound: 0.5 and 1000000 pass, 1000001 does not.
  if (ok && options->timeoutSeconds > 0 && options->timeoutSeconds <= 1e6) {
    return true;
  }
  *error = QStringLiteral("--timeout: '%1' is not a number of seconds above 0")
               .arg(value);
  return false;
}

// Kept so that the command lines that give it still run: both sides move
// their bytes through the library's whole-stream calls, whatever it says.
bool readWaitMode(const QString& value, Options*, QString* error) {
  // The match is exact, case included, and the value is stored nowhere.
  if (value == QLatin1String("library") || value == QLatin1String("poll")) {
    return true;
  }
  *error = QStringLiteral("--wait-mode: '%1' is neither 'library' nor 'poll'")
               .arg(value);
  return false;
}

bool readSha256(const QString&, Options* options, QString*) {
  options->sha256 = true;
  return true;
}

// Sets its flag even when --progress is given too; readSettings refuses the pair after the
// readers, so their order does not matter.
bool readQuiet(const QString&, Options* options, QString*) {
  options->quiet = true;
  return true;
}

bool readProgress(const QString&, Options* options, QString*) {
  options->forceProgress = true;
  return true;
}

bool readForce(const QString&, Options* options, QString*) {
  options->force = true;
  return true;
}

// The KEYs are positional arguments, not this option's value; readListSettings collects them and
// refuses --remove without one.
bool readRemove(const QString&, Options* options, QString*) {
  options->remove = true;
  return true;
}

// An id may stand in several rows, as Size, Force and Json do, as long as no command is in two of
// them: CommandParser::row returns the first match, so a second row for the same command would
// never be read. An empty value name makes the option a switch. The last name has to be the long
// one that readers' messages use, since readSettings looks the option up by it. Help has no reader
// because parseCommandLine answers it before any settings are read.
std::vector<OptionRow> makeTable() {
  const QString size = QStringLiteral("SIZE");
  return {
      {OptionId::Help,
       kTransfers | kList,
       {QStringLiteral("h"), QStringLiteral("help")},
       QString(),
       QStringLiteral("Show this help and exit."),
       nullptr},
      {OptionId::Size,
       kDemo,
       {QStringLiteral("s"), QStringLiteral("size")},
       size,
       QStringLiteral("Bytes of sample files to put into the image "
                      "(default %1).")
           .arg(formatBytes(double(kDefaultDemoBytes))),
       &readDemoSize},
      {OptionId::Ring,
       kSend | kDemo,
       {QStringLiteral("ring")},
       size,
       QStringLiteral("The ring's capacity (default %1), at most 2GiB - 1.")
           .arg(formatBytes(double(kDefaultRingBytes))),
       &readRing},
      {OptionId::Chunk,
       kTransfers,
       {QStringLiteral("chunk")},
       size,
       QStringLiteral("Bytes moved per call (default %1).")
           .arg(formatBytes(double(kDefaultChunkBytes))),
       &readChunk},
      {OptionId::Size,
       kSend,
       {QStringLiteral("s"), QStringLiteral("size")},
       size,
       QStringLiteral("Announce SIZE bytes and send at most that many "
                      "(default: the size of FILE; no size for standard "
                      "input)."),
       &readSize},
      {OptionId::Force,
       kSend,
       {QStringLiteral("f"), QStringLiteral("force")},
       QString(),
       QStringLiteral("Read the stream from standard input even when it is a "
                      "terminal."),
       &readForce},
      {OptionId::RateLimit,
       kSend,
       {QStringLiteral("rate-limit")},
       QStringLiteral("RATE"),
       QStringLiteral("Read FILE at most RATE bytes a second (a size: 10M is "
                      "10MiB/s)."),
       &readRateLimit},
      {OptionId::Force,
       kRecv,
       {QStringLiteral("f"), QStringLiteral("force")},
       QString(),
       QStringLiteral("Write the stream to standard output even when it is a "
                      "terminal."),
       &readForce},
      {OptionId::ExpectSha256,
       kRecv,
       {QStringLiteral("expect-sha256")},
       QStringLiteral("HEX"),
       QStringLiteral("Put the stream in FILE's place only if its SHA-256 is "
                      "HEX; @SUMFILE reads it from a line of sha256sum's "
                      "output (the line that names FILE, or its only line)."),
       &readExpectSha256},
      {OptionId::Json,
       kList,
       {QStringLiteral("json")},
       QString(),
       QStringLiteral("Print the channels as one JSON array on standard "
                      "output."),
       &readListJson},
      {OptionId::Remove,
       kList,
       {QStringLiteral("remove")},
       QString(),
       QStringLiteral("Remove the leftovers of the KEYs instead of listing; "
                      "a live channel or another user's is left alone."),
       &readRemove},
      {OptionId::Timeout,
       kTransfers,
       {QStringLiteral("timeout")},
       QStringLiteral("SECONDS"),
       QStringLiteral("Stop and fail after SECONDS without progress."),
       &readTimeout},
      {OptionId::Sha256,
       kSend | kRecv,
       {QStringLiteral("sha256")},
       QString(),
       QStringLiteral("Print the SHA-256 of the bytes sent or received, as "
                      "sha256sum prints it."),
       &readSha256},
      {OptionId::Json,
       kSend | kRecv,
       {QStringLiteral("json")},
       QString(),
       QStringLiteral("Print a summary as one JSON object on standard "
                      "output when it does not carry the stream (bytes, "
                      "seconds, rate, SHA-256, status), and nothing else "
                      "there: --sha256 puts its digest into the object."),
       &readJson},
      {OptionId::Quiet,
       kTransfers,
       {QStringLiteral("q"), QStringLiteral("quiet")},
       QString(),
       QStringLiteral("Show no progress and no notes, only errors."),
       &readQuiet},
      {OptionId::Progress,
       kTransfers,
       {QStringLiteral("progress")},
       QString(),
       QStringLiteral("Show progress even when standard error is not a "
                      "terminal."),
       &readProgress},
      {OptionId::WaitMode,
       kTransfers,
       {QStringLiteral("wait-mode")},
       QStringLiteral("MODE"),
       QStringLiteral("Accepted and ignored (poll or library)."),
       &readWaitMode},
  };
}

}  // namespace

// CommandParser keeps pointers to these rows, so the table must outlive it and never change; a
// static built on the first call and handed out as const gives both.
const std::vector<OptionRow>& optionTable() {
  static const std::vector<OptionRow> table = makeTable();
  return table;
}

// An option with a reader has to be listed here too: the parser would accept one that is missing,
// but its value would be dropped without a word. The order decides which mistake is reported when
// there are several: with a bad --ring and a bad --timeout, the ring's. Json stands before
// ExpectSha256, so recv --json without a FILE fails before a SUMFILE is read.
const std::vector<OptionId>& optionReadingOrder() {
  static const std::vector<OptionId> order = {
      OptionId::Json,    OptionId::ExpectSha256, OptionId::Ring,
      OptionId::Chunk,   OptionId::RateLimit,    OptionId::Size,
      OptionId::Timeout, OptionId::WaitMode,     OptionId::Sha256,
      OptionId::Quiet,   OptionId::Progress,     OptionId::Force,
      OptionId::Remove};
  return order;
}

}  // namespace tool
