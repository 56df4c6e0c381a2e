// What the system's error of a channel that could not be made (send) or
// opened (recv) means, in words that say the real reason: only a key that
// another process holds is "another sender holds this key"; a system at its
// limits, a process out of files or memory, or another user's key is said
// to be just that, on both sides alike.
#ifndef TANDRY_TOOL_CHANNELFAILURE_H
#define TANDRY_TOOL_CHANNELFAILURE_H

#include <QtCore/QString>

#include "cli/options.h"

namespace tool {

enum class ChannelStep { Create, Open };

struct ChannelFailureText {
  QString message;  // the first line: what failed and why
  QString details;  // what to do about it
};

// For `systemError` (errno, or GetLastError on Windows; 0 when the library
// gave none) of the step on `options.key`.
ChannelFailureText channelFailureText(const Options& options, ChannelStep step,
                                      unsigned int systemError);

// Whether the temporary folder, where the library makes and finds the
// channels' key files, is there; when not, `why` says so, naming it as the
// user gave it. Without it a sender would fail to create a channel and a
// receiver wait for one that never comes.
bool temporaryFolderThere(ChannelFailureText* why);

// Whether a new file can be made in the temporary folder, as a sender's
// channel needs its key files there; when not, `why` says why (no free
// inodes or space, not writable) of the channel `key`.
bool temporaryFolderTakesFiles(const Options& options, ChannelFailureText* why);

}  // namespace tool

#endif  // TANDRY_TOOL_CHANNELFAILURE_H
