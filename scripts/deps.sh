#!/usr/bin/env bash
# Installs the Debian packages phpegen needs, where they are missing, and PHREEQC where a source
# of it is at hand.
#
#   bash scripts/deps.sh [--test] [PACKAGE...]
#
# The program alone:
#   cmake, ninja-build, g++, make  the build (make for a PHREEQC release's configure build)
#   qt6-base-dev, qt6-svg-dev      the window, the preview and --plot (Qt Widgets, Qt Svg)
#   qt6-qpa-plugins                the offscreen platform, for --plot without a display
#   libqcustomplot-dev             the pe-pH diagram (QCustomPlot 2.1 with its Qt 6 build)
#   fonts-dejavu-core              a font for the texts the diagram draws
# With --test, what the tests, the benchmark and the fuzz targets need too:
#   libgtest-dev                   the engine's tests (GoogleTest)
#   libbenchmark-dev               the in-process benchmark (Google Benchmark)
#   clang, libclang-rt-14-dev      the fuzz targets (libFuzzer)
#   slurm-wlm, munge, parallel     the cluster tests: a one-node SLURM cluster and GNU parallel
#   shellcheck                     the check of the cluster script's body (runner/part_script.sh)
#   g++-mingw-w64-x86-64-posix, wine, wine64, googletest
#                                  the command line cross-built for Windows and tested under wine
#                                  (scripts/windows_test.sh; GoogleTest built from its source)
# Packages named as arguments are installed too (bench/run.sh adds hyperfine and time this way).
#
# PHREEQC is in no Debian package. When none is found (the PHREEQC environment variable, phreeqc
# on PATH, the one scripts/phreeqc.sh built in .local/phreeqc) and a source is at hand, it is
# built with scripts/phreeqc.sh: PHREEQC_SOURCE, else ../shared/phreeqc/phreeqc3-src.tar.gz
# beside the checkout. Nothing is downloaded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake ninja-build g++ make
          qt6-base-dev qt6-svg-dev qt6-qpa-plugins libqcustomplot-dev fonts-dejavu-core)
if [ "${1:-}" = --test ]; then
  shift
  packages+=(libgtest-dev libbenchmark-dev
             clang libclang-rt-14-dev
             slurm-wlm munge parallel
             shellcheck
             g++-mingw-w64-x86-64-posix wine wine64 googletest)
fi
packages+=("$@")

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

# PHREEQC: found as phpegen finds it, else built from a source at hand.
if [ -n "${PHREEQC:-}" ] || command -v phreeqc >/dev/null 2>&1 ||
   [ -x "$root/.local/phreeqc/phreeqc" ]; then
  exit 0
fi
source=${PHREEQC_SOURCE:-}
if [ -z "$source" ] && [ -e "$root/../shared/phreeqc/phreeqc3-src.tar.gz" ]; then
  source=$root/../shared/phreeqc/phreeqc3-src.tar.gz
fi
if [ -n "$source" ]; then
  bash "$root/scripts/phreeqc.sh" "$source"
else
  echo "No PHREEQC found: phpegen writes its inputs, but Run PHREEQC needs PHREEQC. Download its"
  echo "source for Linux (phreeqc-3.x.y-NNNNN.tar.gz) from the USGS PHREEQC Version 3 page, then:"
  echo "  bash scripts/phreeqc.sh ~/Downloads/phreeqc-3.x.y-NNNNN.tar.gz"
fi
