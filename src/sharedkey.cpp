#include "sharedkey.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <cerrno>

#include "keyobjects.h"

namespace tandry {

QString keyText(const char* key) {
  return key != nullptr ? QString::fromLatin1(key) : QString();
}

bool keyIsText(const char* key) {
  if (key == nullptr) return true;
  // The shortest form of every code point up to U+10FFFF, no surrogates.
  const auto* byte = reinterpret_cast<const unsigned char*>(key);
  while (*byte != 0) {
    const unsigned lead = *byte++;
    if (lead < 0x80) continue;
    int follow = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
      errno = EILSEQ;
      return false;
    }
    for (int i = 0; i < follow; ++i, ++byte) {
      const unsigned next = *byte;
      if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xBF)) {
        errno = EILSEQ;
        return false;
      }
    }
  }
  return true;
}

bool setChannelKey(QSharedMemory& memory, const QString& key) {
  setLegacyKey(memory, key);
  // A name longer than a file name may be fails on Linux; on Windows the
  // system cuts the names of the ring and of the control segment to one and
  // the same object, which would lay the record over the stream. Such keys
  // are refused alike everywhere. Without a usable temporary directory Qt
  // would make the key files in the root folder.
  if (nameTooLong(memory)) noteSetupError(ENAMETOOLONG);
  if (nameTooLong(memory) || !keyFolderUsable(memory)) {
    clearKey(memory);
    return false;
  }
  return true;
}

bool claimChannelKey(QSharedMemory& memory, KeyUse use, ClaimMade& made) {
  // Both ends of a channel run as one user. A segment or lock that another
  // user made under this key is not the channel, and its maker could read
  // the stream, feed a false one or hold the lock for ever: refuse it here,
  // before Qt attaches to the one or waits on the other.
  if (claimKeyObjects(memory, use, made)) return true;
  clearKey(memory);
  return false;
}

bool holdsChannelKey(const QSharedMemory& memory, const QString& key) {
  return holdsLegacyKey(memory, key);
}

int maxKeyLength() { return maxKeyNameLetters(); }

bool temporaryFolderMissing() {
#if defined(_WIN32)
  const QString folder = QDir::tempPath();
#else
  const QString given = qEnvironmentVariable("TMPDIR");
  const QString folder = given.isEmpty() ? QStringLiteral("/tmp") : given;
#endif
  return !QFileInfo(folder).isDir();
}

}  // namespace tandry
