#!/usr/bin/env bash
# Builds phpegen for 64-bit Windows on Debian and makes its installer:
#
#   bash scripts/windows-package.sh [--jobs N] [--skip-installer] [--only-deps]
#
# --jobs N compiles N at a time (default: the cores); --only-deps stops after Qt and QCustomPlot,
# --skip-installer after the program's folder.
# Steps, each done once and kept in the cache folder (PHPEGEN_WINDOWS_CACHE, default
# ~/.cache/phpegen-win, shared with scripts/windows_test.sh), so a later run only rebuilds
# phpegen:
#   1. the sources of Qt (qt6-base, qt6-svg) and QCustomPlot (qcustomplot), by apt-get source from
#      Debian, with a private apt state in the cache folder (the system's apt settings stay as
#      they are);
#   2. Qt 6 Core, Gui, Widgets, PrintSupport and the platform and style plugins, cross-built with
#      MinGW-w64 (tablet support off: Debian's source has no wintab header), then Qt Svg and
#      QCustomPlot against it, installed into <cache>/qt;
#   3. phpegen.exe, built from this checkout in <cache>/build-phpegen;
#   4. the program's folder <cache>/stage: phpegen.exe, the Qt libraries and plugins it uses, the
#      MinGW runtime, the manual;
#   5. the installer build/windows/phpegen-VERSION-setup.exe, made with NSIS from
#      packaging/windows/phpegen.nsi.
# The first run builds Qt: about 15 minutes of two free cores (far longer on a busy machine); a
# later one rebuilds phpegen only.
# Nothing but Debian's packages and sources is downloaded, and only through apt.
set -euo pipefail
# The whole script is read before it runs (the braces), so that editing it during the long first
# run cannot change what that run does.
{
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${PHPEGEN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/phpegen-win}
jobs=$(nproc)
installer=1
only_deps=0
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    --skip-installer) installer=0; shift ;;
    --only-deps) only_deps=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows-package.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done

triple=x86_64-w64-mingw32
prefix=$cache/qt
mkdir -p "$cache"
log_time() { echo "$(date -u +%FT%TZ) $1 $2 s" >>"$cache/times.log"; }
# Runs one step unless its stamp says it was done: step NAME FUNCTION. A step that was stopped
# goes on where it stopped: its build folder is kept (and configured again, which takes changed
# options and rebuilds only what they touch).
step() {
  if [ -e "$cache/stamps/$1" ]; then
    echo "== $1: done before (remove $cache/stamps/$1 to redo)"
    return
  fi
  echo "== $1"
  local start=$SECONDS
  "$2"
  log_time "$1" $((SECONDS - start))
  mkdir -p "$cache/stamps" && touch "$cache/stamps/$1"
}

# --- the tools: MinGW-w64, Qt's host tools (moc, rcc, uic) of the same version, NSIS, wine ---
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev-tools nsis dpkg-dev xz-utils
          wine wine64)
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
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools | sed 's/+.*//; s/-.*//')

# --- 1. the sources -------------------------------------------------------------------------------
# apt-get source needs deb-src entries; a private apt state in the cache folder holds them, made
# from the system's Debian release, so neither the system's sources nor its lists change.
apt_dir=$cache/apt
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "Debug::NoLocking=1")
get_sources() {
  local codename
  # shellcheck disable=SC1091
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/src"
  cat >"$apt_dir/sources/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get "${apt_opts[@]}" -qq update
  # The Qt sources of the host tools' version; QCustomPlot's newest.
  local deb_version; deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
  fetch_source "qt6-base=$deb_version" qt6-base
  fetch_source qcustomplot qcustomplot
  # Qt Svg (SVG pictures, the icon) is built where apt can fetch its source; without it the
  # program saves PNG and PDF only.
  fetch_source qt6-svg qt6-svg ||
    echo "windows-package.sh: apt cannot fetch the source of qt6-svg; phpegen is built without SVG" \
         "pictures (PNG and PDF only). Run again with the source at hand to add them." >&2
}
# fetch_source PACKAGE NAME: Debian's source package PACKAGE unpacked into <cache>/src/NAME-VERSION.
fetch_source() {
  ls -d "$cache/src/$2"-*/ >/dev/null 2>&1 && return 0
  (cd "$cache/src" && apt-get "${apt_opts[@]}" source -qq --download-only "$1") || return 1
  local dsc; dsc=$(ls "$cache/src/$2"_*.dsc | tail -1)
  (cd "$cache/src" && dpkg-source -q -x "$dsc")
}

# --- 2. Qt and QCustomPlot for Windows ------------------------------------------------------------
toolchain=$cache/mingw-w64.cmake
write_toolchain() {
  cat >"$toolchain.new" <<EOF
# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_AR /usr/bin/$triple-gcc-ar-posix)
set(CMAKE_RANLIB /usr/bin/$triple-gcc-ranlib-posix)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  # Rewritten only when it changes, so that the builds made with it are not configured again.
  if cmp -s "$toolchain.new" "$toolchain"; then rm "$toolchain.new"; else mv "$toolchain.new" "$toolchain"; fi
}

build_qtbase() {
  local src; src=$(ls -d "$cache"/src/qt6-base-*/ | head -1)
  local build=$cache/build-qtbase
  # Off: what phpegen does not use, and tablets (Debian removes Qt's copy of the wintab header).
  # Direct2D stays on: Qt 6.4's Gui builds its DirectWrite font engine only with it, which
  # PrintSupport links to.
  # The bundled third-party libraries, since MinGW has none of them.
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_tabletevent=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_testlib=OFF \
    -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_pkg_config=OFF \
    -DFEATURE_direct2d=ON -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_jpeg=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_textmarkdownreader=OFF
  nice -n 10 cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

build_qtsvg() {
  local src; src=$(ls -d "$cache"/src/qt6-svg-*/ 2>/dev/null | head -1 || true)
  if [ -z "$src" ]; then
    echo "No source of Qt Svg in $cache/src: building without it."
    return 0
  fi
  case $(basename "$src") in
    qt6-svg-"$qt_version"*) ;;
    *) echo "windows-package.sh: $src is not Qt Svg $qt_version, the version of Qt here" >&2
       exit 1 ;;
  esac
  local build=$cache/build-qtsvg
  "$prefix/bin/qt-cmake" -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  nice -n 10 cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

build_qcustomplot() {
  local src; src=$(ls -d "$cache"/src/qcustomplot-*/ | head -1)
  local build=$cache/build-qcustomplot
  # Debian's source brings a CMake build that installs the package QCustomPlotQt6.
  "$prefix/bin/qt-cmake" -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DUSE_QT_VERSION=6 -DCMAKE_INSTALL_PREFIX="$prefix"
  nice -n 10 cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

write_toolchain
step sources get_sources
step qtbase build_qtbase
step qtsvg build_qtsvg
step qcustomplot build_qcustomplot
[ "$only_deps" = 1 ] && exit 0

# --- 3. phpegen.exe -------------------------------------------------------------------------------
build=$cache/build-phpegen
stage=$cache/stage
svg=OFF
[ -e "$prefix/lib/cmake/Qt6Svg/Qt6SvgConfig.cmake" ] && svg=ON
# The man page is written at build time by a program of the build, which wine runs (in a wine
# prefix of the cache), with the MinGW runtime on its path.
gcc_dir=$(dirname "$($triple-g++-posix -print-libgcc-file-name)")
export WINEPATH="Z:$gcc_dir;Z:/usr/$triple/lib;Z:$prefix/bin" WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$cache/wine}
# QCUSTOMPLOT_USE_LIBRARY: QCustomPlot's classes imported from its DLL.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
"$prefix/bin/qt-cmake" -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DCMAKE_CXX_FLAGS=-DQCUSTOMPLOT_USE_LIBRARY \
  -DPHPEGEN_BUILD_TESTS=OFF -DPHPEGEN_BUILD_BENCH=OFF -DPHPEGEN_SVG=$svg \
  -DCMAKE_INSTALL_PREFIX="$stage" >/dev/null
start=$SECONDS
nice -n 10 cmake --build "$build" --target phpegen -j "$jobs"
log_time phpegen $((SECONDS - start))

# --- 4. the program's folder ----------------------------------------------------------------------
rm -rf "$stage"
# Installed into the stage as its prefix: with a prefix of / GNUInstallDirs puts bin under usr/.
cmake --install "$build" >/dev/null
# What Windows does not use: the man page, the Linux menu entry and icon.
rm -rf "$stage/share/man" "$stage/share/applications" "$stage/share/icons"
bin=$stage/bin
# The plugins Qt loads: the platform (windows; offscreen for --plot), the style, and with Qt Svg
# the SVG icon engine and image format.
plugins=(platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll)
[ "$svg" = ON ] && plugins+=(iconengines/qsvgicon.dll imageformats/qsvg.dll)
for plugin in "${plugins[@]}"; do
  mkdir -p "$bin/$(dirname "$plugin")"
  cp "$prefix/plugins/$plugin" "$bin/$plugin"
done
# Every DLL these import that is not Windows' own, found in Qt's, GCC's and MinGW's folders, and
# in turn the DLLs those import.
dll_dirs=("$prefix/bin" "$gcc_dir" "/usr/$triple/lib")
imports() { $triple-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
pending=("$bin/phpegen.exe")
for plugin in "${plugins[@]}"; do pending+=("$bin/$plugin"); done
while [ ${#pending[@]} -gt 0 ]; do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  for dll in $(imports "$file"); do
    [ -e "$bin/$dll" ] && continue
    for dir in "${dll_dirs[@]}"; do
      if [ -e "$dir/$dll" ]; then
        cp "$dir/$dll" "$bin/$dll"
        pending+=("$bin/$dll")
        break
      fi
    done
  done
done
find "$stage" \( -name "*.dll" -o -name "*.exe" \) -exec "$triple-strip" --strip-unneeded {} +
cp "$root/README.md" "$stage/README.md"
cp -r "$root/examples" "$stage/share/phpegen/examples"
version=$(sed -n 's/^project(phpegen VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
echo "The program's folder: $stage ($(du -sh "$stage" | cut -f1)); DLLs: $(cd "$bin" && ls *.dll | tr '\n' ' ')"

# --- 5. the installer -----------------------------------------------------------------------------
[ "$installer" = 1 ] || exit 0
out=$root/build/windows
mkdir -p "$out"
# The uninstaller removes exactly these files, then the folders, deepest first, where empty.
list=$cache/installed-files.nsh
(cd "$stage" &&
 find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
 find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|') >"$list"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILE_LIST="$list" -DOUTFILE="$out/phpegen-$version-setup.exe" \
  "$root/packaging/windows/phpegen.nsi"
echo "The installer: $out/phpegen-$version-setup.exe ($(du -h "$out/phpegen-$version-setup.exe" | cut -f1))"
exit
}
