# shellcheck shell=bash
# Real PHREEQC for the test scripts, found as phpegen finds it; sourced by them. Sets
#   real_phreeqc    PHREEQC, else phreeqc on PATH, else the one scripts/phreeqc.sh built in this
#                   checkout's .local/phreeqc (empty: none)
#   real_database   PHREEQC_DATABASE, else DATABASE, else the phreeqc.dat beside that PHREEQC
# and gives
#   have_phreeqc    true when both are there and usable
#   cannot_test WHY a test cannot have what it needs (PHREEQC, SLURM, GNU parallel): on a
#                   developer's machine it says the test is skipped and returns 0; in CI (CI=true),
#                   where every test must run, it says the test fails and returns 1.

checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
real_phreeqc=${PHREEQC:-$(command -v phreeqc || true)}
if [ -z "$real_phreeqc" ] && [ -x "$checkout/.local/phreeqc/phreeqc" ]; then
  real_phreeqc=$checkout/.local/phreeqc/phreeqc
fi
real_database=${PHREEQC_DATABASE:-${DATABASE:-}}
if [ -z "$real_database" ] && [ -n "$real_phreeqc" ]; then
  for beside in "$(dirname "$real_phreeqc")" "$(dirname "$(dirname "$real_phreeqc")")"; do
    if [ -f "$beside/database/phreeqc.dat" ]; then
      real_database=$beside/database/phreeqc.dat
      break
    fi
  done
fi

have_phreeqc() {
  [ -n "$real_phreeqc" ] && [ -x "$real_phreeqc" ] && [ -n "$real_database" ] && [ -r "$real_database" ]
}

cannot_test() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $* (in CI every test must run: install what it needs; scripts/deps.sh --test)" >&2
    return 1
  fi
  echo "skipped: $*"
}
