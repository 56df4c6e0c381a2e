#!/usr/bin/env bash
# Builds the C++, C and Python examples of the docs as they stand, against
# an installed Tandry, and runs each: a sending and a receiving process pass
# a file through a channel, and the copy must match.
#   - README.md, "A complete host": the host layer (lhost send|recv KEY FILE)
#   - docs/operations.md, "A producer and a consumer": the twelve operations
#     (host produce|consume KEY FILE)
#   - README.md, "From C and from Python": the layer in C (chost send|recv
#     KEY FILE), and the Python module's receiver (pyhost.py) of chost's
#     stream
#
#   scripts/check-readme-example.sh PREFIX
#
# PREFIX is where `cmake --install` put Tandry. Needs g++, gcc, python3 and
# pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/doc-example.sh
source scripts/lib/doc-example.sh
prefix=$(cd "${1:?usage: $0 PREFIX}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pc=$(find "$prefix" -name tandry.pc -path '*pkgconfig*' | head -n 1)
if [ -z "$pc" ]; then
  echo "no tandry.pc under $prefix: install Tandry there first" >&2
  exit 1
fi
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir tandry)

# A private temporary folder: the channels' key files live there.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
head -c $((5 * 1024 * 1024 + 123)) /dev/urandom >"$work/image"

# check DOC HEADING NAME SEND RECV [c]: builds the first C++ block (or C
# block) after the heading that starts with HEADING as NAME, and passes the
# image from `NAME SEND` to `NAME RECV`.
check() {
  local doc=$1 heading=$2 name=$3 send=$4 recv=$5 language=${6:-cpp}
  extract_example "$doc" "$heading" "$work/$name.$language" "$language"
  local compile=(g++ -std=c++17)
  [ "$language" = c ] && compile=(gcc -std=c99 -pedantic)
  # shellcheck disable=SC2046 # the flags are meant to split into words
  "${compile[@]}" -Wall -Wextra -Werror "$work/$name.$language" \
    -o "$work/$name" $(pkg-config --cflags --libs tandry) \
    -Wl,-rpath,"$libdir"
  echo "the $language example of $doc compiles and links against $prefix"

  local key="${name}_example_$$" consumer
  rm -f "$work/copy"
  timeout 60 "$work/$name" "$recv" "$key" "$work/copy" &
  consumer=$!
  timeout 60 "$work/$name" "$send" "$key" "$work/image"
  wait "$consumer"
  cmp "$work/image" "$work/copy"
  echo "the example of $doc moves a file from one process to another"
}

check README.md "## A complete host" lhost send recv
check docs/operations.md "## A producer and a consumer" host produce consume
check README.md "## From C and from Python" chost send recv c

# The Python example, from the installed module, receives what the C
# example sends.
python=$(find "$prefix" -type d -name tandry -path '*python3*' | head -n 1)
if [ -z "$python" ]; then
  echo "no Python module under $prefix" >&2
  exit 1
fi
extract_example README.md "## From C and from Python" "$work/pyhost.py" python
key="pyhost_example_$$"
rm -f "$work/copy"
PYTHONPATH=$(dirname "$python") LD_LIBRARY_PATH="$libdir" \
  timeout 60 python3 "$work/pyhost.py" recv "$key" "$work/copy" &
consumer=$!
timeout 60 "$work/chost" send "$key" "$work/image"
wait "$consumer"
cmp "$work/image" "$work/copy"
echo "the Python example of README.md receives from the C one"
