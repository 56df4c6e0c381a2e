// The system's calls that the file side of a transfer makes, behind one
// set of functions: filecalls_posix.cpp and filecalls_win.cpp. Everything
// above them (filestreams, outputplace, outputwriter) is the same on every
// platform.
#ifndef TANDRY_TOOL_FILECALLS_H
#define TANDRY_TOOL_FILECALLS_H

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <functional>

namespace tool {

// Opens standard input (`output` false) or standard output on `file`,
// unbuffered and in binary mode: the C runtime on Windows opens them in
// text mode, which would turn every line feed of an image into CR LF and
// stop at a ^Z. On failure returns false with the reason; a stream that was
// closed when the process started says so (its descriptor would be another
// file's by now).
bool openStandardStream(QFile& file, bool output, QString* error);

// Syncs what was written to the disc. A FIFO or a terminal cannot be
// synced and need not be (true). On failure returns false with the reason.
bool syncToDisc(QFile& file, QString* error);

// FILE after the symbolic links at its name, so that the part goes beside
// the file that they name and the rename replaces that file, not the link:
// the same file that a write through the link would have changed. A link,
// or the file a link leads to, that another user planted in a sticky
// folder open to others is refused (false, with the reason) instead of
// followed or written, as the kernel's protections would refuse it.
bool resolveOutput(const QString& name, QString* target, QString* error);

// Whether a rename may put a new file in the place of `target`, a file
// that exists: in a sticky folder only the file's owner and the folder's
// (and root) may remove or replace it, whoever may write to the file
// itself. False, with the reason, where the rename would be refused, so
// that the transfer is refused before its first byte, not after its last.
bool mayReplace(const QString& target, QString* error);

// The permissions that the new file takes over from FILE: FILE's own when
// it is this user's; within this user's umask when it was another user's,
// so that a file of this user is never more open than the user allows (a
// 0666 file of another user replaced by one of root's).
void takeOverPermissions(QFile& part, const QString& target);

// What was at a part's name before the transfer made it.
enum class EarlierPart {
  Gone,         // nothing, or a part that an earlier transfer left, removed
  InTheWay,     // something else, left alone
  Unreachable,  // the name cannot be looked at; the part cannot be made
};
// A FILE.part that a failed transfer of this user left behind is a regular
// file of this user's with no other name; it is removed so that the new
// transfer can create the part afresh. Anything else (a link, a folder,
// another user's file) is left alone. `reason` is the system's, for
// Unreachable.
EarlierPart removeEarlierPart(const QString& partName, QString* reason);

enum class FifoOpen { NotAFifo, Opened, Failed };
// When `name` is a FIFO, opens it on `file` for writing once a process has
// it open for reading (openretry.h); `stopped` ends that wait, with
// `waitedForReader` set. Failed comes with the reason; NotAFifo leaves
// `file` alone.
FifoOpen openFifoInPlace(QFile& file, const QString& name,
                         bool* waitedForReader, QString* error,
                         const std::function<bool()>& stopped);

// A file size limit (`ulimit -f`) would end the process at the write that
// passes it, with no stop mark and no message; from here on that write
// fails (EFBIG) instead, and is reported as any write error is.
void failWritesPastSizeLimit();

// Puts `part` in `target`'s place in one step, and makes the rename last
// where the system needs that said; false with the reason.
bool renameOver(const QString& part, const QString& target, QString* error);

// Opens `name` for reading only when it is a regular file (after the
// symbolic links at its name): a FIFO would hold the open until a writer
// came, past every stop signal and --timeout, and a device would never end.
// On failure returns false with the reason, which names what it is.
bool openRegularToRead(QFile& file, const QString& name, QString* error);

// The sender takes a shared lock on the file it reads, and a receiver asked
// to write that very file finds it locked: the kernel compares the files
// (device and inode), whatever names the two sides gave. True when another
// process holds a lock on `name`.
bool lockedByAnotherProcess(const QString& name);
void lockSharedWhileReading(QFile& file);

}  // namespace tool

#endif  // TANDRY_TOOL_FILECALLS_H
