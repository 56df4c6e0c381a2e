#!/bin/sh
# On a fresh Debian 12 or 13, as root or as a user with sudo: installs what
# the build and the demo need and is missing, builds the library and the
# tandry command, and runs `tandry demo`.
# Arguments are passed on to the demo, e.g. --size 64M.
# The build folder is ./build-demo under the checkout unless BUILD_DIR says
# otherwise.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build-demo}

packages="cmake ninja-build g++ qt6-base-dev libssl-dev xorriso"
missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update
  # shellcheck disable=SC2086 # the list is meant to split into words
  $sudo apt-get install -y $missing
fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTANDRY_BUILD_TESTS=OFF -DTANDRY_BUILD_EXAMPLES=OFF
cmake --build "$build" --target tandry_cli
exec "$build/tools/tandry/tandry" demo "$@"
