/*
 * Prepares the ground for running test programs as user nobody and builds the setpriv argument
 * lists for it. The constructor works through its steps in order and returns at the first that
 * fails, leaving the cause in reason_. A test must therefore find reason() empty before it uses
 * the argument lists: after an early return the ids may still be -1 and the paths empty. The
 * argument methods start nothing themselves; they join the stored ids and folders into strings,
 * and the caller launches program() with them. The destructor removes the folder of copies.
 */
#include "otheruser.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>

#if defined(__linux__)
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandry_test {

#if defined(__linux__)
namespace {

// QFile::copy refuses to overwrite, so an old target is removed first. The mode is set to 0755
// explicitly, so that the result does not depend on the source file's permissions.
bool copyExecutable(const QString& from, const QString& to) {
  QFile::remove(to);
  if (!QFile::copy(from, to)) return false;
  return QFile::setPermissions(
      to, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
              QFileDevice::ExeGroup | QFileDevice::ReadOther |
              QFileDevice::ExeOther);
}

// A fresh folder of mode 0755 in a place every user can reach, whatever
// TMPDIR says: /dev/shm, else /tmp.
std::string makeReachableFolder() {
  for (const char* base : {"/dev/shm", "/tmp"}) {
    const QFileInfo info(QString::fromLatin1(base));
    if (!info.isDir() || !info.isWritable()) continue;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const QString candidate =
          QString::fromLatin1(base) +
          QStringLiteral("/tandry-test-bin-%1")
              .arg(QRandomGenerator::global()->generate64(), 16, 16,
                   QLatin1Char('0'));
      // mkdir fails on a name that already exists, so success means the folder is new. A failure
      // draws another random name, up to 16 times per base.
      if (QDir().mkdir(candidate)) {
        // The umask may have cut the mode that mkdir gave, hence the explicit chmod.
        const std::string path = candidate.toStdString();
        ::chmod(path.c_str(), 0755);
        return path;
      }
    }
  }
  return std::string();
}

}  // namespace
#endif

OtherUser::OtherUser(const std::string& tempDir,
                     const std::vector<std::string>& programs)
    : tempDir_(tempDir) {
#if defined(__linux__)
  if (::geteuid() != 0) {
    reason_ = "needs root to run a process as another user";
    return;
  }
  // getpwnam returns storage that a later call may overwrite, so the ids are copied out at once.
  const struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) {
    reason_ = "no user nobody on this machine";
    return;
  }
  uid_ = static_cast<int>(nobody->pw_uid);
  gid_ = static_cast<int>(nobody->pw_gid);
  if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
    reason_ = "setpriv (util-linux) is not installed";
    return;
  }
  // Like /tmp: everybody may create files, nobody may remove another's.
  ::chmod(tempDir_.c_str(), 01777);
  // Stored in the member before anything is copied, so the destructor also clears a half-filled
  // folder after a later step fails.
  binDir_ = makeReachableFolder();
  if (binDir_.empty()) {
    reason_ = "no folder that user nobody can reach (/dev/shm, /tmp)";
    return;
  }
  const QString bin = QString::fromStdString(binDir_);
  // Copies keep just their file name, so two programs with the same name in different folders
  // would replace each other.
  for (const std::string& program : programs) {
    const QString from = QString::fromStdString(program);
    if (!copyExecutable(from,
                        bin + QLatin1Char('/') + QFileInfo(from).fileName())) {
      reason_ = "cannot copy " + program + " for user nobody";
      return;
    }
  }
  if (!programs.empty())
    firstProgram_ = binDir_ + "/" +
                    QFileInfo(QString::fromStdString(programs.front()))
                        .fileName()
                        .toStdString();
  // The copy takes the soname as its file name, which is what the loader looks for in
  // LD_LIBRARY_PATH.
  if (!copyExecutable(QStringLiteral(TANDRY_LIBRARY_FILE),
                      bin + QLatin1Char('/') +
                          QStringLiteral(TANDRY_LIBRARY_SONAME_FILE))) {
    reason_ = "cannot copy the library for user nobody";
    return;
  }
  // The folder must let nobody through, else a refusal would come from a
  // path and not from what the test looks at.
  QProcess probe;
  probe.start(
      QStringLiteral("setpriv"),
      {QStringLiteral("--reuid=%1").arg(uid_),
       QStringLiteral("--regid=%1").arg(gid_), QStringLiteral("--clear-groups"),
       QStringLiteral("--"), QStringLiteral("test"), QStringLiteral("-x"),
       QString::fromStdString(firstProgram_)});
  // waitForFinished is false when setpriv did not start or ran beyond ten seconds; the exit code
  // counts only after that.
  if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
    reason_ = "user nobody cannot reach " + binDir_;
    return;
  }
#else
  (void)programs;
  reason_ = "needs Linux: setpriv, System V permissions";
#endif
}

OtherUser::~OtherUser() {
  // An empty path must be skipped: QDir would take it for the current directory and delete that.
  if (!binDir_.empty())
    QDir(QString::fromStdString(binDir_)).removeRecursively();
}

std::string OtherUser::program() const { return "setpriv"; }

std::vector<std::string> OtherUser::helperArgs(
    const std::vector<std::string>& ops) const {
  return helperArgsIn(tempDir_, ops);
}

// The first "--" ends setpriv's own options. env then sets TMPDIR for the command, since an
// argument list cannot carry variables itself.
std::vector<std::string> OtherUser::commandArgs(
    const std::vector<std::string>& command) const {
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid_),
                                   "--regid=" + std::to_string(gid_),
                                   "--clear-groups",
                                   "--",
                                   "env",
                                   "TMPDIR=" + tempDir_};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Adds LD_LIBRARY_PATH and the copied program to what commandArgs passes. Only the constructor's
// folder was opened to everybody, so a caller that passes another `tempDir` decides itself what
// nobody may do there.
std::vector<std::string> OtherUser::helperArgsIn(
    const std::string& tempDir, const std::vector<std::string>& ops) const {
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid_),
                                   "--regid=" + std::to_string(gid_),
                                   "--clear-groups",
                                   "--",
                                   "env",
                                   "TMPDIR=" + tempDir,
                                   "LD_LIBRARY_PATH=" + binDir_,
                                   firstProgram_};
  args.insert(args.end(), ops.begin(), ops.end());
  return args;
}

}  // namespace tandry_test
