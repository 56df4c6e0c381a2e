#!/usr/bin/env bash
# Builds Tandry with Qt 6 and runs its test suite, after installing whatever
# of its build and test needs is missing on a Debian 12 or 13 machine
# (through sudo unless run as root).
#
#   ./test.sh            build in ./build and run every test
#   BUILD_DIR=dir ./test.sh
set -euo pipefail
cd "$(dirname "$0")"

# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh

install_missing "${SUITE_PACKAGES[@]}"

build="${BUILD_DIR:-build}"
# shellcheck disable=SC2086 # TANDRY_CMAKE_ARGS is meant to split into words
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTANDRY_WERROR=ON ${TANDRY_CMAKE_ARGS:-}
cmake --build "$build"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs"
