#!/usr/bin/env bash
# Takes docs/diagram-window.png: the main window and, beside it, the Diagram window of a selected
# output file, opened from the keyboard (Alt+D, the file's name, Enter) on a virtual X screen with
# a window manager. Needs xvfb, openbox, xdotool and imagemagick.
# Usage: bash ui/screenshot_diagram.sh RESULTS.sel [path/to/phpegen]   (default: build/app/phpegen)
set -euo pipefail
cd "$(dirname "$0")/.."
results=$(realpath "$1")
program=$(realpath "${2:-build/app/phpegen}")
mkdir -p docs
xvfb-run -a -s "-screen 0 1760x860x24" bash -c '
  openbox >/dev/null 2>&1 & sleep 1
  "$0" & app=$!
  sleep 3
  xdotool search --sync --name "Generate pH-pe-files" windowmove --sync 20 40 windowactivate --sync
  xdotool key alt+d
  sleep 2
  xdotool type --delay 20 "$1"
  xdotool key Return
  sleep 4
  import -window root -crop 1710x810+0+0 +repage -resize 70% +dither -colors 64 -strip docs/diagram-window.png
  kill $app' "$program" "$results"
echo "wrote docs/diagram-window.png"
