#!/usr/bin/env bash
# The command line on Windows, checked on Linux: cross-builds phpegen without Qt and the tests of
# the rooms without Qt with MinGW-w64, runs the tests under wine, then runs phpegen.exe under wine
# on the shipped templates and compares what it writes with the Linux program's output: the
# generated inputs byte for byte; the results joined by --run-phreeqc with a Windows PHREEQC; the
# diagram's table and boundaries.
#
#   bash scripts/windows_test.sh [phreeqc]
#
# With "phreeqc", only builds the Windows PHREEQC (or finds it built). Called by scripts/test.sh
# after the Linux build, whose program it compares with (build/app/phpegen, or PHPEGEN_LINUX).
# Needs the Debian packages g++-mingw-w64-x86-64-posix, wine, wine64 and googletest (scripts/deps.sh
# --test installs them). The wine prefix and the Windows PHREEQC are kept in a cache folder,
# PHPEGEN_WINDOWS_CACHE, else ~/.cache/phpegen-win, and reused by later runs; PHREEQC is built
# there from its source at hand (PHREEQC_SOURCE, else ../shared/phreeqc/phreeqc3-src.tar.gz beside
# the checkout). Nothing is downloaded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
cache=${PHPEGEN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/phpegen-win}
build=${PHPEGEN_WINDOWS_BUILD:-$root/build-win}
toolchain=$root/cmake/mingw-w64.cmake
mkdir -p "$cache"

fail() {
  echo "scripts/windows_test.sh: $*" >&2
  exit 1
}
step() {
  echo "-- $* ($(( SECONDS - started )) s)"
}
started=$SECONDS

for tool in x86_64-w64-mingw32-g++-posix wine cmake ninja; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: install the packages with bash scripts/deps.sh --test"
done

# Wine: a prefix of our own in the cache, quiet, its server kept running between the programs
# (it ends by itself half a minute after the last one).
export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "making the wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || fail "wine cannot make its prefix in $WINEPREFIX"
fi
# Wine's own background programs (winedevice.exe and others) start with the first program and
# keep the output it was given: started here without ours, so that ctest and the pipes below see
# their programs end. Called before each part that runs wine.
wine_up() {
  wineserver -p 60 2>/dev/null || true # already running for this prefix: kept as it is
  wine cmd /c exit </dev/null >/dev/null 2>&1 || fail "wine cannot run a program in $WINEPREFIX"
}
wine_up

# PHREEQC for Windows, built once from its source with the same toolchain and kept in the cache
# under the checksum of its source and the toolchain file.
windows_phreeqc() {
  local source=${PHREEQC_SOURCE:-$root/../shared/phreeqc/phreeqc3-src.tar.gz}
  [ -f "$source" ] || fail "no PHREEQC source at $source (set PHREEQC_SOURCE)"
  local key
  key=$(cat "$source" "$toolchain" | cksum | cut -d' ' -f1)
  phreeqc_dir=$cache/phreeqc-$key
  if [ -f "$phreeqc_dir/phreeqc.exe" ]; then
    step "Windows PHREEQC from the cache: $phreeqc_dir"
    return
  fi
  step "building PHREEQC for Windows from $source into $phreeqc_dir"
  local work
  work=$(mktemp -d "$cache/phreeqc-build.XXXXXX")
  tar -xzf "$source" -C "$work"
  local tree
  tree=$(find "$work" -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | head -n1)
  [ -n "$tree" ] || fail "$source holds no CMake tree of PHREEQC"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  { cmake -S "$tree" -B "$work/build" -G Ninja --toolchain "$toolchain" "${launcher[@]}" \
      -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$work/build" --target phreeqc -j "$jobs"; } >"$work/build.log" 2>&1 || {
    tail -n 30 "$work/build.log" >&2
    fail "the Windows build of PHREEQC failed (its log: $work/build.log)"
  }
  mkdir -p "$work/out"
  wine_up
  cp "$work/build/phreeqc.exe" "$work/out/"
  cp -r "$tree/database" "$work/out/database"
  # Checked on one solution before it is kept.
  printf 'SOLUTION 1\nEND\n' >"$work/out/check.pqi"
  (cd "$work/out" && wine phreeqc.exe check.pqi check.out database/phreeqc.dat) >/dev/null 2>&1 ||
    fail "the Windows PHREEQC built in $work does not run under wine"
  rm -f "$work/out/check.pqi" "$work/out/check.out" "$work/out/phreeqc.log"
  rm -rf "$phreeqc_dir"
  mv "$work/out" "$phreeqc_dir"
  rm -rf "$work"
}
windows_phreeqc
if [ "${1:-}" = phreeqc ]; then
  exit 0
fi

step "cross-building phpegen.exe and the tests without Qt"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja --toolchain "$toolchain" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DPHPEGEN_BUILD_GUI=OFF -DPHPEGEN_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

step "the tests under wine"
wine_up
ctest --test-dir "$build" --output-on-failure -j "$jobs"

step "phpegen.exe against the Linux program"
phpegen_exe=$build/app/phpegen.exe
linux=${PHPEGEN_LINUX:-$root/build/app/phpegen}
[ -x "$phpegen_exe" ] || fail "no $phpegen_exe was built"
[ -x "$linux" ] || fail "no Linux phpegen at $linux to compare with (build it first, or set PHPEGEN_LINUX)"
# shellcheck source=tests/phreeqc_env.sh
source "$root/tests/phreeqc_env.sh"
have_phreeqc || fail "no Linux PHREEQC and database to compare with (PHREEQC, PHREEQC_DATABASE)"

wine_up
work=$(mktemp -d "${TMPDIR:-/tmp}/phpegen-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/windows"
cp "$phreeqc_dir/database/phreeqc.dat" "$work/phreeqc.dat"
differ=0
same() { # FILE [lines]: the Linux and the Windows one are the same bytes (with "lines": but for
          # the CR before each LF, as PHREEQC on Windows ends its lines)
  local windows=$work/windows/$1
  if [ "${2:-}" = lines ]; then
    tr -d '\r' <"$windows" >"$work/$1.lf"
    windows=$work/$1.lf
  fi
  if [ ! -s "$work/linux/$1" ] || ! cmp -s "$work/linux/$1" "$windows"; then
    echo "FAILED: $1 differs between Linux and Windows:" >&2
    diff <(head -c 2000 "$work/linux/$1") <(head -c 2000 "$windows") | head -n 10 >&2 || true
    differ=1
  fi
}
windows() { # phpegen.exe under wine in the Windows folder, its messages kept
  (cd "$work/windows" && wine "$phpegen_exe" "$@")
}
linux() {
  (cd "$work/linux" && "$linux" "$@")
}

# The generated inputs of every shipped template, byte for byte: on the fixed band and on
# water's, read from the database.
for template in examples/*.pqi; do
  name=$(basename "$template")
  cp "$template" "$work/linux/t-$name"
  cp "$template" "$work/windows/t-$name"
  for side in linux windows; do
    "$side" --template "t-$name" --output "$name" >/dev/null
    "$side" --template "t-$name" --output "water-$name" --band water --database ../phreeqc.dat \
      >/dev/null
  done
  same "$name"
  same "water-$name"
done

# Names outside every code page, given on the command line (wine reads the arguments as UTF-8 in
# a UTF-8 locale).
for side in linux windows; do
  cp examples/iron.pqi "$work/$side/Ω ü.pqi"
  LC_ALL=C.UTF-8 "$side" --template "Ω ü.pqi" --output "Ω ü 水.pqi" >/dev/null
done
same "Ω ü 水.pqi"

# PHREEQC in parts: each program with PHREEQC of its own system; the joined results the same.
# Then the diagram's table and boundaries of those results.
for template in examples/iron.pqi examples/manganese.pqi; do
  name=$(basename "$template" .pqi)
  for side in linux windows; do
    cp "$template" "$work/$side/run-$name.pqi"
  done
  linux --template "run-$name.pqi" --output "$name-grid.pqi" --run-phreeqc --jobs 2 \
    --phreeqc "$real_phreeqc" --database ../phreeqc.dat >/dev/null
  windows --template "run-$name.pqi" --output "$name-grid.pqi" --run-phreeqc --jobs 2 \
    --phreeqc "$(winepath -w "$phreeqc_dir/phreeqc.exe" 2>/dev/null)" --database ../phreeqc.dat >/dev/null
  results=$name-grid.sel
  same "$results" lines
  same "$name-grid-failures.tsv"
  linux --diagram "$results" --database ../phreeqc.dat --table "$name-table.csv" \
    --boundaries "$name-lines.csv" >/dev/null
  windows --diagram "$results" --database ../phreeqc.dat --table "$name-table.csv" \
    --boundaries "$name-lines.csv" >/dev/null
  same "$name-table.csv"
  same "$name-lines.csv"
done

[ "$differ" -eq 0 ] || fail "phpegen.exe wrote other bytes than the Linux program"
step "done: the Windows command line matches the Linux one"
