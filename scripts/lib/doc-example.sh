# shellcheck shell=bash
# The C++ examples of the docs, as the scripts that build them find them.
#
#   extract_example DOC HEADING OUT  writes the first C++ block after the
#                                    line of DOC that starts with HEADING,
#                                    without its fences, to OUT; fails when
#                                    there is none

extract_example() {
  local doc=$1 heading=$2 out=$3
  awk -v heading="$heading" '
    index($0, heading) == 1 { section = 1; next }
    section && /^```cpp$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }
  ' "$doc" >"$out"
  if [ ! -s "$out" ]; then
    echo "$doc has no C++ example under '$heading'" >&2
    return 1
  fi
}
