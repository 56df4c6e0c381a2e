#include "transfer/outputwriter.h"

#include <QtCore/QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "defaults.h"
#include "platform/filecalls.h"
#include "transfer/fileside.h"
#include "transfer/hashthread.h"

namespace tool {

namespace {

// The system's own words for the error of the call that just failed, such
// as "Broken pipe" for standard output whose reader has gone; Qt's text for
// a file opened on a descriptor can be "Unknown error".
QString failedCallText(const QFile& file, int savedErrno) {
  if (savedErrno != 0) return QString::fromLocal8Bit(std::strerror(savedErrno));
  return file.errorString();
}

// Writes the chunk in pieces of at most kFileWriteBytes (defaults.h).
// errno is that of the write that failed. `written` grows by what each
// call put into the file, a short one included (a full disc, `ulimit -f`).
bool writeChunk(QFile& file, const Chunk& chunk, FileSide& side) {
  for (int done = 0; done < chunk.length;) {
    const int piece =
        int(std::min<std::int64_t>(chunk.length - done, kFileWriteBytes));
    errno = 0;
    side.writing = piece;
    const qint64 put = file.write(chunk.bytes.data() + done, piece);
    const int saved = errno;
    if (put > 0) side.written += put;
    side.writing = 0;
    errno = saved;
    if (put != piece) return false;
    done += piece;
  }
  return true;
}

}  // namespace

void writeOutput(const std::shared_ptr<FileSide>& side) {
  HashThread* hash = side->hash.get();
  for (;;) {
    Chunk* chunk = side->queue.takeFilled(-1);
    if (chunk == nullptr) break;
    const bool last = chunk->last;
    // Hashed while it is written; the chunk goes back once both are done.
    if (hash && chunk->length > 0) {
      chunk->hashTicket =
          hash->add(chunk->bytes.data(), std::size_t(chunk->length));
    }
    if (!writeChunk(side->file, *chunk, *side)) {
      side->error = failedCallText(side->file, errno);
      side->failed = true;
      side->queue.cancel();
      break;
    }
    if (hash) hash->waitFor(chunk->hashTicket);
    side->queue.putEmpty(chunk);
    if (last) {
      if (hash) side->digest = hash->finish();
      errno = 0;
      if (!side->file.flush()) {
        side->error = failedCallText(side->file, errno);
        side->failed = true;
      } else if (side->syncAtEnd && !syncToDisc(side->file, &side->error)) {
        side->failed = true;
      }
      side->file.close();
      break;
    }
  }
  side->markFinished();
}

}  // namespace tool
