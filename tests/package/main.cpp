// Makes a channel, writes to it and reads it back through a second object.
#include <tandry.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const std::string key = argc > 1 ? argv[1] : "tandry_package_check";
  ITandryFile* producer = ITandryFile::CreateInstance();
  ITandryFile* consumer = ITandryFile::CreateInstance();
  // Five bytes for the text and a zero that the read leaves alone, which strcmp needs as
  // terminator.
  char out[6] = {};
  // The steps run in this order and stop at the first failure. Five bytes fit the ring of 64, so
  // neither transfer needs to wait.
  const bool ok = producer->Create(key.c_str(), 64) == 1 &&
                  consumer->Open(key.c_str()) == 1 &&
                  producer->WriteBuf("hello", 5, 0) == 5 &&
                  consumer->ReadBuf(out, 5, 0) == 5 &&
                  std::strcmp(out, "hello") == 0;
  consumer->Release();
  producer->Release();
  std::printf("%s %s\n", TANDRY_VERSION_STRING, ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
