#!/usr/bin/env bash
# 32-bit and 64-bit Windows processes on one channel, both ways: the command
# of one zip sends to the command of the other, and the Visual C++ ABI host
# of each zip (tests/msvc) streams to and from the command of the other
# (tests/msvc/stream_test.sh). Every copy is checked by its SHA-256.
#
#   scripts/windows-across-arch.sh ZIP32_ROOT HOST32_EXE ZIP64_ROOT HOST64_EXE \
#     WORK_DIR
#
# ZIP32_ROOT and ZIP64_ROOT are unpacked zips (scripts/package-windows.sh);
# HOST32_EXE and HOST64_EXE the hosts built from them. Every program runs
# under Wine in the caller's prefix, which must be a 64-bit one so that it
# runs both architectures under one wineserver. A command loads its DLLs
# from its own bin/, which Windows searches first; a host finds its zip's
# through WINEPATH, which names no folder of the other architecture.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE_DIR
readonly ZIP32=$1 HOST32=$2 ZIP64=$3 HOST64=$4 WORK=$5
mkdir -p "$WORK"
DIR=$(mktemp -d "$WORK/across.XXXXXX")
readonly DIR
SENDER=""
cleanup() {
  [ -z "$SENDER" ] || kill "$SENDER" 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT

# A Unix path as Wine names it, on the drive that maps the root folder.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# Larger than the command's default ring several times over and not a
# multiple of any ring or chunk size, so that the ring wraps at odd places.
readonly IMAGE=$DIR/image.iso
head -c $((5 * 1024 * 1024 + 4097)) /dev/urandom >"$IMAGE"
WANT=$(sha256sum "$IMAGE" | cut -d' ' -f1)
readonly WANT

# `tandry send` of one zip to `tandry recv` of the other: both must end
# with 0 (the receiver confirmed every byte) and the copy hash as the image.
#   commands ID NAME FROM_ZIP TO_ZIP
commands() {
  local id=$1 name=$2 from=$3 to=$4 status=0
  local key=across-$$-$RANDOM-$id copy=$DIR/$id.iso
  (cd "$DIR" && unset WINEPATH &&
    exec timeout 120 wine "$from/bin/tandry.exe" send -q "$key" \
      "$(wine_path "$IMAGE")") &
  SENDER=$!
  (cd "$DIR" && unset WINEPATH &&
    exec timeout 120 wine "$to/bin/tandry.exe" recv -q "$key" \
      "$(wine_path "$copy")") || status=$?
  [ "$status" = 0 ] || { echo "FAIL $name: recv exit $status"; exit 1; }
  wait "$SENDER" || status=$?
  SENDER=""
  [ "$status" = 0 ] || { echo "FAIL $name: send exit $status"; exit 1; }
  local got
  got=$(sha256sum "$copy" | cut -d' ' -f1)
  [ "$got" = "$WANT" ] || { echo "FAIL $name: sha256 $got, want $WANT"; exit 1; }
  echo "$name: sha256 $got"
  rm -f "$copy"
}

# The host of one zip with the command of the other, both ways.
#   host_with_command ID NAME HOST_EXE HOST_ZIP COMMAND_ZIP
host_with_command() {
  local id=$1 name=$2 host=$3 host_zip=$4 command_zip=$5
  echo "$name:"
  (cd "$DIR" && WINEPATH=$(wine_path "$host_zip/bin") &&
    export WINEPATH &&
    bash "$SOURCE_DIR/tests/msvc/stream_test.sh" wine "$host" \
      "$command_zip/bin/tandry.exe" "$DIR/$id")
}

commands cmd32-cmd64 "32-bit command to 64-bit command" "$ZIP32" "$ZIP64"
commands cmd64-cmd32 "64-bit command to 32-bit command" "$ZIP64" "$ZIP32"
host_with_command host64-cmd32 "64-bit host, 32-bit command" \
  "$HOST64" "$ZIP64" "$ZIP32"
host_with_command host32-cmd64 "32-bit host, 64-bit command" \
  "$HOST32" "$ZIP32" "$ZIP64"
