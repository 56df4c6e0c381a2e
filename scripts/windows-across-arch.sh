#!/usr/bin/env bash
# 32-bit and 64-bit Windows processes on one channel, both ways: the command
# of one zip sends to the command of the other, and the Visual C++ ABI host
# of each zip (tests/msvc) streams to and from the command of the other
# (tests/msvc/stream_test.sh). Every copy is checked by its SHA-256. Last, a
# 32-bit receiver of a 64-bit sender's ring too large for its address space
# must end at once and say why.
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

# What a side wrote to its standard error, its wrapped lines joined (CR LF
# from Windows).
joined() { tr -s '\r\n ' '   ' <"$1"; }

# `tandry send` of one zip to `tandry recv` of the other: both must end
# with 0 (the receiver confirmed every byte), say nothing (-q: a side that
# succeeds and says that its peer is gone says what is false), and the copy
# hash as the image.
#   commands ID NAME FROM_ZIP TO_ZIP
commands() {
  local id=$1 name=$2 from=$3 to=$4 status=0 side
  local key=across-$$-$RANDOM-$id copy=$DIR/$id.iso
  (cd "$DIR" && unset WINEPATH &&
    exec timeout 120 wine "$from/bin/tandry.exe" send -q "$key" \
      "$(wine_path "$IMAGE")" 2>"$DIR/send.err") &
  SENDER=$!
  (cd "$DIR" && unset WINEPATH &&
    exec timeout 120 wine "$to/bin/tandry.exe" recv -q "$key" \
      "$(wine_path "$copy")" 2>"$DIR/recv.err") || status=$?
  cat "$DIR/recv.err" >&2
  [ "$status" = 0 ] || { echo "FAIL $name: recv exit $status"; exit 1; }
  wait "$SENDER" || status=$?
  SENDER=""
  cat "$DIR/send.err" >&2
  [ "$status" = 0 ] || { echo "FAIL $name: send exit $status"; exit 1; }
  for side in send recv; do
    if [ -s "$DIR/$side.err" ]; then
      echo "FAIL $name: $side ended with 0 but said: $(joined "$DIR/$side.err")"
      exit 1
    fi
  done
  local got
  got=$(sha256sum "$copy" | cut -d' ' -f1)
  [ "$got" = "$WANT" ] || { echo "FAIL $name: sha256 $got, want $WANT"; exit 1; }
  echo "$name: sha256 $got"
  rm -f "$copy"
}

# A 64-bit sender's ring larger than a 32-bit process's address space has
# room for: the 32-bit receiver finds the channel but cannot map it, and
# must end at once (bounded here well below its own --timeout) with the
# channel's status, 2, the system's reason and the advice of a smaller
# --ring, not wait as if no channel were there; no copy is left.
ring_too_large_for_32_bit() {
  local name="64-bit sender's 1900 MiB ring, 32-bit receiver"
  local key=across-$$-$RANDOM-bigring copy=$DIR/bigring.iso status=0
  (cd "$DIR" && unset WINEPATH &&
    exec timeout 120 wine "$ZIP64/bin/tandry.exe" send -q --timeout 100 \
      --ring 1900M "$key" "$(wine_path "$IMAGE")" 2>/dev/null) &
  SENDER=$!
  (cd "$DIR" && unset WINEPATH &&
    exec timeout 60 wine "$ZIP32/bin/tandry.exe" recv -q --timeout 100 \
      "$key" "$(wine_path "$copy")" 2>"$DIR/recv.err") || status=$?
  kill "$SENDER" 2>/dev/null || true
  wait "$SENDER" 2>/dev/null || true
  SENDER=""
  local said
  said=$(joined "$DIR/recv.err")
  [ "$status" != 124 ] ||
    { echo "FAIL $name: the receiver still waited after 60 s"; exit 1; }
  [ "$status" = 2 ] ||
    { echo "FAIL $name: recv exit $status, want 2: $said"; exit 1; }
  [[ $said == *"does not fit in this process's memory"* &&
    $said == *"smaller --ring"* ]] ||
    { echo "FAIL $name: the receiver did not say why: $said"; exit 1; }
  [ ! -e "$copy" ] || { echo "FAIL $name: a copy was left"; exit 1; }
  echo "$name: the receiver ended at once with 2, as expected: $said"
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
ring_too_large_for_32_bit
