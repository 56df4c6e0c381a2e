// A host built for the Visual C++ ABI with no C runtime, linked against
// tandry.lib and kernel32 alone:
//
//   tandry-msvc-host results
//   tandry-msvc-host send KEY FILE [RING_BYTES [CHUNK_BYTES]]
//   tandry-msvc-host recv KEY FILE [CHUNK_BYTES]
//
// Exit status 0 when everything answered as it should, 1 when not, 2 on bad
// usage.
#include "hostio.h"
#include "results.h"
#include "stream.h"

namespace {

const int kDefaultRing = 1 << 20;
const int kDefaultChunk = 64 << 10;

int run() {
  const char* mode = host::argument(1);
  const char* key = host::argument(2);
  const char* path = host::argument(3);
  if (host::same(mode, "results")) return runResults();
  if (host::same(mode, "send") && path != nullptr)
    return sendFile(key, path, host::numberArgument(4, kDefaultRing),
                    host::numberArgument(5, kDefaultChunk));
  if (host::same(mode, "recv") && path != nullptr)
    return receiveFile(key, path, host::numberArgument(4, kDefaultChunk));
  host::print(
      "usage: results | send KEY FILE [RING [CHUNK]] | "
      "recv KEY FILE [CHUNK]\n");
  return 2;
}

}  // namespace

// The entry point the linker is given; there is no C runtime to call main.
extern "C" void hostEntry() { host::exitProcess(run()); }
