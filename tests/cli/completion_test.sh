#!/usr/bin/env bash
# The bash completion against the command itself: for every command, the
# options it offers are exactly those that the command's --help lists, and
# the commands, --wait-mode's values and the FILE argument complete.
#
#   completion_test.sh TANDRY COMPLETION_SCRIPT
set -uo pipefail
tandry=$1
# shellcheck source=/dev/null
source "$2"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# What completing the words "$@" (the last one being typed) offers, sorted,
# one a line.
complete_words() {
  COMP_WORDS=("$tandry" "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _tandry
  [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@" | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "tandry $*<TAB>: got '$got', want '$want'"
}

expect "--help --version demo list recv send " ""
expect "recv " "re"
expect "library poll " recv --wait-mode ""
expect "" send --ring ""

for command in send recv list demo; do
  offered=$(complete_words "$command" - | grep -- '^-' | tr '\n' ' ')
  listed=$("$tandry" "$command" --help |
    grep -oE '^  (-[a-zA-Z], )?--[a-z0-9-]+' |
    sed -E 's/^ +//; s/, / /' | tr ' ' '\n' | sort -u | tr '\n' ' ')
  [ "$offered" = "$listed" ] ||
    fail "$command: completion offers '$offered', --help lists '$listed'"
done

# FILE after the KEY, past an option and its value.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/image.iso"
got=$(complete_words send --ring 1M mykey "$folder/ima")
[ "$got" = "$folder/image.iso" ] || fail "send FILE: got '$got'"
got=$(complete_words recv --expect-sha256 "@$folder/im")
[ "$got" = "@$folder/image.iso" ] || fail "--expect-sha256 @FILE: got '$got'"

# recv's KEY from the live channels: a sender that waits on a key of
# letters, unique to the run, is offered.
key="completiontest$(echo "$$" | tr 0-9 a-j)"
export TMPDIR=$folder
# Its standard input a FIFO held open here: no process is left behind
# holding this script's output.
mkfifo "$folder/input"
"$tandry" send -q "$key" - <"$folder/input" 2>/dev/null &
sender=$!
exec 3>"$folder/input"
for _ in $(seq 100); do
  "$tandry" list --json | grep -q "\"key\":\"$key\"" && break
  sleep 0.05
done
got=$(complete_words recv "${key:0:12}")
[ "$got" = "$key" ] || fail "recv KEY: got '$got', want '$key'"
kill "$sender"
wait "$sender"
exec 3>&-

# list --remove's KEY from the leftovers, which recv does not offer: a
# sender killed where it stands leaves its channel behind.
leftover="${key}left"
"$tandry" send -q "$leftover" /dev/zero 2>/dev/null &
sender=$!
for _ in $(seq 100); do
  "$tandry" list --json | grep -q "\"key\":\"$leftover\"" && break
  sleep 0.05
done
kill -9 "$sender"
wait "$sender" 2>/dev/null
got=$(complete_words list --remove "${leftover:0:12}")
[ "$got" = "$leftover" ] || fail "list --remove KEY: got '$got', want '$leftover'"
got=$(complete_words recv "${leftover:0:12}")
[ -z "$got" ] || fail "recv KEY offers the leftover: got '$got'"
"$tandry" list --remove "$leftover" >/dev/null ||
  fail "the leftover $leftover was not removed"

[ "$failures" -eq 0 ] && echo "completion: all checks passed"
exit $((failures > 0))
