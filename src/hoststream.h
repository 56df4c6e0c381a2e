// The host layer's whole-stream calls, which hold the end-of-transfer
// protocol of every Tandry host: the size announced before the end mark,
// the receiver's confirmation (the complement of the size, then the stop
// mark), a second receiver refused, a dead producer's leftover passed over,
// and a peer's death seen through the ring's attach count. The sender is in
// hoststream_send.cpp, the receiver in hoststream_receive.cpp, what they
// share in hoststream_call.h.
#ifndef TANDRY_HOSTSTREAM_H
#define TANDRY_HOSTSTREAM_H

#include "sourcesandsinks.h"
#include "tandry_host.h"

class TandryFileImp;

namespace tandry {

// Makes the channel under `key` and sends `source` through it until the
// receiver confirms: the status, also in `result`.
int sendStream(TandryFileImp& file, const char* key, int ringBytes,
               StreamSource& source, const TandryStreamOptions& options,
               TandryStreamResult& result);
// Waits for a live channel under `key`, claims its stream and receives it
// into `sink`, then confirms it: the status, also in `result`.
int receiveStream(TandryFileImp& file, const char* key, StreamSink& sink,
                  const TandryStreamOptions& options,
                  TandryStreamResult& result);

}  // namespace tandry

#endif  // TANDRY_HOSTSTREAM_H
