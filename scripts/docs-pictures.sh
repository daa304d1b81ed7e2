#!/usr/bin/env bash
# Makes every picture in docs/ from the templates in examples/, with the real PHREEQC:
#   docs/fe-minerals.png      iron with its mineral fields: the README's quick start, as written there
#   docs/fe-predominance.png  iron, predominant species only (--minerals none)
#   docs/fe-solubility.png    iron with hematite, goethite and the solubility lines
#   docs/mn-minerals.png      manganese with its mineral fields
#   docs/cu-predominance.png  copper, predominant species
#   docs/fe-90C-eh.png        iron at 90 C with its minerals, Eh up
#   docs/window.png, docs/preview.png, docs/diagram-window.png
#                             the windows, taken on a virtual X screen by ui/screenshot*.sh
#                             (needs xvfb, xauth, imagemagick, openbox and xdotool; without them
#                             these three are left as they are, and the script says so)
# PHREEQC is $PHREEQC, else phreeqc on the PATH, else the checkout's .local/phreeqc/phreeqc
# (bash scripts/phreeqc.sh builds it there); its database is $PHREEQC_DATABASE, else the
# database/phreeqc.dat beside that PHREEQC, else .local/phreeqc/database/phreeqc.dat. phpegen is build/app/phpegen (build it first:
# bash scripts/run.sh, or cmake --build build --target phpegen).
# Usage: bash scripts/docs-pictures.sh [path/to/phpegen]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
phpegen=$(realpath "${1:-build/app/phpegen}")
[ -x "$phpegen" ] || { echo "No phpegen at $phpegen: build it first (cmake --build build --target phpegen)." >&2; exit 1; }

if [ -z "${PHREEQC:-}" ]; then
  if command -v phreeqc >/dev/null; then PHREEQC=$(command -v phreeqc)
  elif [ -x .local/phreeqc/phreeqc ]; then PHREEQC=$root/.local/phreeqc/phreeqc
  else
    echo "No PHREEQC: set PHREEQC, put phreeqc on the PATH, or build it with bash scripts/phreeqc.sh." >&2
    exit 1
  fi
fi
if [ -z "${PHREEQC_DATABASE:-}" ]; then
  beside=$(dirname "$PHREEQC")
  if [ -f "$beside/database/phreeqc.dat" ]; then
    PHREEQC_DATABASE=$beside/database/phreeqc.dat
  elif [ -f .local/phreeqc/database/phreeqc.dat ]; then
    PHREEQC_DATABASE=$root/.local/phreeqc/database/phreeqc.dat
  else
    echo "No database: set PHREEQC_DATABASE to PHREEQC's phreeqc.dat." >&2
    exit 1
  fi
fi
export PHREEQC PHREEQC_DATABASE
echo "PHREEQC: $PHREEQC"
echo "Database: $PHREEQC_DATABASE"

base=$(mktemp -d)
trap 'rm -rf -- "$base"' EXIT
work=$base/quick-start # the Diagram window's title names this folder
mkdir "$work"
mkdir -p docs

# The quick start of README.md, word for word but for the program's path and the folder.
grid=(--band water --ph-min 0 --ph-max 14 --ph-delta 0.1 --pe-min -16 --pe-max 22 --pe-delta 0.2)
(
  cd "$work"
  cp "$root"/examples/*.pqi .
  "$phpegen" --template iron.pqi --output fe.pqi "${grid[@]}" --run-phreeqc
  "$phpegen" --diagram fe.sel --plot fe.png
  "$phpegen" --diagram fe.sel --minerals none --plot fe-species.png
  "$phpegen" --diagram fe.sel --minerals Hematite,Goethite --solubility -8,-6,-4,-2 --plot fe-solubility.png
  "$phpegen" --template manganese.pqi --output mn.pqi "${grid[@]}" --run-phreeqc
  "$phpegen" --diagram mn.sel --plot mn.png
  "$phpegen" --template copper.pqi --output cu.pqi "${grid[@]}" --run-phreeqc
  "$phpegen" --diagram cu.sel --plot cu.png
  # Water at 90 C has pH 6.2 at neutrality: the grid stops at pH 12, where PHREEQC still converges.
  "$phpegen" --template iron-90C.pqi --output fe-90C.pqi --band water --ph-min 0 --ph-max 12 \
    --ph-delta 0.1 --pe-min -16 --pe-max 22 --pe-delta 0.2 --run-phreeqc
  "$phpegen" --diagram fe-90C.sel --minerals all --eh --plot fe-90C.png
)
cp "$work/fe.png" docs/fe-minerals.png
cp "$work/fe-species.png" docs/fe-predominance.png
cp "$work/fe-solubility.png" docs/fe-solubility.png
cp "$work/mn.png" docs/mn-minerals.png
cp "$work/cu.png" docs/cu-predominance.png
cp "$work/fe-90C.png" docs/fe-90C-eh.png
echo "wrote docs/fe-predominance.png, fe-minerals.png, fe-solubility.png, mn-minerals.png, cu-predominance.png, fe-90C-eh.png"

missing=()
for tool in xvfb-run xauth import openbox xdotool; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Not taken again: docs/window.png, preview.png, diagram-window.png (missing: ${missing[*]};" \
    "bash scripts/deps.sh xvfb xauth imagemagick openbox xdotool installs them)." >&2
  exit 0
fi
bash ui/screenshot.sh "$phpegen"
bash ui/screenshot_preview.sh "$phpegen"
bash ui/screenshot_diagram.sh "$work/fe.sel" "$phpegen"
