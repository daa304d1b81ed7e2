#!/usr/bin/env bash
# The command line built without Qt (PHPEGEN_BUILD_GUI=OFF): it links no Qt library, runs PHREEQC,
# joins and writes a diagram's table and boundaries byte for byte as the program with the window
# does, and refuses --plot with the reason.
#   PHPEGEN_NOQT  the program built without Qt
#   PHPEGEN       the program built with the window, to compare with
#   EXAMPLES      the examples folder
set -euo pipefail
# shellcheck source=tests/phreeqc_env.sh
source "$(dirname "$0")/phreeqc_env.sh"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

if ldd "$PHPEGEN_NOQT" | grep -i 'libQt'; then
  fail "$PHPEGEN_NOQT links Qt"
fi
if ! have_phreeqc; then
  cannot_test "no PHREEQC to run"
  exit $?
fi
export PHREEQC=$real_phreeqc PHREEQC_DATABASE=$real_database

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The same jobs with both programs, each in a folder of its own.
for build in noqt window; do
  program=$PHPEGEN_NOQT
  [ "$build" = window ] && program=$PHPEGEN
  mkdir "$work/$build"
  (
    cd "$work/$build"
    "$program" --template "$EXAMPLES/iron.pqi" --output iron.pqo --ph-min 2 --ph-max 12 \
      --ph-delta 0.5 --pe-min -10 --pe-max 15 --pe-delta 0.5 --run-phreeqc > run.out
    "$program" --join iron.run > join.out
    "$program" --diagram iron.sel --table table.csv --boundaries boundaries.csv > diagram.out
  ) || fail "the jobs of the $build build"
done
for file in iron.pqo iron.sel table.csv boundaries.csv run.out join.out diagram.out; do
  cmp "$work/noqt/$file" "$work/window/$file" || fail "$file differs between the builds"
done

# --plot: refused before anything is written, with the reason.
cd "$work/noqt"
if "$PHPEGEN_NOQT" --diagram iron.sel --plot fe.png 2> plot.err; then
  fail "--plot ran without the window"
fi
grep -q -- '--plot needs the window build' plot.err || fail "--plot's reason: $(cat plot.err)"
[ ! -e fe.png ] || fail "--plot wrote fe.png"
echo "qt_free_test: passed"
