#!/usr/bin/env bash
# Builds the C++ example of README.md ("A producer and a consumer") as it
# stands, against an installed Tandry, and runs it: a producer and a
# consumer process pass a file through a channel, and the copy must match.
#
#   scripts/check-readme-example.sh PREFIX
#
# PREFIX is where `cmake --install` put Tandry. Needs g++ and pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(cd "${1:?usage: $0 PREFIX}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first C++ block after the section's heading, without its fences.
awk '
  /^## A producer and a consumer/ { section = 1; next }
  section && /^```cpp$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }
' README.md >"$work/host.cpp"
if [ ! -s "$work/host.cpp" ]; then
  echo "README.md has no C++ example under 'A producer and a consumer'" >&2
  exit 1
fi

pc=$(find "$prefix" -name tandry.pc -path '*pkgconfig*' | head -n 1)
if [ -z "$pc" ]; then
  echo "no tandry.pc under $prefix: install Tandry there first" >&2
  exit 1
fi
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir tandry)
# shellcheck disable=SC2046 # the flags are meant to split into words
g++ -std=c++17 -Wall -Wextra -Werror "$work/host.cpp" -o "$work/host" \
  $(pkg-config --cflags --libs tandry) -Wl,-rpath,"$libdir"
echo "the README's example compiles and links against $prefix"

# A private temporary folder: the channel's key files live there.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
key="readme_example_$$"
head -c $((5 * 1024 * 1024 + 123)) /dev/urandom >"$work/image"
timeout 60 "$work/host" consume "$key" "$work/copy" &
consumer=$!
timeout 60 "$work/host" produce "$key" "$work/image"
wait "$consumer"
cmp "$work/image" "$work/copy"
echo "the README's example moves a file from one process to another"
