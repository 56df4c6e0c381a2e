#!/usr/bin/env bash
# An image streamed between the Visual C++ ABI host and the MinGW-built
# command through one channel, first with the host as producer and the
# command as consumer, then the other way round; each copy is checked by
# its SHA-256, computed on this side. The host uses the twelve operations
# alone and so never confirms what it received: `tandry send` sees it leave
# unconfirmed and ends with status 3, after every byte went through.
#
#   stream_test.sh WINE HOST_EXE TANDRY_EXE WORK_DIR
#
# Both ends run under Wine in the environment the caller set up (prefix,
# WINEPATH reaching tandry.dll and its DLLs).
set -euo pipefail

readonly WINE=$1 HOST=$2 TANDRY=$3 WORK=$4
mkdir -p "$WORK"
DIR=$(mktemp -d "$WORK/stream.XXXXXX")
readonly DIR
PRODUCER=""
cleanup() {
  [ -z "$PRODUCER" ] || kill "$PRODUCER" 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT

# A Unix path as Wine names it, on the drive that maps the root folder.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# What a side wrote to its standard error, its wrapped lines joined (CR LF
# from Windows), wherever the wrapping broke a message.
joined() { tr -s '\r\n ' '   ' <"$1"; }

# Not a multiple of any ring or chunk size below, so that both ends meet a
# partial piece and the ring's end at odd places.
readonly IMAGE=$DIR/image.iso
head -c $((3 * 1024 * 1024 + 4097)) /dev/urandom >"$IMAGE"
WANT=$(sha256sum "$IMAGE" | cut -d' ' -f1)
readonly WANT
readonly KEY=msvc-stream-$$-$RANDOM

# Runs the producer in the background and the consumer in front, each
# bounded; the consumer must succeed, the producer end with PRODUCER_STATUS
# and, when that is not 0, say "before it confirmed", and the copy must hash
# as the image does. A side that ends with 0 and says that its peer is gone
# says what is false, and fails the step.
#   transfer NAME COPY PRODUCER_STATUS PRODUCER... -- CONSUMER...
transfer() {
  local name=$1 copy=$2 want_status=$3 producer=() status=0 side
  shift 3
  while [ "$1" != "--" ]; do
    producer+=("$1")
    shift
  done
  shift
  timeout 120 "${producer[@]}" 2>"$DIR/producer.err" &
  PRODUCER=$!
  timeout 120 "$@" 2>"$DIR/consumer.err" || status=$?
  cat "$DIR/consumer.err" >&2
  [ "$status" = 0 ] || { echo "FAIL $name: consumer exit $status"; exit 1; }
  wait "$PRODUCER" || status=$?
  PRODUCER=""
  [ "$status" = "$want_status" ] || {
    cat "$DIR/producer.err" >&2
    echo "FAIL $name: producer exit $status, want $want_status"
    exit 1
  }
  for side in consumer producer; do
    [ "$side" = producer ] && [ "$want_status" != 0 ] && continue
    if joined "$DIR/$side.err" | grep -q "is gone"; then
      echo "FAIL $name: the $side ended with 0 but said:" \
        "$(joined "$DIR/$side.err")"
      exit 1
    fi
  done
  if [ "$want_status" != 0 ]; then
    if ! joined "$DIR/producer.err" | grep -q "before it confirmed"; then
      cat "$DIR/producer.err" >&2
      echo "FAIL $name: the producer did not say that nothing was confirmed"
      exit 1
    fi
    echo "$name: the producer ended with $want_status, as expected of a" \
      "receiver that never confirms: $(joined "$DIR/producer.err")"
  else
    cat "$DIR/producer.err" >&2
  fi
  local got
  got=$(sha256sum "$copy" | cut -d' ' -f1)
  [ "$got" = "$WANT" ] || { echo "FAIL $name: sha256 $got, want $WANT"; exit 1; }
  echo "$name: sha256 $got"
}

transfer "host to command" "$DIR/from-host.iso" 0 \
  "$WINE" "$HOST" send "$KEY-a" "$(wine_path "$IMAGE")" 65536 40000 -- \
  "$WINE" "$TANDRY" recv -q "$KEY-a" "$(wine_path "$DIR/from-host.iso")"

transfer "command to host" "$DIR/from-command.iso" 3 \
  "$WINE" "$TANDRY" send -q --ring 100000 --chunk 30000 "$KEY-b" \
  "$(wine_path "$IMAGE")" -- \
  "$WINE" "$HOST" recv "$KEY-b" "$(wine_path "$DIR/from-command.iso")" 50000
