#!/usr/bin/env bash
# The compatibility stage: one channel between processes of different builds
# of the library. It builds the library and the test peer three ways, 64-bit
# with Qt 6, 32-bit with Qt 6 and 64-bit with Qt 5, and runs the cross-build
# test (tests/compat) of the first with the peers of the other two. Every
# pair streams both ways, the consumer checking the stream byte for byte,
# and both ends and the test read the control record alike.
#
#   scripts/ci-compat.sh [BUILD_ROOT]
#
# BUILD_ROOT (default ${TMPDIR:-/tmp}/tandry-compat) receives one build
# folder per build. Each step prints its time; the exit status is non-zero
# when any step or test fails.
#
# Needs root for apt: the 32-bit Qt comes from Debian's i386 architecture
# (qt6-base-dev:i386, which installs beside the amd64 one).
set -euo pipefail

readonly SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly BUILD_ROOT=${1:-${TMPDIR:-/tmp}/tandry-compat}
readonly PACKAGES=(qt6-base-dev qt6-base-dev:i386 qtbase5-dev g++-multilib
  googletest libgtest-dev cmake ninja-build)

# shellcheck source=stage-steps.sh
source "$SOURCE_DIR/scripts/stage-steps.sh"

# Configures one build with only what the stage needs and builds the named
# targets. GoogleTest is built from its sources in each build, so that the
# 32-bit build never picks up the 64-bit library of Debian's package.
build_peer() {
  local name=$1
  shift
  local targets=()
  while [ "$1" != -- ]; do
    targets+=("$1")
    shift
  done
  shift
  cmake -S "$SOURCE_DIR" -B "$BUILD_ROOT/$name" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DTANDRY_BUILD_TOOLS=OFF \
    -DTANDRY_BUILD_EXAMPLES=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@"
  cmake --build "$BUILD_ROOT/$name" -j "$(nproc)" --target "${targets[@]}"
}

peer_of() {
  echo "$BUILD_ROOT/$1/tests/support/tandry_test_peer"
}

build_32bit_qt6() {
  build_peer 32bit-qt6 tandry_test_peer -- \
    -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/toolchain-linux-i386.cmake"
  # Byte 4 of an ELF file is its class: 1 for 32-bit, 2 for 64-bit.
  [ "$(od -An -tx1 -j4 -N1 "$(peer_of 32bit-qt6)" | tr -d ' ')" = 01 ] ||
    { echo "the 32-bit peer is not a 32-bit program"; return 1; }
}

build_64bit_qt5() {
  build_peer 64bit-qt5 tandry_test_peer -- -DTANDRY_QT5=ON
}

build_64bit_qt6() {
  build_peer 64bit-qt6 tandry_compat_cross_build tandry_test_peer -- \
    "-DTANDRY_COMPAT_PEERS=32bit_qt6=$(peer_of 32bit-qt6);64bit_qt5=$(peer_of 64bit-qt5)"
}

run_cross_tests() {
  (cd "$BUILD_ROOT/64bit-qt6" &&
    ctest -R '^(Builds/CrossBuildStream|CrossBuildPeers)\.' \
      -j "$(nproc)" --timeout 120 --output-on-failure --no-tests=error)
}

main() {
  step "packages" install_packages "${PACKAGES[@]}"
  step "build 32-bit Qt 6" build_32bit_qt6
  step "build 64-bit Qt 5" build_64bit_qt5
  step "build 64-bit Qt 6 with the cross test" build_64bit_qt6
  step "streams between the builds" run_cross_tests
  echo "== compatibility stage: $(($(date +%s) - STAGE_START)) s"
}

main
