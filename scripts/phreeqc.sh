#!/usr/bin/env bash
# Builds PHREEQC from its source into .local/phreeqc of this checkout (which git ignores): the
# program .local/phreeqc/phreeqc and its databases in .local/phreeqc/database. phpegen finds it
# there by itself, after --phreeqc, the PHREEQC environment variable and PATH.
#
#   bash scripts/phreeqc.sh SOURCE [FOLDER]
#
# SOURCE is PHREEQC's source as an archive (.tar.gz, .tar.bz2, .tar.xz, .zip) or an unpacked
# folder: the release its makers publish for Linux and macOS (phreeqc-3.x.y-NNNNN.tar.gz, built
# with ./configure and make), or a CMake source tree. Nothing is downloaded. The build is checked
# by running PHREEQC on one solution; only then is an earlier .local/phreeqc replaced. FOLDER puts
# it elsewhere than .local/phreeqc (phpegen then finds it through PHREEQC=FOLDER/phreeqc).
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "$1" = -h ] || [ "$1" = --help ]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
source=$1
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${2:-$root/.local/phreeqc}
jobs=$(nproc 2>/dev/null || echo 2)

fail() {
  echo "scripts/phreeqc.sh: $*" >&2
  exit 1
}
[ -e "$source" ] || fail "no such file or folder: $source"

# The build beside the folder it goes to, so that it is put in place by a rename.
mkdir -p "$(dirname "$dest")"
dest=$(cd "$(dirname "$dest")" && pwd)/$(basename "$dest")
work=$(mktemp -d "$dest-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/build.log

# The source tree: the folder given, or the archive unpacked in the work folder.
if [ -d "$source" ]; then
  tree=$(cd "$source" && pwd)
else
  mkdir "$work/src"
  case $source in
    *.zip) command -v unzip >/dev/null || fail "unzip is needed to unpack $source"
           unzip -q "$source" -d "$work/src" ;;
    *) tar -xf "$source" -C "$work/src" || fail "cannot unpack $source (a .tar.gz archive of PHREEQC's source?)" ;;
  esac
  tree=$work/src
  # An archive holds its tree in one folder (phreeqc-3.8.6-17100/, phreeqc3/).
  entries=("$tree"/*)
  if [ ${#entries[@]} -eq 1 ] && [ -d "${entries[0]}" ]; then
    tree=${entries[0]}
  fi
fi

build_failed() {
  echo "scripts/phreeqc.sh: the build of PHREEQC failed; the end of its log:" >&2
  tail -n 30 "$log" >&2
  exit 1
}

# The release builds with configure and make (the program src/phreeqc); a CMake tree with its
# target phreeqc.
mkdir "$work/build"
if [ -x "$tree/configure" ]; then
  echo "Building PHREEQC from $source (configure and make, $jobs at a time)"
  command -v make >/dev/null || fail "make is needed to build PHREEQC (Debian package make)"
  (cd "$work/build" && "$tree/configure" && make -j "$jobs") >"$log" 2>&1 || build_failed
  program=$work/build/src/phreeqc
elif [ -f "$tree/CMakeLists.txt" ]; then
  echo "Building PHREEQC from $source (CMake, $jobs at a time)"
  command -v cmake >/dev/null || fail "cmake is needed to build PHREEQC (Debian package cmake)"
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  { cmake -S "$tree" -B "$work/build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$work/build" --target phreeqc -j "$jobs"; } >"$log" 2>&1 || build_failed
  program=$work/build/phreeqc
else
  fail "$source holds no PHREEQC source: neither a configure script nor a CMakeLists.txt in $tree"
fi
[ -x "$program" ] || fail "the build ended but made no program at ${program#"$work/"}; see PHREEQC's own build notes"
[ -f "$tree/database/phreeqc.dat" ] || fail "$source holds no database/phreeqc.dat"

# The new folder beside the old one, checked, then put in its place.
new=$work/phreeqc
mkdir -p "$new"
cp "$program" "$new/phreeqc"
cp -R "$tree/database" "$new/database"
find "$new/database" \( -name 'Makefile*' -o -name 'CMakeLists.txt' \) -exec rm -f {} +

mkdir "$work/check"
cat >"$work/check/check.pqi" <<'PQI'
SOLUTION 1
    pH 7
    pe 4
    Na 1
    Cl 1
SELECTED_OUTPUT
    -file check.sel
    -reset false
    -pH true
    -pe true
END
PQI
(cd "$work/check" && "$new/phreeqc" check.pqi check.out "$new/database/phreeqc.dat" </dev/null) \
  >"$work/check/screen.txt" 2>&1 || {
  tail -n 20 "$work/check/screen.txt" >&2
  fail "the PHREEQC built failed its check on one solution"
}
rows=$(wc -l <"$work/check/check.sel" 2>/dev/null || echo 0)
[ "$rows" -eq 2 ] || fail "the PHREEQC built wrote $rows lines of selected output for one solution, not 2"

rm -rf "$dest.old"
[ -e "$dest" ] && mv "$dest" "$dest.old"
mv "$new" "$dest"
rm -rf "$dest.old"
echo "PHREEQC built and checked: $dest/phreeqc, databases in $dest/database (phreeqc.dat)."
if [ "$dest" = "$root/.local/phreeqc" ]; then
  echo "phpegen finds it there; PHREEQC=$dest/phreeqc names it for other programs."
else
  echo "Name it to phpegen with PHREEQC=$dest/phreeqc (or --phreeqc)."
fi
