#include "platform/inputpieces.h"

namespace tool {

void prepareComingInput(QFile&) {}

// A read of a pipe or a console on Windows blocks until its bytes come
// whatever is asked; QFile's read takes what one call returns.
InputPiece readComingInput(QFile& file, char* buffer, std::int64_t capacity) {
  InputPiece piece;
  piece.bytes = file.read(buffer, capacity);
  piece.ended = piece.bytes == 0;
  if (piece.bytes < 0) piece.error = file.errorString();
  return piece;
}

}  // namespace tool
