// Serialises the setup of one channel key across processes.
//
// Qt's create resets the lock of the key it creates under, and a process
// that gives up a key removes the objects it made. Two processes that check
// a key and then create under it at the same moment would therefore both
// pass the check, and the loser's create and release would break the
// winner's channel. Every Create and Open of a key first takes this lock,
// held from the first look at the key's objects to the last.
#ifndef TANDRY_SETUPLOCK_H
#define TANDRY_SETUPLOCK_H

#include <QtCore/QSharedMemory>

namespace tandry {

class SetupLock {
 public:
  // Takes the setup lock of `ring`'s key (the channel's ring handle, whose
  // key is set), waiting a bounded time for another holder.
  explicit SetupLock(const QSharedMemory& ring);
  ~SetupLock();
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;

  // False when the lock could not be had: the lock file is not this user's,
  // the folder refuses it, or another holder kept it past the bound.
  bool held() const { return held_; }

 private:
  bool held_ = false;
#if !defined(_WIN32)
  int fd_ = -1;
  QByteArray path_;
#endif
};

}  // namespace tandry

#endif  // TANDRY_SETUPLOCK_H
