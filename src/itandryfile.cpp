// The exported entry points: the factory, Release and the empty class.
#include <new>

#include "tandryfileimp.h"

ITandryFile* ITandryFile::CreateInstance() {
  // Qt reports an allocation failure by throwing; nothing may leave the
  // library that way, so any failure here becomes a null result.
  try {
    return new (std::nothrow) TandryFileImp();
  } catch (...) {
    return nullptr;
  }
}

int ITandryFile::Release() {
  delete this;
  return 0;
}

Tandry::Tandry() {}

Tandry& Tandry::operator=(const Tandry&) { return *this; }
