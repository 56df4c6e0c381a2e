// The twelve operations under C names, for hosts in C and for any that
// would rather not link to mangled names. Each checks the object as the
// host layer does, then calls the virtual operation.
#include "tandry.h"
#include "tandryfileimp.h"

namespace {

// Only objects that CreateInstance made are served; a null pointer or
// another class's object (a host's own ITandryFile) gets the operation's
// failure value.
TandryFileImp* ours(ITandryFile* file) {
  return file == nullptr ? nullptr : dynamic_cast<TandryFileImp*>(file);
}

}  // namespace

extern "C" {

ITandryFile* TandryCreateInstance(void) {
  return ITandryFile::CreateInstance();
}

int TandryRelease(ITandryFile* file) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->Release();
}

int TandryCreate(ITandryFile* file, const char* key, int size) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->Create(key, size);
}

int TandryOpen(ITandryFile* file, const char* key) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->Open(key);
}

long long TandryGetISOSize(ITandryFile* file) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? -1 : imp->GetISOSize();
}

int TandrySetISOSize(ITandryFile* file, long long size) {
  TandryFileImp* imp = ours(file);
  return imp != nullptr && imp->SetISOSize(size) ? 1 : 0;
}

int TandryWriteBuf(ITandryFile* file, const char* data, int count, int wait) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? -1 : imp->WriteBuf(data, count, wait);
}

int TandryGetLeftSize(ITandryFile* file) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->GetLeftSize();
}

int TandryGetLeftData(ITandryFile* file) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->GetLeftData();
}

int TandryReadBuf(ITandryFile* file, char* data, int count, int wait) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? -1 : imp->ReadBuf(data, count, wait);
}

int TandryFlush(ITandryFile* file) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->Flush();
}

int TandryStop(ITandryFile* file) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->Stop();
}

int TandryIsStoped(ITandryFile* file) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->IsStoped();
}

int TandryIsEnd(ITandryFile* file) {
  TandryFileImp* imp = ours(file);
  return imp == nullptr ? 0 : imp->IsEnd();
}

}  // extern "C"
