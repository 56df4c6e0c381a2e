#include <io.h>
#include <windows.h>

#include "platform/filekinds.h"

namespace tool {

bool readsDirectly(QFile& file) {
  return GetFileType(descriptorOf(file)) == FILE_TYPE_DISK;
}

// A write to a pipe or a console blocks until it is taken, so only a disc
// file is the library's to write.
bool writesDirectly(QFile& file) { return readsDirectly(file); }

TandryDescriptor descriptorOf(QFile& file) {
  return reinterpret_cast<TandryDescriptor>(_get_osfhandle(file.handle()));
}

bool moreInputWaiting(QFile&) { return false; }

// The system's own words, as strerror gives them on POSIX, with the code
// after them: a system without its message tables gives the code alone.
QString systemErrorText(unsigned int code) {
  wchar_t* words = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  QString text;
  if (length != 0 && words != nullptr)
    text = QString::fromWCharArray(words, int(length)).simplified();
  ::LocalFree(words);
  // The messages end as sentences; this text sits inside one.
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  if (text.isEmpty()) return QStringLiteral("error %1").arg(code);
  return QStringLiteral("%1, error %2").arg(text).arg(code);
}

}  // namespace tool
