/*
 * Turns a channel that could not be made or opened into two texts: what failed, and what to do
 * about it. Two checks look at the temporary folder itself and fill `why` only when they return
 * false. channelFailureText starts from an error number instead: channelFault sorts it into a
 * kind, and a switch picks the words by that kind and, where it matters, by the step. Kinds with
 * no sure cause leave the switch for the general texts at its end. Nothing is printed or kept; the
 * caller gets the texts.
 */
#include "commands/channelfailure.h"

#include <QtCore/QFileInfo>

#include "cli/console.h"
#include "cli/sizetext.h"
#include "defaults.h"
#include "platform/channelsystem.h"
#include "platform/filekinds.h"

namespace tool {

namespace {

// Names the default ring, not the one asked for: the messages that this advice follows already
// quote the size that was refused.
QString smallerRingAdvice() {
  return QStringLiteral(
             "Give a smaller --ring (the default is %1): the system's memory, "
             "its limits on shared memory and the process's address space "
             "(ulimit -v) decide how large it may be.")
      .arg(formatBytes(double(kDefaultRingBytes), true));
}

// Serves both steps, hence "made or opened": an open that failed without a reason gets it, and so
// does a key known to be another user's.
QString anotherUserAdvice() {
  return QStringLiteral(
             "Another user's channel or objects sit under this key in the "
             "temporary folder %1, so no channel of yours can be made or "
             "opened there. Choose another key, or a temporary folder of your "
             "own (mode 0700).")
      .arg(temporaryFolderText());
}

// Shared by the check of the folder and by the NoFolder case, so that a missing folder gets the
// same advice whichever way it is noticed.
QString missingFolderAdvice() {
  return QStringLiteral(
      "Channels are made and found there: create it, or set TMPDIR to a "
      "folder that exists, the same for the sender and the receiver.");
}

}  // namespace

// QFileInfo follows symbolic links: a link to a folder passes, and a link whose target is gone
// counts as not existing. A plain file at that path gets its own wording, since creating the
// folder would fail there.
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

bool temporaryFolderTakesFiles(const Options& options,
                               ChannelFailureText* why) {
  // The one error number, 0 for success, gives both the reason in brackets and the choice of
  // advice: a full folder needs space or inodes freed, which permissions cannot cure; for other
  // errors the advice is about write access.
  const int error = newFileError(temporaryFolderPath());
  if (error == 0) return true;
  *why = {
      QStringLiteral("cannot create the channel '%1': the temporary "
                     "folder %2 takes no new file (%3)")
          .arg(options.key, temporaryFolderAsGiven(), newFileErrorText(error)),
      folderIsFull(error)
          ? QStringLiteral("A channel's key files are made there: "
                           "free some of its space or its inodes "
                           "(df -i), or set TMPDIR to another "
                           "folder, the same for the receiver.")
          : QStringLiteral("A channel's key files are made there: "
                           "make it writable, or set TMPDIR to a "
                           "folder of your own (mode 0700), the "
                           "same for the receiver.")};
  return false;
}

ChannelFailureText channelFailureText(const Options& options, ChannelStep step,
                                      unsigned int systemError) {
  const bool creating = step == ChannelStep::Create;
  // Ends in a colon and so needs a reason after it: key "a" in use on Create gives "cannot create
  // the channel 'a': the key is in use". Cases without a reason to add, or with a sentence of
  // their own, build the message without it.
  const QString head =
      (creating ? QStringLiteral("cannot create the channel '%1': ")
                : QStringLiteral("cannot open the channel '%1': "))
          .arg(options.key);
  const auto said = [&head](const QString& reason) { return head + reason; };
  const QString ring = formatBytes(double(options.ringBytes), true);
  // There is no default label: a kind that no case handles, like one that breaks, reaches the
  // general texts below, so a text is returned for every value.
  switch (channelFault(systemError)) {
    case ChannelFault::Unknown:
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
    case ChannelFault::InUse:
      return {said(QStringLiteral("the key is in use")),
              QStringLiteral("A transfer under way still holds this key in "
                             "the temporary folder %1: wait for it to end or "
                             "choose another key.")
                  .arg(temporaryFolderText())};
    case ChannelFault::AnotherUser:
      return {QStringLiteral("the channel '%1' belongs to another user")
                  .arg(options.key),
              anotherUserAdvice()};
    // Several limits end in this one kind and cannot be told apart here, so the message lists them
    // all and the advice names the folder whose inodes may be the ones used up.
    case ChannelFault::NoObjects:
      return {said(QStringLiteral(
                  "the system's limit of shared-memory objects (or of "
                  "semaphores, or of the temporary folder's inodes) is "
                  "reached")),
              QStringLiteral("Channels and other programs' objects hold them "
                             "(ipcs lists them); the temporary folder is %1. "
                             "Free some, or raise the system's limits "
                             "(kernel.shmmni, kernel.sem).")
                  .arg(temporaryFolderText())};
    case ChannelFault::ProcessFiles:
      return {said(QStringLiteral("too many open files")),
              QStringLiteral("This process may open no more files (ulimit "
                             "-n): raise the limit and try again.")};
    case ChannelFault::SystemFiles:
      return {said(QStringLiteral("too many open files in the system")),
              QStringLiteral("The system may open no more files: close some "
                             "and try again.")};
    // The step decides the remedy. A creator chose the ring's size and can ask for less; on
    // opening, the ring exists already, so options.ringBytes is not quoted and --ring is not
    // advised.
    case ChannelFault::NoMemory:
      if (creating) {
        return {said(QStringLiteral("the system gives no ring of %1 (%2)")
                         .arg(ring, systemErrorText(systemError))),
                smallerRingAdvice()};
      }
      return {said(QStringLiteral("its ring does not fit in this "
                                  "process's memory (%1)")
                       .arg(systemErrorText(systemError))),
              unmappableRingAdvice()};
    // When creating, the size is taken as what the system refused. An open has no size to blame
    // and goes on to the system's own words at the end.
    case ChannelFault::Invalid:
      if (creating) {
        return {said(QStringLiteral("the system gives no ring of %1 (%2)")
                         .arg(ring, systemErrorText(systemError))),
                smallerRingAdvice()};
      }
      break;
    case ChannelFault::NoFolder:
      return {said(QStringLiteral("the temporary folder %1 does not exist")
                       .arg(temporaryFolderAsGiven())),
              missingFolderAdvice()};
    case ChannelFault::Other:
      break;
  }
  if (creating) {
    // On Windows, and for any other reason, the ring is the likely fault:
    // the key's own faults come with the codes above.
    return {said(QStringLiteral("the system gives no ring of %1 (%2)")
                     .arg(ring, systemErrorText(systemError))),
            smallerRingAdvice()};
  }
  // Only opens get here, with Invalid or Other: no cause can be named, so the system's wording
  // stands and the library's log is the next place to look.
  return {said(systemErrorText(systemError)),
          QStringLiteral("The library's log in the temporary folder %1 says "
                         "more.")
              .arg(temporaryFolderText())};
}

}  // namespace tool
