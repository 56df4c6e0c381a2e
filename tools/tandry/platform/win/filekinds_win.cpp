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

QString systemErrorText(unsigned int code) {
  return QStringLiteral("error %1").arg(code);
}

}  // namespace tool
