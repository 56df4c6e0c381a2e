// Where a receiver writes, and how what it wrote takes FILE's place.
#ifndef TANDRY_TOOL_OUTPUTPLACE_H
#define TANDRY_TOOL_OUTPUTPLACE_H

#include <QtCore/QFile>
#include <QtCore/QString>
#include <functional>

namespace tool {

// A regular FILE (or one not there yet) is written as FILE.part beside it
// and takes FILE's place only once the whole stream has arrived, so that a
// failed transfer leaves FILE as it was. Standard output, a device (a USB
// stick) and a FIFO are written in place: nothing can be renamed over them.
struct OutputPlan {
  QString target;    // FILE, after symbolic links at FILE; "-" for stdout
  QString partName;  // empty when written in place
  bool waitedForReader = false;  // a FIFO whose reader never came
};

// Opens FILE ("-": standard output) for writing. A FILE.part that an
// earlier transfer of this user left is started anew; anything else at
// that name is refused. In a folder that every user may write to and that
// is sticky (/tmp), a link, a FIFO or a file at FILE (or where a link
// there leads) that belongs neither to this user nor to the folder's owner
// is refused, as the kernel's protected_symlinks, protected_fifos and
// protected_regular refuse them whatever they are set to: another user
// put it there to be written to or followed. A file that this user could
// not rename over there (another user's, in a sticky folder that is not
// this user's) is refused too, before a byte is moved. The file that takes
// FILE's place gets FILE's permissions, within this user's umask when FILE was
// another user's. A FIFO is opened once it has a reader; `stopped` ends
// that wait (then `waitedForReader`). On failure returns false with the
// reason.
bool openOutput(QFile& file, const QString& name, OutputPlan* plan,
                QString* error, const std::function<bool()>& stopped);
// Puts the finished part in FILE's place (nothing to do when written in
// place); false with the reason when the rename fails.
bool commitOutput(const OutputPlan& plan, QString* error);

}  // namespace tool

#endif  // TANDRY_TOOL_OUTPUTPLACE_H
