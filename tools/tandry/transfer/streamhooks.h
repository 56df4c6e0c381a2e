// What the command hands the library's whole-stream calls (tandry_host.h):
// the options with the monitor's hooks. Which files the library reads or
// writes itself is in filekinds.h.
#ifndef TANDRY_TOOL_STREAMHOOKS_H
#define TANDRY_TOOL_STREAMHOOKS_H

#include <QtCore/QFile>
#include <QtCore/QString>
#include <cstdint>

#include "platform/filekinds.h"
#include "tandry_host.h"
#include "transfer/monitor.h"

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

}  // namespace tool

#endif  // TANDRY_TOOL_STREAMHOOKS_H
