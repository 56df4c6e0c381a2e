// A QProcess whose child starts with the signals that this tool blocks
// unblocked again and SIGPIPE back at its default, so that the programs the
// demo starts answer Ctrl-C and closed pipes as they normally would.
#ifndef TANDRY_TOOL_CHILDPROCESS_H
#define TANDRY_TOOL_CHILDPROCESS_H

#include <QtCore/QProcess>

namespace tool {

class ChildProcess : public QProcess {
 public:
  ChildProcess();

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
 protected:
  void setupChildProcess() override;
#endif
};

}  // namespace tool

#endif  // TANDRY_TOOL_CHILDPROCESS_H
