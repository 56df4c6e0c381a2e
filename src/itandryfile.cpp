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

#if TANDRY_ONE_DESTRUCTOR_SLOT
// Bit 0 asks for the memory to be freed as well. Bit 1 would mean an array
// of objects, which no host can have: objects come one at a time from
// CreateInstance.
void* TandryFileImp::DeletingDestructor(unsigned int flags) {
  this->~TandryFileImp();
  if ((flags & 1u) != 0) ::operator delete(this);
  return this;
}
#endif

int ITandryFile::Release() {
#if TANDRY_ONE_DESTRUCTOR_SLOT
  DeletingDestructor(1);
#else
  delete this;
#endif
  return 0;
}

Tandry::Tandry() {}

Tandry& Tandry::operator=(const Tandry&) { return *this; }
