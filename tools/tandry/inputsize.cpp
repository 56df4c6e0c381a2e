#include "inputsize.h"

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>
#endif
#include <tandry_host.h>

#include "channelio.h"

namespace tool {

// The library announces exactly this when it reads the file itself, so the
// command asks it rather than keep a copy of the rules.
std::int64_t knownInputSize(QFile& file) {
  return TandryDescriptorSize(descriptorOf(file));
}

bool moreInputWaiting(QFile& file) {
#if defined(_WIN32)
  (void)file;
  return false;
#else
  pollfd look{file.handle(), POLLIN, 0};
  if (look.fd < 0 || ::poll(&look, 1, 0) != 1 || (look.revents & POLLIN) == 0)
    return false;
  char byte;
  return ::read(look.fd, &byte, 1) == 1;
#endif
}

}  // namespace tool
