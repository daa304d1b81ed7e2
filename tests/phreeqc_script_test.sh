#!/usr/bin/env bash
# scripts/phreeqc.sh on small stand-ins for PHREEQC's source: a release tree (configure and make)
# as an archive and as a folder; a build that fails and a program that fails the check, which
# leave the PHREEQC built before in place; a folder with no source. The CMake tree is built for
# real by scripts/deps.sh from ../shared.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# shellcheck source=tests/cli_checks.sh
source "$root/tests/cli_checks.sh"
script() { bash "$root/scripts/phreeqc.sh" "$@" >out.txt 2>err.txt; echo $? >rc.txt; }

# A release tree: configure writes a Makefile that makes src/phreeqc, a program that writes the
# selected output of one solution when its database can be read.
tree=phreeqc-3.9.9-12345
mkdir -p "$tree/src" "$tree/database"
printf 'SOLUTION_MASTER_SPECIES\n' >"$tree/database/phreeqc.dat"
cat >"$tree/src/phreeqc.in" <<'PROGRAM'
#!/bin/sh
[ -r "$3" ] || exit 2
printf '          pH\t          pe\t\n           7\t           4\t\n' >check.sel
echo "report" >"$2"
PROGRAM
cat >"$tree/configure" <<'CONFIGURE'
#!/bin/sh
src=$(cd "$(dirname "$0")" && pwd)
printf 'all:\n\tmkdir -p src && cp %s/src/phreeqc.in src/phreeqc && chmod +x src/phreeqc\n' "$src" >Makefile
CONFIGURE
chmod +x "$tree/configure"
tar -czf "$tree.tar.gz" "$tree"

script "$tree.tar.gz" built
check "release archive: exit 0" rc 0
check "release archive: the program" [ -x built/phreeqc ]
check "release archive: its database" [ -f built/database/phreeqc.dat ]
check "release archive: says where" stdout_has "PHREEQC built and checked: $PWD/built/phreeqc"
check "release archive: the work folder removed" [ -z "$(find . -maxdepth 1 -name 'built-build.*')" ]
script "$tree" folder
check "release folder: exit 0" rc 0
check "release folder: the program" [ -x folder/phreeqc ]
check "release folder: nothing written in the source" [ ! -e "$tree/Makefile" ]

# A build that fails, and a program that fails the check: the earlier build stays.
cp -R "$tree" broken
printf '#!/bin/sh\necho "configure: error: no C++ compiler" >&2\nexit 1\n' >broken/configure
script broken built
check "failed build: exit 1" rc 1
check "failed build: the end of its log" stderr_has "configure: error: no C++ compiler"
check "failed build: the earlier program kept" [ -x built/phreeqc ]
cp -R "$tree" wrong
printf '#!/bin/sh\nexit 0\n' >wrong/src/phreeqc.in
script wrong built
check "failed check: exit 1" rc 1
check "failed check: says so" stderr_has "wrote 0 lines of selected output for one solution, not 2"
check "failed check: the earlier program kept" cmp -s built/phreeqc "$tree/src/phreeqc.in"

# No source, no such file, no argument.
mkdir empty
script empty x
check "no source: exit 1" rc 1
check "no source: says so" stderr_has "holds no PHREEQC source: neither a configure script nor a CMakeLists.txt"
script nonexistent.tar.gz x
check "no such file: says so" stderr_has "no such file or folder: nonexistent.tar.gz"
script
check "no argument: usage, exit 2" rc 2
finish
