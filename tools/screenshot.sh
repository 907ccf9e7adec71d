#!/usr/bin/env bash
# Makes doc/title.png: the program in a real xterm on a virtual X display.
# Needs Debian's xvfb, xterm, x11-apps (xwd), x11-utils (xwininfo), imagemagick and
# fonts-dejavu-core.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/advert/nightcisterns-ad}
output=${2:-$here/doc/title.png}
wait_seconds=${3:-2}
display=:${SCREENSHOT_DISPLAY:-77}

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display
# The PC's own palette, so the picture shows as it did on the PC.
palette=()
index=0
for rgb in 000000 AA0000 00AA00 AA5500 0000AA AA00AA 00AAAA AAAAAA \
           555555 FF5555 55FF55 FFFF55 5555FF FF55FF 55FFFF FFFFFF; do
  palette+=(-xrm "XTerm*color$index: #$rgb")
  index=$((index + 1))
done
LANG=C.UTF-8 LC_ALL=C.UTF-8 xterm -geometry 80x25+0+0 -fa 'DejaVu Sans Mono' -fs 11 \
  -bg black -fg '#AAAAAA' -b 8 -xrm 'XTerm*borderWidth: 0' "${palette[@]}" -hold -e "$program" &
term=$!
sleep "$wait_seconds"
mkdir -p "$(dirname "$output")"
window=$(xwininfo -root -tree | awk '/"xterm"/ {print $1; exit}')
xwd -silent -id "$window" | convert xwd:- "$output"
kill "$term" 2>/dev/null || true
echo "wrote $output"
