#!/usr/bin/env bash
# Installs the Debian packages phpegen needs to build and test, where they are missing.
set -euo pipefail
packages=(cmake g++ ninja-build pkg-config git
          libgtest-dev libbenchmark-dev
          qt6-base-dev qt6-qpa-plugins qt6-svg-dev qt6-charts-dev libgl-dev fonts-dejavu-core
          clang libclang-rt-14-dev)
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
