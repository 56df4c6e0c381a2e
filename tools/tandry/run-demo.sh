#!/usr/bin/env bash
# On a fresh Debian 12 or 13, as root or as a user with sudo: installs what
# the build and the demo need and is missing, builds the library and the
# tandry command, and runs `tandry demo`.
# Arguments are passed on to the demo, e.g. --size 64M.
# The build folder is ./build-demo under the checkout unless BUILD_DIR says
# otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build-demo}

# shellcheck source=../../scripts/lib/common.sh
source "$repo/scripts/lib/common.sh"

packages=(
  cmake
  ninja-build
  g++
  qt6-base-dev
  libssl-dev
  xorriso
)
install_missing "${packages[@]}"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTANDRY_BUILD_TESTS=OFF -DTANDRY_BUILD_EXAMPLES=OFF
cmake --build "$build" --target tandry_cli
exec "$build/tools/tandry/tandry" demo "$@"
