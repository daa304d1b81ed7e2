#!/usr/bin/env bash
# Runs one fuzz target for a given time: fuzz/run.sh TARGET SECONDS [more libFuzzer options]
# TARGET is number_text, run or results. Builds the targets with clang in build-fuzz (or $FUZZ_BUILD)
# when needed. New inputs the fuzzer finds go to $FUZZ_BUILD/corpus/TARGET; the seed corpus in
# fuzz/corpus/TARGET is only read. A failing input is saved as $FUZZ_BUILD/artifacts/TARGET-*,
# and the script then fails.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh number_text|run|results SECONDS [libFuzzer options]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
[ -d "$root/fuzz/corpus/$target" ] || { echo "no fuzz target named $target" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ]; then
  cxx=$(command -v clang++-14 || command -v clang++)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHPEGEN_BUILD_FUZZ=ON -DPHPEGEN_BUILD_GUI=OFF \
    -DPHPEGEN_BUILD_TESTS=OFF -DPHPEGEN_BUILD_BENCH=OFF >/dev/null
fi
# The build's output only where it fails, so that a target that no longer compiles says why.
if ! built=$(cmake --build "$build" --target "fuzz_$target" -j 2 2>&1); then
  printf '%s\n' "$built" >&2
  echo "fuzz/run.sh: the fuzz target fuzz_$target does not build (above)" >&2
  exit 1
fi

mkdir -p "$build/corpus/$target" "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$@" \
  "$build/corpus/$target" "$root/fuzz/corpus/$target"
