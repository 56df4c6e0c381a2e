#include "transfer/inputsize.h"

#include <tandry_host.h>

#include "platform/filekinds.h"

namespace tool {

// The library announces exactly this when it reads the file itself, so the
// command asks it rather than keep a copy of the rules.
std::int64_t knownInputSize(QFile& file) {
  return TandryDescriptorSize(descriptorOf(file));
}

}  // namespace tool
