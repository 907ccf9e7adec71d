#!/usr/bin/env bash
# Reads a figure back from the file tools/bench.sh writes: prints what was measured
# in the row of that name, as the table gives it.
#   tools/figure.sh NAME [FILE]      e.g. tools/figure.sh "xterm: bytes a frame, median"
#   tools/figure.sh --list [FILE]    every row's name
# FILE is doc/figures.md unless given. Fails when no row, or more than one, has NAME.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: tools/figure.sh NAME|--list [FILE]" >&2
  exit 2
fi
file=${2:-$(dirname "$0")/../doc/figures.md}
[ -r "$file" ] || {
  echo "figure.sh: cannot read $file" >&2
  exit 2
}
# A table's row: | figure | measured | spread or baseline | target |
awk -F'|' -v name="$1" -v file="$file" '
  function trim(text) { gsub(/^[ \t]+|[ \t]+$/, "", text); return text }
  !/^\|/ || NF < 6 { next }
  { figure = trim($2) }
  figure == "figure" || figure ~ /^-+$/ { next }
  name == "--list" { print figure; next }
  figure == name { found++; measured = trim($3) }
  END {
    if (name == "--list") exit 0
    if (found != 1) {
      printf "figure.sh: %s rows named \"%s\" in %s\n", found ? found : "no", name, file > "/dev/stderr"
      exit 1
    }
    print measured
  }' "$file"
