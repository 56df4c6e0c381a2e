// What the system tells of the place where the library makes a channel's
// key files, and of an error that a channel's creation or opening met:
// channelfailure puts it into words.
#ifndef TANDRY_TOOL_CHANNELSYSTEM_H
#define TANDRY_TOOL_CHANNELSYSTEM_H

#include <QtCore/QString>

namespace tool {

// The folder where the library makes a channel's key files.
QString temporaryFolderPath();
// The same, named as the user gave it: Qt's own name for it is empty once
// it does not exist.
QString temporaryFolderAsGiven();

// EMFILE or ENFILE when the process could not open the descriptors that the
// library takes, one after the other, to make or open a channel (its key
// files, its log); 0 when it can (always on Windows). Looked at before the
// library's call, so that a process at `ulimit -n` is told so, and a
// receiver does not wait for a channel that it could never open.
unsigned int descriptorShortage();

// Why no new file can be made in `folder`: 0 when one can (or where this is
// not looked at: Windows), or the system's error otherwise. A process out
// of descriptors is told apart later and counts as 0.
int newFileError(const QString& folder);
// Whether `error` of newFileError says the folder is full (space, inodes).
bool folderIsFull(int error);
// The system's words for newFileError's `error`.
QString newFileErrorText(int error);

// What a system error of a channel's creation or opening means.
enum class ChannelFault {
  Unknown,       // the library gave no reason
  InUse,         // the key is in use
  AnotherUser,   // objects of another user sit under the key
  NoObjects,     // the system's limit of shared-memory objects is reached
  ProcessFiles,  // too many open files in this process
  SystemFiles,   // too many open files in the system
  NoMemory,
  Invalid,   // the system refuses the size
  NoFolder,  // the temporary folder does not exist
  Other      // any other: the system's own words say it
};
ChannelFault channelFault(unsigned int systemError);
// What to do about a sender's ring that this process has no room to map
// (ChannelFault::NoMemory when opening): the limit to name is the
// platform's.
QString unmappableRingAdvice();

}  // namespace tool

#endif  // TANDRY_TOOL_CHANNELSYSTEM_H
