#!/usr/bin/env bash
# The figures the docs state agree with doc/figures.md, which the benchmark and the
# test command write. A doc states a figure as
#   <!-- figure: NAME -->VALUE<!-- /figure -->
# where NAME is the row of doc/figures.md (tools/figure.sh NAME) and VALUE what it
# measured. Each mismatch is named; the status says whether there was any.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
checked=0
while IFS= read -r -d '' doc; do
  [ "$doc" != doc/figures.md ] || continue
  while IFS=$'\t' read -r name stated; do
    checked=$((checked + 1))
    if ! measured=$(tools/figure.sh "$name" 2>&1); then
      echo "$doc: \"$name\": $measured"
      status=1
    elif [ "$measured" != "$stated" ]; then
      echo "$doc: \"$name\" says $stated, doc/figures.md $measured"
      status=1
    fi
  done < <(grep -o '<!-- figure: [^>]* -->[^<]*<!-- /figure -->' "$doc" |
    sed -E 's|<!-- figure: (.*) -->(.*)<!-- /figure -->|\1\t\2|')
done < <(git ls-files -z README.md 'doc/*.md')
echo "figures stated in the docs: $checked, $( [ "$status" -eq 0 ] && echo "all as measured" || echo "not all as measured")"
exit "$status"
