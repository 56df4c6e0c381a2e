#include "transfer/streamhooks.h"

namespace tool {

namespace {

void countProgress(void* context, long long done, long long size) {
  StreamHooks& hooks = *static_cast<StreamHooks*>(context);
  Monitor& monitor = *hooks.monitor;
  if (size >= 0) monitor.setTotal(size);
  const std::int64_t added = done - monitor.done();
  if (added > 0) {
    monitor.addDone(added);
  } else {
    monitor.touch();  // the ring drained at the end: progress all the same
  }
}

void forwardWaiting(void* context, int waiting) {
  StreamHooks& hooks = *static_cast<StreamHooks*>(context);
  if (hooks.waiting != nullptr) hooks.waiting(hooks.context, waiting);
}

int forwardConfirm(void* context) {
  StreamHooks& hooks = *static_cast<StreamHooks*>(context);
  return hooks.confirm == nullptr || hooks.confirm(hooks.context);
}

}  // namespace

TandryStreamOptions streamOptions(StreamHooks& hooks, std::int64_t announced) {
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  // The monitor times the transfer out (--timeout) and the stop control
  // ends the call: the library's own timeout stays off.
  options.announcedSize = announced;
  // In the options a 0 is the default (the source's own size): an empty
  // stream is asked for by its flag.
  if (announced == 0) options.flags |= TANDRY_STREAM_EMPTY;
  options.progress = &countProgress;
  options.waiting = &forwardWaiting;
  options.confirm = &forwardConfirm;
  options.context = &hooks;
  return options;
}

}  // namespace tool
