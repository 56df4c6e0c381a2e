# shellcheck shell=bash
# The examples of the docs, as the scripts that build them find them.
#
#   extract_example DOC HEADING OUT [LANGUAGE]
#       writes the first LANGUAGE block (cpp unless given: c, python, ...)
#       after the line of DOC that starts with HEADING, without its fences,
#       to OUT; fails when there is none

extract_example() {
  local doc=$1 heading=$2 out=$3 language=${4:-cpp}
  awk -v heading="$heading" -v fence="\`\`\`$language" '
    index($0, heading) == 1 { section = 1; next }
    section && $0 == fence { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }
  ' "$doc" >"$out"
  if [ ! -s "$out" ]; then
    echo "$doc has no $language example under '$heading'" >&2
    return 1
  fi
}
