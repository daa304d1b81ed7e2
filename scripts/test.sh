#!/usr/bin/env bash
# Installs what is missing (the test packages, and PHREEQC from a source at hand: scripts/deps.sh),
# builds phpegen with its tests and benchmark and runs every test. With CI=true a test that needs
# PHREEQC, SLURM or GNU parallel and cannot have them fails instead of being skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPHPEGEN_BUILD_TESTS=ON -DPHPEGEN_BUILD_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE bench

echo "== without Qt: the command line alone (PHPEGEN_BUILD_GUI=OFF)"
# All but --plot builds without Qt; only the program is built, through ccache where there is one.
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-noqt -G Ninja -DCMAKE_BUILD_TYPE=Release -DPHPEGEN_BUILD_GUI=OFF "${launcher[@]}"
cmake --build build-noqt -j "$jobs" --target phpegen
PHPEGEN_NOQT=$PWD/build-noqt/app/phpegen PHPEGEN=$PWD/build/app/phpegen EXAMPLES=$PWD/examples \
  bash tests/qt_free_test.sh

echo "== Windows: the command line cross-built with MinGW-w64, its tests and its output under wine"
PHPEGEN_LINUX=$PWD/build/app/phpegen bash scripts/windows_test.sh

echo "== sanitizers: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
# Any report stops the test at once and fails it (-fno-sanitize-recover is set by the build).
# Leaks inside Qt's own libraries are suppressed (scripts/lsan.supp); ours are still reported.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHPEGEN_SANITIZE=ON \
  -DPHPEGEN_BUILD_TESTS=ON -DPHPEGEN_BUILD_BENCH=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE bench

echo "== fuzz: each target for 30 seconds on its corpus (clang, libFuzzer)"
for target in number_text run results; do
  bash fuzz/run.sh "$target" 30
done
