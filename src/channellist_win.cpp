// The Windows side of the listing. A named mapping cannot be found without
// its name, so the Create that makes a channel leaves a small file in this
// user's temporary folder, "tandry_channel_<letters><sha1>" after the
// ring's mapping "qipc_sharedmemory_<letters><sha1>", holding its process
// id on the first line and the key after it. The listing reads those files
// and opens the record's mapping, read-only and only for the look: never the
// ring's, whose handle count both ends watch. A file whose mapping is gone
// is stale and removed, by the listing or by the last process to leave
// the channel. The objects end with their last handle, so there are
// no leftovers to show or remove.
#include <windows.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cstring>
#include <string>

#include "channellist.h"
#include "keyobjects.h"
#include "keyrecord.h"

namespace tandry {

namespace {

const char kRecordPrefix[] = "tandry_channel_";

std::wstring wide(const QString& text) { return text.toStdWString(); }

QString recordFileOf(const QString& mappingName) {
  return QDir::tempPath() + QLatin1Char('/') +
         siblingName(mappingName, kRecordPrefix);
}

// The record of the channel behind `mapping`, copied from a view that
// lasts only for the look.
bool readRecord(HANDLE mapping, CmdBlock& record) {
  const void* view =
      ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(CmdBlock));
  if (view == nullptr) return false;
  const auto* shared = static_cast<const CmdBlock*>(view);
  record.bufSize = acquireField(&shared->bufSize);
  record.endFlag = loadField(&shared->endFlag);
  std::memcpy(&record.isoSize, &shared->isoSize, sizeof record.isoSize);
  record.stopFlag = loadField(&shared->stopFlag);
  record.dataLen = loadField(&shared->dataLen);
  ::UnmapViewOfFile(view);
  return true;
}

}  // namespace

void recordChannelKey(const QSharedMemory& ring, const QString& key) {
  const QByteArray bytes = key.toLatin1();
  if (bytes.isEmpty() || bytes.size() > kMaxRecordedKeyBytes) return;
  QFile file(recordFileOf(nativeName(ring)));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(QByteArray::number(quint64(::GetCurrentProcessId())) + '\n' +
             bytes);
}

namespace {

// A record file whose key is the one its name was made from.
struct RecordFile {
  QByteArray key;
  QString letters;
  std::int64_t creator = 0;
};

bool readRecordFile(const QString& path, RecordFile& found) {
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const QString rest = name.mid(int(sizeof kRecordPrefix) - 1);
  if (!name.startsWith(QLatin1String(kRecordPrefix)) ||
      rest.size() < kKeyHashDigits)
    return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray content = file.read(kMaxRecordedKeyBytes + 32);
  const auto lineEnd = content.indexOf('\n');
  if (lineEnd < 0) return false;
  found.key = verifiedKey(content.mid(lineEnd + 1),
                          QLatin1String(kSegmentPrefix) + rest);
  found.letters = rest.left(rest.size() - kKeyHashDigits);
  found.creator = content.left(lineEnd).toLongLong();
  return !found.key.isEmpty();
}

QString controlOf(const QByteArray& key) {
  return keyText(key.constData()) + QLatin1String(kControlSuffix);
}

// The record's mapping, opened for reading, or null (GetLastError says
// why: ERROR_FILE_NOT_FOUND once the channel is gone).
HANDLE openControl(const QByteArray& key) {
  return ::OpenFileMappingW(FILE_MAP_READ, FALSE,
                            wide(nativeNameOf(controlOf(key))).c_str());
}

}  // namespace

void forgetChannelKey(const QSharedMemory& ring) {
  const QString path = recordFileOf(nativeName(ring));
  RecordFile found;
  if (!readRecordFile(path, found)) return;
  const HANDLE handle = openControl(found.key);
  if (handle != nullptr) {
    ::CloseHandle(handle);
  } else if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
    QFile::remove(path);
  }
}

bool findChannels(std::vector<ListedChannel>& found) {
  const QDir folder(QDir::tempPath());
  if (!folder.exists()) return false;
  const QStringList names =
      folder.entryList({QLatin1String(kRecordPrefix) + QLatin1Char('*')},
                       QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const QString path = folder.filePath(name);
    RecordFile recorded;
    // A file being written, or not of this library's making: left alone.
    if (!readRecordFile(path, recorded)) continue;
    const HANDLE handle = openControl(recorded.key);
    if (handle == nullptr) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) QFile::remove(path);
      continue;
    }
    CmdBlock record;
    ListedChannel channel;
    if (readRecord(handle, record) && record.bufSize > 0) {
      takeRecord(record, channel);
      QSharedMemory memory;
      setLegacyKey(memory, controlOf(recorded.key));
      // Less the handle held here for the look.
      const int handles = segmentAttachCount(memory);
      channel.attached = handles > 0 ? handles - 1 : 0;
      channel.key = recorded.key;
      channel.letters = recorded.letters.toLatin1();
      channel.creator = recorded.creator;
      found.push_back(channel);
    }
    ::CloseHandle(handle);
  }
  return true;
}

int removeLeftover(const QString& key, TandryRemoved& removed) {
  const QString ring = nativeNameOf(key);
  // The record's mapping alone is opened: a handle to the ring's would count
  // as a peer for a moment at both ends.
  const HANDLE handle = openControl(key.toLatin1());
  if (handle != nullptr) {
    ::CloseHandle(handle);
    return TANDRY_REMOVE_LIVE;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) {
    removed.systemError = error;
    return TANDRY_REMOVE_FAILED;
  }
  // The channel's record file outlives it until a listing or its next
  // Create; it is no object of the system's and counts as nothing removed.
  QFile::remove(recordFileOf(ring));
  return TANDRY_REMOVE_NOT_FOUND;
}

}  // namespace tandry
