#!/usr/bin/env bash
# The cluster script's body, runner/part_script.sh, passes shellcheck as it stands, its @NAME@
# placeholders unfilled (each stands where a word or whole lines go). Where shellcheck is not
# installed (Debian's package shellcheck; scripts/deps.sh --test) the test says so and exits 77,
# and fails in CI.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/phreeqc_env.sh
. "$here/phreeqc_env.sh"

if ! command -v shellcheck >/dev/null 2>&1; then
  cannot_test "shellcheck is not installed (scripts/deps.sh --test)" && exit 77
  exit 1
fi
shellcheck --shell=bash "$here/../runner/part_script.sh"
