// The two sides of the command suite's comparison transfers through a pipe,
// a socket pair or a message queue ("file-send" reads the file, "file-recv"
// writes /dev/null), each run as a process of its own so that its CPU and
// memory can be measured alone.
#ifndef TANDRY_BENCH_FILE_SIDES_H
#define TANDRY_BENCH_FILE_SIDES_H

#include <string>
#include <vector>

namespace bench {

int fileSideMain(const std::string& role, const std::vector<std::string>& args);

}  // namespace bench

#endif  // TANDRY_BENCH_FILE_SIDES_H
