#!/usr/bin/env bash
# Installs what the program needs, builds the program alone (no tests, benchmark or fuzz targets)
# and opens its window. Arguments go to phpegen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPHPEGEN_BUILD_TESTS=OFF -DPHPEGEN_BUILD_BENCH=OFF -DPHPEGEN_BUILD_FUZZ=OFF
cmake --build build --target phpegen
exec ./build/app/phpegen "$@"
