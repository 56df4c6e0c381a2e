#include "cli/utf8locale.h"

namespace tool {

// Windows gives the command its text through the wide-character calls:
// there is no locale's character set to switch.
void useUtf8Locale() {}

}  // namespace tool
