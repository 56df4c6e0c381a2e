/*
 * Ties the library's whole-stream calls to the command's monitor and files. streamOptions()
 * registers three plain functions with the hooks' address as their context; each casts it back and
 * passes the call on to the monitor or to the caller's function. The remaining functions work from
 * a QFile's descriptor or an error code and keep no state.
 */
#include "channelio.h"

#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tool {

namespace {

// `done` is a running total while the monitor takes increments: with 4096 counted, a `done` of
// 10240 adds 6144. A negative size leaves the total alone. The monitor must be set, unlike the
// other two hooks.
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

// A missing confirm counts as 1, and any nonzero answer becomes 1.
int forwardConfirm(void* context) {
  StreamHooks& hooks = *static_cast<StreamHooks*>(context);
  return hooks.confirm == nullptr || hooks.confirm(hooks.context);
}

}  // namespace

// The options keep the address of `hooks`, so it must outlive the call that uses them.
TandryStreamOptions streamOptions(StreamHooks& hooks, std::int64_t announced) {
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  // The monitor times the transfer out (--timeout) and the stop control
  // ends the call: the library's own timeout stays off.
  options.announcedSize = announced;
  options.progress = &countProgress;
  options.waiting = &forwardWaiting;
  options.confirm = &forwardConfirm;
  options.context = &hooks;
  return options;
}

bool readsDirectly(QFile& file) {
#if defined(_WIN32)
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
  return GetFileType(handle) == FILE_TYPE_DISK;
#else
  struct stat st {};
  // A file that is not open has handle -1 and counts as not direct.
  if (file.handle() < 0 || ::fstat(file.handle(), &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
#endif
}

bool writesDirectly(QFile& file) {
#if defined(_WIN32)
  return readsDirectly(file);
#else
  struct stat st {};
  if (file.handle() < 0 || ::fstat(file.handle(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))
    return true;
  // The null device is known by its device number, so it is recognised under any path.
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
         st.st_rdev == null.st_rdev;
#endif
}

// The descriptor still belongs to the QFile and is valid only while that is open.
TandryDescriptor descriptorOf(QFile& file) {
#if defined(_WIN32)
  return reinterpret_cast<TandryDescriptor>(_get_osfhandle(file.handle()));
#else
  return file.handle();
#endif
}

QString systemErrorText(unsigned int code) {
#if defined(_WIN32)
  return QStringLiteral("error %1").arg(code);
#else
  return QString::fromLocal8Bit(std::strerror(int(code)));
#endif
}

}  // namespace tool
