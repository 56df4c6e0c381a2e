#include "reliabilitysupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include "testsupport.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandry_test {

std::string helperProgram() { return TANDRY_RELIABILITY_HELPER; }

std::string whyNoPosixProcesses() {
#if defined(__linux__)
  return std::string();
#else
  return "needs Linux: System V segments, SIGKILL and ipcs";
#endif
}

#if defined(__linux__)
namespace {

bool copyExecutable(const QString& from, const QString& to) {
  QFile::remove(to);
  if (!QFile::copy(from, to)) return false;
  return QFile::setPermissions(
      to, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
              QFileDevice::ExeGroup | QFileDevice::ReadOther |
              QFileDevice::ExeOther);
}

}  // namespace
#endif

OtherUser::OtherUser(const std::string& privateTempDir)
    : tempDir_(privateTempDir) {
#if defined(__linux__)
  if (::geteuid() != 0) {
    reason_ = "needs root to run a process as another user";
    return;
  }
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
  binDir_ = tempDir_ + "/bin";
  const QString bin = QString::fromStdString(binDir_);
  QDir().mkpath(bin);
  ::chmod(binDir_.c_str(), 0755);
  const QString library = QStringLiteral(TANDRY_LIBRARY_FILE);
  if (!copyExecutable(QString::fromStdString(helperProgram()),
                      bin + QStringLiteral("/helper")) ||
      !copyExecutable(library,
                      bin + QLatin1Char('/') +
                          QStringLiteral(TANDRY_LIBRARY_SONAME_FILE))) {
    reason_ = "cannot copy the helper and the library for user nobody";
    return;
  }
  // Every folder above the private one must let nobody through, else the
  // refusal would come from a path and not from the channel.
  QProcess probe;
  probe.start(
      QStringLiteral("setpriv"),
      {QStringLiteral("--reuid=%1").arg(uid_),
       QStringLiteral("--regid=%1").arg(gid_), QStringLiteral("--clear-groups"),
       QStringLiteral("--"), QStringLiteral("test"), QStringLiteral("-x"),
       bin + QStringLiteral("/helper")});
  if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
    reason_ = "user nobody cannot reach " + binDir_ +
              " (a folder above it is closed to other users)";
    return;
  }
#else
  reason_ = "needs Linux: setpriv, System V permissions";
#endif
}

std::string OtherUser::program() const { return "setpriv"; }

std::vector<std::string> OtherUser::helperArgs(
    const std::vector<std::string>& ops) const {
  return helperArgsIn(tempDir_, ops);
}

std::vector<std::string> OtherUser::helperArgsIn(
    const std::string& tempDir, const std::vector<std::string>& ops) const {
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid_),
                                   "--regid=" + std::to_string(gid_),
                                   "--clear-groups",
                                   "--",
                                   "env",
                                   "TMPDIR=" + tempDir,
                                   "LD_LIBRARY_PATH=" + binDir_,
                                   binDir_ + "/helper"};
  args.insert(args.end(), ops.begin(), ops.end());
  return args;
}

}  // namespace tandry_test
