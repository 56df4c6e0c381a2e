// What the command hands the library's whole-stream calls (tandry_host.h):
// the options with the monitor's hooks, the choice between a descriptor
// that the library reads itself and the command's own chunk threads, and
// the system's words for an error the library reports.
#ifndef TANDRY_TOOL_CHANNELIO_H
#define TANDRY_TOOL_CHANNELIO_H

#include <QtCore/QFile>
#include <QtCore/QString>
#include <cstdint>

#include "monitor.h"
#include "tandry_host.h"

namespace tool {

// The options of a whole-stream call whose progress the monitor counts (and
// so times out with --timeout). `context` is handed to `waiting` and
// `confirm`, which the caller sets; the progress goes to the monitor, found
// through `hooks`.
struct StreamHooks {
  Monitor* monitor = nullptr;
  void* context = nullptr;
  TandryWaitFn waiting = nullptr;
  TandryConfirmFn confirm = nullptr;
};
TandryStreamOptions streamOptions(StreamHooks& hooks, std::int64_t announced);

// Whether the library may read `file` itself, straight into the ring: a
// regular file or a block device. Anything else (a pipe, a terminal, a
// character device) is read by the command's file thread, which also sees
// what comes after a size given with -s.
bool readsDirectly(QFile& file);
// Whether the library may write `file` itself, straight from the ring: a
// regular file, a block device, the null device, and (but on Windows, where
// a write to a pipe blocks) a pipe or FIFO, which the library writes only as
// far as it has room. A terminal or another device goes through the
// command's file thread.
bool writesDirectly(QFile& file);

// The descriptor of `file` in the library's terms.
TandryDescriptor descriptorOf(QFile& file);

// The system's text for an error code from a stream result.
QString systemErrorText(unsigned int code);

}  // namespace tool

#endif  // TANDRY_TOOL_CHANNELIO_H
