#include "transfer/outputplace.h"

#include <QtCore/QFileInfo>

#include "platform/filecalls.h"

namespace tool {

namespace {

// Makes room for a new part at `partName`; false, with the reason, when
// something other than an earlier transfer's part is there.
bool clearEarlierPart(const QString& partName, QString* error) {
  QString reason;
  switch (removeEarlierPart(partName, &reason)) {
    case EarlierPart::Gone:
      return true;
    case EarlierPart::Unreachable:
      *error = QStringLiteral("cannot create '%1': %2").arg(partName, reason);
      return false;
    case EarlierPart::InTheWay:
      break;
  }
  *error = QStringLiteral(
               "'%1' is in the way of the part file and is not one that an "
               "earlier transfer left: move it away")
               .arg(partName);
  return false;
}

bool openInPlace(QFile& file, const QString& name, OutputPlan* plan,
                 QString* error, const std::function<bool()>& stopped) {
  switch (openFifoInPlace(file, name, &plan->waitedForReader, error, stopped)) {
    case FifoOpen::Opened:
      return true;
    case FifoOpen::Failed:
      return false;
    case FifoOpen::NotAFifo:
      break;
  }
  file.setFileName(name);
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return true;
  *error = file.errorString();
  return false;
}

}  // namespace

bool openOutput(QFile& file, const QString& name, OutputPlan* plan,
                QString* error, const std::function<bool()>& stopped) {
  plan->target = name;
  plan->partName.clear();
  plan->waitedForReader = false;
  failWritesPastSizeLimit();
  if (name == QLatin1String("-")) return openStandardStream(file, true, error);
  if (!resolveOutput(name, &plan->target, error)) return false;
  const QFileInfo target(plan->target);
  if (target.isDir()) {
    *error = QStringLiteral("it is a folder, not a file");
    return false;
  }
  // A device or a FIFO cannot be replaced by a rename: written in place.
  if (target.exists() && !target.isFile()) {
    return openInPlace(file, plan->target, plan, error, stopped);
  }
  if (target.exists() && !mayReplace(plan->target, error)) return false;
  plan->partName = plan->target + QLatin1String(".part");
  if (!clearEarlierPart(plan->partName, error)) return false;
  file.setFileName(plan->partName);
  // NewOnly creates the file or fails, and never follows a link at the name.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly |
                 QIODevice::Unbuffered)) {
    *error = QStringLiteral("cannot create '%1': %2")
                 .arg(plan->partName, file.errorString());
    return false;
  }
  if (target.exists()) takeOverPermissions(file, plan->target);
  return true;
}

bool commitOutput(const OutputPlan& plan, QString* error) {
  if (plan.partName.isEmpty()) return true;
  return renameOver(plan.partName, plan.target, error);
}

}  // namespace tool
