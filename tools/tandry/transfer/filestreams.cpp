/*
 * Opens the sender's input and runs the read and write loops on threads of their own. Each loop
 * shares one FileSide with the caller, and endFileThread cancels its queue, then joins the thread
 * or lets it go.
 */
#include "transfer/filestreams.h"

#include <QtCore/QFileInfo>

#include "platform/filecalls.h"
#include "transfer/inputreader.h"
#include "transfer/outputwriter.h"
#include "transfer/threadstart.h"

namespace tool {

bool openInput(QFile& file, const QString& name, QString* error) {
  if (name == QLatin1String("-")) return openStandardStream(file, false, error);
  const QFileInfo info(name);
  // A link whose target is gone counts as missing here too.
  if (!info.exists()) {
    *error = QStringLiteral("no such file");
    return false;
  }
  if (info.isDir()) {
    *error = QStringLiteral("it is a folder, not a file");
    return false;
  }
  file.setFileName(name);
  if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return true;
  *error = file.errorString();
  return false;
}

bool startReading(std::shared_ptr<FileSide> side, std::int64_t limit,
                  std::thread* thread, QString* error) {
  QString why;
  // The lambda holds its own copy of the shared pointer, so the side outlives the caller's share
  // if endFileThread detaches the thread.
  if (startThread(
          thread, [side, limit] { readInput(side, limit); }, &why)) {
    return true;
  }
  *error = noThreadText(QStringLiteral("reading the file"), why);
  return false;
}

bool startWriting(std::shared_ptr<FileSide> side, std::thread* thread,
                  QString* error) {
  QString why;
  if (startThread(
          thread, [side] { writeOutput(side); }, &why))
    return true;
  *error = noThreadText(QStringLiteral("writing the file"), why);
  return false;
}

void endFileThread(FileSide& side, std::thread& thread) {
  side.queue.cancel();
  if (!thread.joinable()) return;
  // Cancelling ends a wait for a chunk but not a blocked file call, and join() has no time limit,
  // so the wait stops after 200 ms.
  if (side.waitFinished(200)) {
    thread.join();
  } else {
    thread.detach();
  }
}

}  // namespace tool
