#!/usr/bin/env bash
# Installs what is missing, builds phpegen and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
exec ./build/app/phpegen "$@"
