#!/usr/bin/env bash
# The compatibility stage: one channel between processes of different builds
# of the library. It builds the library and the test peer four ways: 64-bit
# with this machine's Qt 6 (6.4 on Debian 12), 32-bit with Qt 6, 64-bit with
# Qt 5, and 64-bit with Debian 13's Qt 6.8 in a fresh Debian 13 system
# (scripts/debian-chroot.sh), and runs the cross-build test (tests/compat)
# of the first with the peers of the other three. Every pair streams both
# ways, the consumer checking the stream byte for byte, and both ends and
# the test read the control record alike.
#
# The Qt 6.8 peer runs in the Debian 13 system through chroot: it shares
# this machine's System V objects, and its build folder and the test's
# TMPDIR are bind-mounted there at the same paths, so that both builds find
# a channel's key files, and so its System V keys, in the same place.
#
#   scripts/ci-compat.sh [BUILD_ROOT]
#
# BUILD_ROOT (default ${TMPDIR:-/tmp}/tandry-compat) receives one build
# folder per build. Each step prints its time; the exit status is non-zero
# when any step or test fails.
#
# Needs root for apt (the 32-bit Qt comes from Debian's i386 architecture,
# qt6-base-dev:i386, which installs beside the amd64 one), chroot and mounts.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE_DIR
readonly BUILD_ROOT=${1:-${TMPDIR:-/tmp}/tandry-compat}
readonly PACKAGES=(qt6-base-dev qt6-base-dev:i386 qtbase5-dev g++-multilib
  googletest libgtest-dev cmake ninja-build)

readonly DEBIAN13=$BUILD_ROOT/trixie
readonly QT68_BUILD=$BUILD_ROOT/64bit-qt68
# The folder the test's channels and their key files live in, seen by the
# processes of both systems.
readonly SHARED_TMP=$BUILD_ROOT/tmp

# shellcheck source=lib/common.sh
source "$SOURCE_DIR/scripts/lib/common.sh"
# shellcheck source=debian-chroot.sh
source "$SOURCE_DIR/scripts/debian-chroot.sh"

remove_debian13() { chroot_remove "$DEBIAN13"; }
STAGE_CLEANUP=remove_debian13

# A command that runs each cmake call of build_peer, e.g. in another system.
BUILD_WITH=()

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
  "${BUILD_WITH[@]}" cmake -S "$SOURCE_DIR" -B "$BUILD_ROOT/$name" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DTANDRY_BUILD_TOOLS=OFF \
    -DTANDRY_BUILD_EXAMPLES=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@"
  "${BUILD_WITH[@]}" cmake --build "$BUILD_ROOT/$name" -j "$(nproc)" \
    --target "${targets[@]}"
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

make_debian13() {
  mkdir -p "$QT68_BUILD" "$SHARED_TMP"
  chroot_unpack "$(chroot_image trixie "${SUITE_PACKAGES[@]}")" "$DEBIAN13"
  chroot_mount "$DEBIAN13" "$SOURCE_DIR" "$QT68_BUILD" "$SHARED_TMP"
  # shellcheck disable=SC2016 # a dpkg-query field, not a shell variable
  echo "Qt there: $(chroot_run "$DEBIAN13" dpkg-query -W -f '${Version}' libqt6core6t64)"
}

# The peer is started through a script that enters the Debian 13 system;
# chroot keeps the environment (TMPDIR among it) and execs the peer, so the
# test's process is the peer itself.
build_64bit_qt68() {
  local -a BUILD_WITH=(chroot_run "$DEBIAN13")
  build_peer 64bit-qt68 tandry_test_peer --
  cat >"$QT68_BUILD/peer-in-debian13" <<SCRIPT
#!/bin/sh
exec chroot "$DEBIAN13" "$(peer_of 64bit-qt68)" "\$@"
SCRIPT
  chmod 755 "$QT68_BUILD/peer-in-debian13"
}

build_64bit_qt6() {
  local peers
  peers="32bit_qt6=$(peer_of 32bit-qt6);64bit_qt5=$(peer_of 64bit-qt5)"
  peers+=";64bit_qt68=$QT68_BUILD/peer-in-debian13"
  build_peer 64bit-qt6 tandry_compat_cross_build_test tandry_test_peer -- \
    "-DTANDRY_COMPAT_PEERS=$peers"
}

run_cross_tests() {
  (cd "$BUILD_ROOT/64bit-qt6" && TMPDIR=$SHARED_TMP \
    ctest -R '^(Builds/CrossBuildStream|CrossBuildPeers)\.' \
      -j "$(nproc)" --timeout 120 --output-on-failure --no-tests=error)
}

main() {
  step "packages" install_missing "${PACKAGES[@]}"
  step "build 32-bit Qt 6" build_32bit_qt6
  step "build 64-bit Qt 5" build_64bit_qt5
  step "Debian 13 system" make_debian13
  step "build 64-bit Qt 6.8 in Debian 13" build_64bit_qt68
  step "build 64-bit Qt 6 with the cross test" build_64bit_qt6
  step "streams between the builds" run_cross_tests
  total_time "compatibility stage"
}

main
