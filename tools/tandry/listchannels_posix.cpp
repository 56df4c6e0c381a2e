// Qt names a segment's key file "qipc_sharedmemory_<letters><sha1>" in the
// temporary folder, after the key's ASCII letters and the SHA-1 of the whole
// key, and its System V key is ftok(file, 'Q'). A channel KEY has its ring
// under KEY and its control record under KEY "_cmd": the record's file
// keeps the letters with "cmd" added. The look goes through the kernel's
// status of each segment (IPC_STAT) and, for the record alone, a read-only
// attach: the ring's attach count, which both ends watch, stays as it is,
// and no channel object is made whose release would set the end mark.
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <algorithm>
#include <cstring>

#include "cmdblock.h"
#include "listchannels.h"

namespace tool {

namespace {

const char kSegmentPrefix[] = "qipc_sharedmemory_";
const int kQtProjectId = 'Q';
constexpr int kHashDigits = 40;
const char kControlLetters[] = "cmd";

struct Segment {
  QString letters;
  QByteArray hash;
  int id = -1;
  std::int64_t bytes = 0;
  int attached = 0;
  std::int64_t creator = 0;
  bool used = false;
};

bool isHashDigits(const QByteArray& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

bool isLetters(const QByteArray& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The segment behind one key file, when the file and the segment are both
// this user's own (a planted file or another user's segment is not looked
// at: only this user's channels are listed).
bool readSegment(const QByteArray& folder, const char* name, Segment* found) {
  const QByteArray rest = QByteArray(name).mid(int(sizeof kSegmentPrefix) - 1);
  if (rest.size() < kHashDigits) return false;
  found->hash = rest.right(kHashDigits);
  const QByteArray letters = rest.left(rest.size() - kHashDigits);
  if (!isHashDigits(found->hash) || !isLetters(letters)) return false;
  found->letters = QString::fromLatin1(letters);

  const QByteArray path = folder + '/' + name;
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_nlink != 1) {
    return false;
  }
  const key_t key = ::ftok(path.constData(), kQtProjectId);
  if (key == key_t(-1)) return false;
  found->id = ::shmget(key, 0, 0);
  if (found->id == -1) return false;
  struct shmid_ds ds {};
  if (::shmctl(found->id, IPC_STAT, &ds) != 0) return false;
  if (ds.shm_perm.cuid != ::geteuid() || ds.shm_perm.uid != ::geteuid()) {
    return false;
  }
  found->bytes = std::int64_t(ds.shm_segsz);
  found->attached = int(ds.shm_nattch);
  found->creator = std::int64_t(ds.shm_cpid);
  return true;
}

// The record, read from a read-only attach that lasts only for the look.
bool readRecord(int id, CmdBlock* record) {
  void* const address = ::shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return false;
  const auto* shared = static_cast<const CmdBlock*>(address);
  record->endFlag = tandry::loadField(&shared->endFlag);
  std::memcpy(&record->isoSize, &shared->isoSize, sizeof record->isoSize);
  record->bufSize = tandry::acquireField(&shared->bufSize);
  record->stopFlag = tandry::loadField(&shared->stopFlag);
  record->dataLen = tandry::loadField(&shared->dataLen);
  ::shmdt(address);
  return true;
}

bool isRecordOf(const Segment& control) {
  return control.bytes == std::int64_t(sizeof(CmdBlock)) &&
         control.letters.endsWith(QLatin1String(kControlLetters));
}

// The ring of the record's channel: the segment with the letters the
// record's lack "cmd" of, made by the same process, of the record's
// capacity.
Segment* ringOf(const Segment& control, const CmdBlock& record,
                QList<Segment>& segments) {
  const QString letters =
      control.letters.chopped(int(sizeof kControlLetters) - 1);
  for (Segment& ring : segments) {
    if (!ring.used && &ring != &control && ring.letters == letters &&
        ring.creator == control.creator && ring.bytes == record.bufSize) {
      return &ring;
    }
  }
  return nullptr;
}

}  // namespace

bool findChannels(QList<ChannelEntry>* channels, QString* error) {
  channels->clear();
  const QByteArray folder = QFile::encodeName(QDir::tempPath());
  DIR* dir = ::opendir(folder.constData());
  if (dir == nullptr) {
    *error = QStringLiteral("cannot read the temporary folder %1: %2")
                 .arg(QDir::tempPath(),
                      QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  QList<Segment> segments;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, kSegmentPrefix,
                     sizeof kSegmentPrefix - 1) != 0) {
      continue;
    }
    Segment segment;
    if (readSegment(folder, entry->d_name, &segment)) segments.append(segment);
  }
  ::closedir(dir);

  for (Segment& control : segments) {
    if (control.used || !isRecordOf(control)) continue;
    CmdBlock record;
    if (!readRecord(control.id, &record) || record.bufSize < 1) continue;
    Segment* ring = ringOf(control, record, segments);
    // A ring that nobody holds any more is what a killed process left.
    if (ring == nullptr || ring->attached < 1) continue;
    control.used = ring->used = true;
    ChannelEntry channel;
    channel.letters = ring->letters;
    const QByteArray lettersHash =
        QCryptographicHash::hash(ring->letters.toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex();
    if (lettersHash == ring->hash) channel.key = ring->letters;
    channel.size = record.isoSize >= -1 ? record.isoSize : ~record.isoSize;
    channel.confirmed = record.isoSize < -1;
    channel.held = record.dataLen;
    channel.ring = record.bufSize;
    channel.attached = ring->attached;
    channel.creator = ring->creator;
    channel.ended = record.endFlag != 0;
    channel.stopped = record.stopFlag != 0;
    channels->append(channel);
  }
  std::sort(channels->begin(), channels->end(),
            [](const ChannelEntry& a, const ChannelEntry& b) {
              return a.letters < b.letters;
            });
  return true;
}

}  // namespace tool
