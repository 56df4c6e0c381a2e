// Starting the command's threads (the file thread, the hash, the monitor)
// so that a system that gives no thread, or no memory for one, is a result
// to tell and not an exception that aborts the process with its channel and
// its part left behind. Each thread is started before the channel is made
// or opened, so that such a failure leaves nothing in the system.
#ifndef TANDRY_TOOL_THREADSTART_H
#define TANDRY_TOOL_THREADSTART_H

#include <QtCore/QString>
#include <functional>
#include <thread>

namespace tool {

// Starts `work` on `thread`; false, with the system's reason in `why`, when
// the thread or its memory cannot be had (`ulimit -v`, `ulimit -u`, the
// system's limit of threads).
bool startThread(std::thread* thread, std::function<void()> work, QString* why);

// The sentence for a thread that could not be started for `purpose`
// ("reading the file"), with the reason startThread() gave, and the one
// that tells what to look at.
QString noThreadText(const QString& purpose, const QString& why);
QString noThreadHint();

}  // namespace tool

#endif  // TANDRY_TOOL_THREADSTART_H
