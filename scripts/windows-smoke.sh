#!/usr/bin/env bash
# Tries the Windows installer under wine on a virtual X display (Xvfb):
#
#   bash scripts/windows-smoke.sh [INSTALLER] [LINUX_PHPEGEN]
#
# It installs phpegen silently (/S) into a wine prefix of its own, starts the installed program,
# waits for the window Eingabe1 and takes a screenshot; then it generates examples/fe-template.pqi
# from the window (Ctrl+O and Ctrl+S name the template and the output in the file dialogs, Run
# writes it, all typed with xdotool) and compares the output byte for byte with what the Linux
# program (LINUX_PHPEGEN, default build/app/phpegen) writes for the window's default ranges; at
# last the uninstaller runs. The screenshots go to build/windows/smoke-*.png.
# INSTALLER defaults to the newest build/windows/phpegen-*-setup.exe.
# Needs wine, xvfb, xdotool and imagemagick (import). There is no window manager on the display:
# keys go to the window xdotool gives the focus (windowfocus; windowactivate needs a manager).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/windows
mkdir -p "$out"
installer=${1:-$(ls -t "$out"/phpegen-*-setup.exe 2>/dev/null | head -1)}
linux_phpegen=${2:-$root/build/app/phpegen}
if [ -z "$installer" ] || [ ! -f "$installer" ]; then
  echo "windows-smoke.sh: no installer; make one with scripts/windows-package.sh" >&2
  exit 2
fi
for tool in wine Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "windows-smoke.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/phpegen-smoke.XXXXXX")
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=:$((90 + RANDOM % 100))
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=:$((90 + RANDOM % 100)); done
export DISPLAY=$display
xvfb_pid=
program_pid=
finish() {
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
sleep 2
shot() { import -window root "$out/smoke-$1.png"; echo "screenshot: $out/smoke-$1.png"; }
step_start=$SECONDS
took() { echo "  ($((SECONDS - step_start)) s)"; step_start=$SECONDS; }

echo "== a wine prefix of its own"
wineboot -i >/dev/null 2>&1 || true
took

echo "== installing $(basename "$installer") silently"
wine "$installer" /S
installed=$WINEPREFIX/drive_c/Program\ Files/phpegen
exe=$installed/bin/phpegen.exe
[ -f "$exe" ] || { echo "FAIL: $exe is not there after installing" >&2; exit 1; }
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/phpegen.lnk
[ -f "$menu" ] || { echo "FAIL: no Start-menu entry $menu" >&2; exit 1; }
echo "installed: $(du -sh "$installed" | cut -f1) in C:\\Program Files\\phpegen, Start-menu entry there"
took

echo "== starting phpegen.exe"
wine "C:\\Program Files\\phpegen\\bin\\phpegen.exe" >"$work/program.log" 2>&1 &
program_pid=$!
title="Generate pH-pe-files for PHREEQC"
window=
for _ in $(seq 1 120); do
  window=$(xdotool search --name "^$title" 2>/dev/null | head -1) && [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 1
done
if [ -z "$window" ]; then
  shot no-window
  echo "FAIL: no window '$title' within 120 s; its output:" >&2
  cat "$work/program.log" >&2
  exit 1
fi
sleep 3
shot window
took

echo "== generating examples/fe-template.pqi from the window"
cp "$root/examples/fe-template.pqi" "$work/fe-template.pqi"
winpath() { echo "Z:$1" | tr / '\\'; }
# Types a file's name into the file dialog that key opens, and accepts it.
choose_file() {
  local before dialog=
  before=$(xdotool search --onlyvisible --name . 2>/dev/null | sort)
  xdotool windowfocus --sync "$window" key --clearmodifiers "$1"
  # The file dialog is a window of its own; without a window manager it gets the focus only when
  # given it.
  for _ in $(seq 1 30); do
    dialog=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name . 2>/dev/null | sort) |
      head -1)
    [ -n "$dialog" ] && break
    sleep 1
  done
  [ -n "$dialog" ] && xdotool windowfocus --sync "$dialog"
  sleep 2
  # The save dialog offers a name of its own: the typed name replaces it.
  xdotool key End shift+Home BackSpace
  xdotool type --delay 20 "$(winpath "$2")"
  sleep 1
  xdotool key Return
  sleep 2
}
choose_file ctrl+o "$work/fe-template.pqi"
choose_file ctrl+s "$work/fe-grid.pqi"
shot fields
# Run follows the six range fields in the form's order; the first of them has the focus.
xdotool windowfocus --sync "$window"
for _ in 1 2 3 4 5 6; do xdotool key Tab; done
xdotool key space
for _ in $(seq 1 60); do [ -s "$work/fe-grid.pqi" ] && break; sleep 1; done
sleep 2
shot generated
[ -s "$work/fe-grid.pqi" ] || { echo "FAIL: the window wrote no output" >&2; exit 1; }
took

if [ -x "$linux_phpegen" ]; then
  # The window's default ranges: pH 2 to 12 step 1, pe -4 to 16 step 1.
  "$linux_phpegen" --template "$work/fe-template.pqi" --output "$work/linux.pqi" \
    --ph-min 2 --ph-max 12 --ph-delta 1 --pe-min -4 --pe-max 16 --pe-delta 1 >/dev/null
  if cmp "$work/linux.pqi" "$work/fe-grid.pqi"; then
    echo "same bytes as on Linux: $(wc -c <"$work/fe-grid.pqi") bytes, cksum $(cksum <"$work/fe-grid.pqi")"
  else
    echo "FAIL: the window's output differs from the Linux program's" >&2
    exit 1
  fi
else
  echo "no Linux phpegen at $linux_phpegen: the output is not compared"
fi

echo "== closing the window, uninstalling"
# The window's message that the output is written has the focus: OK closes it.
xdotool key Return
sleep 1
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q || true
for _ in $(seq 1 20); do kill -0 "$program_pid" 2>/dev/null || break; sleep 1; done
program_pid=
wine "C:\\Program Files\\phpegen\\uninstall.exe" /S
for _ in $(seq 1 30); do [ -e "$exe" ] || break; sleep 1; done
[ ! -e "$exe" ] && [ ! -e "$menu" ] || { echo "FAIL: the uninstaller left the program" >&2; exit 1; }
echo "uninstalled"
took
echo "OK"
