#!/usr/bin/env bash
# The parts run by a real scheduler, as on a cluster: phpegen --split, the scheduler runs every
# part, phpegen --join. The joined results and the failures file must be those of --run-phreeqc,
# byte for byte, and the results those of one PHREEQC run on the output where every solution
# converges; for a template PHREEQC fails on (fe-charge.pqi), one PHREEQC run stops at the first
# failure, and its rows before it must begin the joined results.
#   bash cluster_test.sh parallel   GNU parallel on this machine
#   bash cluster_test.sh slurm      a one-node SLURM cluster started here as root (slurm_env.sh),
#                                   with MaxArraySize=8 and a dozen parts: submitted in chunks by
#                                   phpegen --split --submit
# Needs PHPEGEN (the program) and DATA (tests/data); real PHREEQC and its database (as
# phreeqc_env.sh finds them). Where something is missing, says what and exits 77 (the test is then
# reported as skipped); in CI (CI=true) it fails instead.
set -u
: "${PHPEGEN:?}" "${DATA:?}"
scheduler=${1:?give the scheduler: parallel or slurm}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/phreeqc_env.sh
source "$here/phreeqc_env.sh"
skip() { # skipped (77), or failed in CI
  cannot_test "$@" && exit 77
  exit 1
}
have_phreeqc || skip "no PHREEQC here (set PHREEQC and PHREEQC_DATABASE, or build it: scripts/phreeqc.sh)"
export PHREEQC=$real_phreeqc PHREEQC_DATABASE=$real_database
work=$(mktemp -d)
chmod 755 "$work" # munged, as the user munge, reaches its folder in it
# shellcheck source=tests/slurm_env.sh
source "$here/slurm_env.sh"
trap 'slurm_stop; rm -rf "$work"' EXIT
cd "$work" || exit 1
# shellcheck source=tests/cli_checks.sh
source "$here/cli_checks.sh"

case $scheduler in
  parallel)
    command -v parallel >/dev/null 2>&1 || skip "GNU parallel is not installed (Debian package parallel)"
    ;;
  slurm)
    slurm_start "$work/slurm" 8 || skip "no SLURM cluster could be started here: $SLURM_WHY"
    ;;
  *)
    echo "unknown scheduler $scheduler" >&2
    exit 2
    ;;
esac

# name, template, the grid's ranges; a dozen parts each
cases=(
  "mn $DATA/mn.pqi 0 14 1 -20 20 2"
  "fe-charge $DATA/fe-charge.pqi 2 14 1 -10 16 2"
)
for c in "${cases[@]}"; do
  read -r name tpl phmin phmax phdelta pemin pemax pedelta <<<"$c"
  grid=(--template "$tpl" --output grid.pqi --ph-min "$phmin" --ph-max "$phmax" --ph-delta "$phdelta"
        --pe-min "$pemin" --pe-max "$pemax" --pe-delta "$pedelta")
  # The joined results are named after the output (grid.sel); one PHREEQC run writes the
  # template's own -file.
  sel=$(sed -n 's/^ *-file *//p' "$tpl" | tr -d '\r')
  admitted=$("$PHPEGEN" "${grid[@]}" --dry-run | awk '{ print $1; exit }' | tr -d ,)
  size=$(((admitted + 11) / 12))

  # --run-phreeqc, and one PHREEQC run on the output
  mkdir "local-$name" && cd "local-$name" || exit 1
  run "${grid[@]}" --run-phreeqc --part-size "$size" --jobs 2
  mkdir alone && (cd alone && "$PHREEQC" ../grid.pqi grid.out "$PHREEQC_DATABASE" </dev/null >/dev/null 2>&1)
  cd .. || exit 1

  mkdir "$scheduler-$name" && cd "$scheduler-$name" || exit 1
  case $scheduler in
    parallel)
      run "${grid[@]}" --split --part-size "$size" --scheduler parallel
      check "$name: split into 12 parts" stdout_has "in 12 parts written to grid.run"
      (cd grid.run && parallel -j 2 <parallel-commands.txt) >parallel.txt 2>&1
      ;;
    slurm)
      run "${grid[@]}" --split --part-size "$size" --scheduler slurm --submit
      check "$name: split and submitted" rc 0
      jobs=$(sed -n 's/^Submitted job \([0-9]*\).*/\1/p' out.txt)
      check "$name: submitted in two arrays (MaxArraySize 8)" [ "$(echo "$jobs" | wc -w)" = 2 ]
      for job in $jobs; do
        slurm_wait "$job" 300 || echo "job $job still queued after 300 s" >&2
      done
      check "$name: every task ended well" [ -z "$(grep -l . grid.run/slurm-*.out 2>/dev/null)" ]
      ;;
  esac
  run --join grid.run
  check "$name: results as --run-phreeqc" cmp grid.sel "../local-$name/grid.sel"
  check "$name: failures as --run-phreeqc" cmp grid-failures.tsv "../local-$name/grid-failures.tsv"
  check "$name: the join's summary as --run-phreeqc" \
    [ "$(grep 'solutions computed' out.txt)" = "$(grep 'solutions computed' "../local-$name/out.txt")" ]
  failures=$(($(wc -l <grid-failures.tsv) - 1))
  alone=../local-$name/alone/$sel
  if [ "$name" = mn ]; then
    check "$name: every solution converged" [ "$failures" = 0 ]
    check "$name: results as one PHREEQC run" cmp grid.sel "$alone"
  else
    check "$name: some solutions failed" [ "$failures" -gt 0 ]
    # PHREEQC alone writes a last row for the solution it stopped on, the first failure.
    rows=$(($(wc -l <"$alone") - 1))
    check "$name: one PHREEQC run's rows first" [ "$(head -n "$rows" grid.sel)" = "$(head -n "$rows" "$alone")" ]
    check "$name: one PHREEQC run stopped on the first failure" \
      [ "$(tail -n 1 "$alone" | awk '{ print $1 + 0 }')" = "$(sed -n 2p grid-failures.tsv | cut -f1)" ]
    check "$name: more than one PHREEQC run computes" [ "$(wc -l <grid.sel)" -gt "$(wc -l <"$alone")" ]
    check "$name: continued after stops on the nodes" [ -n "$(find grid.run -name 'after-*' -type d)" ]
  fi
  cd .. || exit 1
done

finish
