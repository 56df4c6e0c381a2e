// How the command moves FILE's bytes, the branch that the command's cases
// run both ways: the layer reads or writes the file itself (a plain file, a
// device, a pipe on POSIX), or, where something must see every byte on its
// way (the hash of --sha256), the command's file thread hands them to the
// layer in chunks.
#ifndef TANDRY_TESTS_CLI_MOVERS_H
#define TANDRY_TESTS_CLI_MOVERS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tandry_test {

struct Mover {
  const char* name;
  std::vector<std::string> options;  // given after the command's name
};

inline const Mover kLayerMovesTheFile{"LayerMovesTheFile", {}};
inline const Mover kFileThread{"FileThread", {"--sha256"}};

// A mover prints as its name in failures and in the test's listing.
inline void PrintTo(const Mover& mover, std::ostream* out) {
  *out << mover.name;
}

inline std::string moverName(const ::testing::TestParamInfo<Mover>& mover) {
  return mover.param.name;
}

// `args` with the mover's options after the command's name.
inline std::vector<std::string> movedBy(const Mover& mover,
                                        std::vector<std::string> args) {
  args.insert(args.begin() + 1, mover.options.begin(), mover.options.end());
  return args;
}

}  // namespace tandry_test

#endif  // TANDRY_TESTS_CLI_MOVERS_H
