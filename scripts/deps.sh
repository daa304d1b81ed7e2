#!/usr/bin/env bash
# Installs the Debian packages phpegen needs to build and test, where they are missing:
#   cmake, ninja-build, g++    the build
#   qt6-base-dev, qt6-svg-dev  the window, the preview and --plot (Qt Widgets, Qt Svg; Qt Test)
#   qt6-qpa-plugins            the offscreen platform the window's tests run on
#   libqcustomplot-dev         the pe-pH diagram (QCustomPlot 2.1 with its Qt 6 build)
#   fonts-dejavu-core          a font for the texts that the tests draw
#   libgtest-dev               the engine's tests (GoogleTest)
#   libbenchmark-dev           the in-process benchmark (Google Benchmark), built with the rest
#   clang, libclang-rt-14-dev  the fuzz targets (libFuzzer)
#   slurm-wlm, munge, parallel the cluster tests: a one-node SLURM cluster and GNU parallel
# Packages named as arguments are installed too (bench/run.sh adds hyperfine and time this way).
set -euo pipefail
packages=(cmake ninja-build g++
          qt6-base-dev qt6-svg-dev qt6-qpa-plugins libqcustomplot-dev fonts-dejavu-core
          libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev
          slurm-wlm munge parallel
          "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
