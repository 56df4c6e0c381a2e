// Stream statuses that hosts of this command may meet before the library's
// header names them.
#ifndef TANDRY_TOOL_STREAMSTATUS_H
#define TANDRY_TOOL_STREAMSTATUS_H

namespace tool {

// The receiver held more than the announced size, or the size changed on
// the way: nothing was confirmed.
constexpr int kStreamSizeMismatch = 14;

}  // namespace tool

#endif  // TANDRY_TOOL_STREAMSTATUS_H
