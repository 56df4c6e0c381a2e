#!/usr/bin/env bash
# Builds README.md's complete host ("A complete host") with the MinGW-w64
# cross compiler against an unpacked Windows package and runs it under
# Wine: a sending and a receiving process pass an image through a channel,
# and the receiver's copy takes the place of a file that was already there,
# renamed over it in the confirm hook while the part is still open.
#
#   scripts/check-readme-example-windows.sh PACKAGE_ROOT WORK_DIR [TRIPLET]
#
# PACKAGE_ROOT is the unpacked zip of scripts/package-windows.sh, and
# TRIPLET the MinGW-w64 compiler of its architecture (i686-w64-mingw32
# unless given, or x86_64-w64-mingw32). Runs in
# the Wine prefix the caller set up, with WINEPATH reaching the package's
# bin/.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
readonly source_dir
# shellcheck source=lib/doc-example.sh
source "$source_dir/scripts/lib/doc-example.sh"
readonly package=${1:?usage: $0 PACKAGE_ROOT WORK_DIR [TRIPLET]} work=${2:?}
readonly triplet=${3:-i686-w64-mingw32}
mkdir -p "$work"
dir=$(mktemp -d "$work/readme.XXXXXX")
readonly dir
receiver=""
cleanup() {
  [ -z "$receiver" ] || kill "$receiver" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# A Unix path as Wine names it, on the drive that maps the root folder.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

extract_example "$source_dir/README.md" "## A complete host" "$dir/lhost.cpp"
"$triplet-g++-posix" -std=c++17 -O2 -Wall -Wextra -Werror \
  "$dir/lhost.cpp" -o "$dir/lhost.exe" -I"$package/include" \
  -L"$package/lib" -ltandry
echo "README's host compiles and links for Windows against $package"

head -c $((3 * 1024 * 1024 + 321)) /dev/urandom >"$dir/image"
echo "the copy a user already had" >"$dir/copy"
readonly key=readme_windows_$$_$RANDOM
timeout 120 wine "$dir/lhost.exe" recv "$key" "$(wine_path "$dir/copy")" \
  2>"$dir/recv.err" &
receiver=$!
status=0
timeout 120 wine "$dir/lhost.exe" send "$key" "$(wine_path "$dir/image")" \
  2>"$dir/send.err" || status=$?
wait "$receiver" || status=$?
receiver=""
if [ "$status" != 0 ]; then
  tr '\r' '\n' <"$dir/send.err" | tail -n 2
  tr '\r' '\n' <"$dir/recv.err" | tail -n 2
  echo "FAIL: the example's transfer ended with $status" >&2
  exit 1
fi
cmp "$dir/image" "$dir/copy"
[ ! -e "$dir/copy.part" ] || { echo "FAIL: the part is left" >&2; exit 1; }
echo "README's host replaces a file with the copy under Wine"
