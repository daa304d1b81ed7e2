#!/usr/bin/env bash
# Takes docs/preview.png: the main window and, beside it, the Preview of the default grid, opened
# from the keyboard (Alt+V) on a virtual X screen with a window manager. Needs xvfb, openbox,
# xdotool and imagemagick.
# Usage: bash ui/screenshot_preview.sh [path/to/phpegen]   (default: build/app/phpegen)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/app/phpegen}")
mkdir -p docs
xvfb-run -a -s "-screen 0 1500x720x24" bash -c '
  openbox >/dev/null 2>&1 & sleep 1
  "$0" & app=$!
  sleep 3
  xdotool search --sync --name "Generate pH-pe-files" windowmove --sync 10 30 windowactivate --sync
  xdotool key alt+v
  sleep 3
  import -window root -crop 1265x650+0+0 +repage -resize 85% +dither -colors 64 -strip docs/preview.png
  kill $app' "$program"
echo "wrote docs/preview.png"
