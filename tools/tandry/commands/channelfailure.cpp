#include "commands/channelfailure.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cerrno>

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#endif

#include "cli/console.h"
#include "cli/sizetext.h"
#include "defaults.h"
#include "platform/filekinds.h"

namespace tool {

namespace {

QString smallerRingAdvice() {
  return QStringLiteral(
             "Give a smaller --ring (the default is %1): the system's memory, "
             "its limits on shared memory and the process's address space "
             "(ulimit -v) decide how large it may be.")
      .arg(formatBytes(double(kDefaultRingBytes), true));
}

QString anotherUserAdvice() {
  return QStringLiteral(
             "Another user's channel or objects sit under this key in the "
             "temporary folder %1, so no channel of yours can be made or "
             "opened there. Choose another key, or a temporary folder of your "
             "own (mode 0700).")
      .arg(temporaryFolderText());
}

QString missingFolderAdvice() {
  return QStringLiteral(
      "Channels are made and found there: create it, or set TMPDIR to a "
      "folder that exists, the same for the sender and the receiver.");
}

// The folder where the library makes a channel's key files, named as the
// user gave it: Qt's own name for it is empty once it does not exist.
QString temporaryFolderAsGiven() {
#if defined(_WIN32)
  return QStringLiteral("%1 (set by TMP or TEMP)")
      .arg(QDir::toNativeSeparators(QDir::tempPath()));
#else
  const QString given = qEnvironmentVariable("TMPDIR");
  if (given.isEmpty()) return QStringLiteral("/tmp (TMPDIR is not set)");
  return QStringLiteral("%1 (set by TMPDIR)").arg(given);
#endif
}

QString temporaryFolderPath() {
#if defined(_WIN32)
  return QDir::tempPath();
#else
  const QString given = qEnvironmentVariable("TMPDIR");
  return given.isEmpty() ? QStringLiteral("/tmp") : given;
#endif
}

}  // namespace

bool temporaryFolderThere(ChannelFailureText* why) {
  const QFileInfo folder(temporaryFolderPath());
  if (folder.isDir()) return true;
  *why = {QStringLiteral("the temporary folder %1 %2")
              .arg(temporaryFolderAsGiven(),
                   folder.exists() ? QStringLiteral("is not a folder")
                                   : QStringLiteral("does not exist")),
          missingFolderAdvice()};
  return false;
}

unsigned int descriptorShortage() {
#if defined(_WIN32)
  return 0;
#else
  // Two at once: a key file and the log.
  int held[2] = {-1, -1};
  unsigned int shortage = 0;
  for (int& fd : held) {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      shortage = unsigned(errno);
      break;
    }
  }
  for (const int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  return shortage;
#endif
}

bool temporaryFolderTakesFiles(const Options& options,
                               ChannelFailureText* why) {
#if defined(_WIN32)
  (void)options;
  (void)why;
  return true;
#else
  QByteArray probe =
      QFile::encodeName(temporaryFolderPath()) + "/.tandry-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.constData());
    return true;
  }
  const int error = errno;
  if (error == EMFILE || error == ENFILE) return true;  // told apart later
  const bool full = error == ENOSPC || error == EDQUOT;
  *why = {QStringLiteral("cannot create the channel '%1': the temporary "
                         "folder %2 takes no new file (%3)")
              .arg(options.key, temporaryFolderAsGiven(),
                   QString::fromLocal8Bit(std::strerror(error))),
          full ? QStringLiteral("A channel's key files are made there: "
                                "free some of its space or its inodes "
                                "(df -i), or set TMPDIR to another "
                                "folder, the same for the receiver.")
               : QStringLiteral("A channel's key files are made there: "
                                "make it writable, or set TMPDIR to a "
                                "folder of your own (mode 0700), the "
                                "same for the receiver.")};
  return false;
#endif
}

ChannelFailureText channelFailureText(const Options& options, ChannelStep step,
                                      unsigned int systemError) {
  const bool creating = step == ChannelStep::Create;
  const QString head =
      (creating ? QStringLiteral("cannot create the channel '%1': ")
                : QStringLiteral("cannot open the channel '%1': "))
          .arg(options.key);
  const auto said = [&head](const QString& reason) { return head + reason; };
  const QString ring = formatBytes(double(options.ringBytes), true);
  switch (int(systemError)) {
    case 0:
      // The library gave no reason: what is likely, said as a guess.
      if (!creating) {
        return {QStringLiteral("the channel '%1' belongs to another user")
                    .arg(options.key),
                anotherUserAdvice()};
      }
      return {QStringLiteral("cannot create the channel '%1'").arg(options.key),
              QStringLiteral("Another sender, yours or another user's, or a "
                             "receiver of an earlier transfer, may still hold "
                             "this key: wait for it to end or choose another "
                             "key. The temporary folder %1 must also be "
                             "writable.")
                  .arg(temporaryFolderText())};
#if !defined(_WIN32)
    case EEXIST:
      return {said(QStringLiteral("the key is in use")),
              QStringLiteral("A transfer under way still holds this key in "
                             "the temporary folder %1: wait for it to end or "
                             "choose another key.")
                  .arg(temporaryFolderText())};
    case EACCES:
    case EPERM:
      return {QStringLiteral("the channel '%1' belongs to another user")
                  .arg(options.key),
              anotherUserAdvice()};
    case ENOSPC:
      return {said(QStringLiteral(
                  "the system's limit of shared-memory objects (or of "
                  "semaphores, or of the temporary folder's inodes) is "
                  "reached")),
              QStringLiteral("Channels and other programs' objects hold them "
                             "(ipcs lists them); the temporary folder is %1. "
                             "Free some, or raise the system's limits "
                             "(kernel.shmmni, kernel.sem).")
                  .arg(temporaryFolderText())};
    case EMFILE:
      return {said(QStringLiteral("too many open files")),
              QStringLiteral("This process may open no more files (ulimit "
                             "-n): raise the limit and try again.")};
    case ENFILE:
      return {said(QStringLiteral("too many open files in the system")),
              QStringLiteral("The system may open no more files: close some "
                             "and try again.")};
    case ENOMEM:
      if (creating) {
        return {said(QStringLiteral("the system gives no ring of %1 (%2)")
                         .arg(ring, systemErrorText(systemError))),
                smallerRingAdvice()};
      }
      return {said(QStringLiteral("its ring does not fit in this "
                                  "process's memory (%1)")
                       .arg(systemErrorText(systemError))),
              QStringLiteral("The process's address space (ulimit -v) or the "
                             "system's memory is too small for the sender's "
                             "--ring: raise the limit, or send with a smaller "
                             "--ring.")};
    case EINVAL:
      if (creating) {
        return {said(QStringLiteral("the system gives no ring of %1 (%2)")
                         .arg(ring, systemErrorText(systemError))),
                smallerRingAdvice()};
      }
      break;
    case ENOENT:
      return {said(QStringLiteral("the temporary folder %1 does not exist")
                       .arg(temporaryFolderAsGiven())),
              missingFolderAdvice()};
#endif
    default:
      break;
  }
  if (creating) {
    // On Windows, and for any other reason, the ring is the likely fault:
    // the key's own faults come with the codes above.
    return {said(QStringLiteral("the system gives no ring of %1 (%2)")
                     .arg(ring, systemErrorText(systemError))),
            smallerRingAdvice()};
  }
  return {said(systemErrorText(systemError)),
          QStringLiteral("The library's log in the temporary folder %1 says "
                         "more.")
              .arg(temporaryFolderText())};
}

}  // namespace tool
