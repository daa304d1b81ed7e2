#!/usr/bin/env bash
# Takes docs/window.png: the phpegen window as it opens, on a virtual X screen.
# Needs xvfb, xauth and imagemagick; with openbox installed the shot includes the window frame.
# Usage: bash ui/screenshot.sh [path/to/phpegen]   (default: build/app/phpegen)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/app/phpegen}")
mkdir -p docs
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & sleep 1; fi
  "$0" & app=$!
  sleep 3
  if command -v openbox >/dev/null; then
    import -frame -window "Generate pH-pe-files for PHREEQC " docs/window.png
  else
    import -window "Generate pH-pe-files for PHREEQC " docs/window.png
  fi
  kill $app' "$program"
echo "wrote docs/window.png"
