#!/usr/bin/env bash
# PHREEQC in parts through the real program: --run-phreeqc, --split with its scripts, --join, the
# usage errors, a missing PHREEQC, an interrupted run; first with the stand-in FAKE_PHREEQC, then
# with real PHREEQC where it is installed (as phreeqc_env.sh finds it; in CI it must be): the exact
# join and the points that do not converge.
# Needs PHPEGEN (the program), FAKE_PHREEQC (the stand-in) and DATA (tests/data).
set -u
: "${PHPEGEN:?}" "${FAKE_PHREEQC:?}" "${DATA:?}"
# shellcheck source=tests/phreeqc_env.sh
source "$(dirname "${BASH_SOURCE[0]}")/phreeqc_env.sh"
unset PHREEQC PHREEQC_DATABASE
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# shellcheck source=tests/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/cli_checks.sh"
printf 'a database\n' >fake.dat
tpl="$DATA/mn.pqi"

# Usage errors: exit status 2, nothing written
for args in "--run-phreeqc --split" "--run-phreeqc --jobs 0" "--run-phreeqc --jobs x" \
            "--split --part-size 0" "--jobs 2" "--database d.dat" "--split --jobs 2" \
            "--join x.run --run-phreeqc"; do
  # shellcheck disable=SC2086
  run --template "$tpl" --output usage.pqi $args
  check "usage: $args: exit 2" rc 2
  check "usage: $args: nothing written" test ! -e usage.pqi -a ! -e usage.run
done
run --run-phreeqc --jobs 0 --template "$tpl" --output usage.pqi
check "usage: --jobs 0 names the option" stderr_has "phpegen: --jobs takes a whole number from 1 to 4096, not '0'"

# --dry-run with --run-phreeqc: the parts PHREEQC would run, nothing written
run --template "$tpl" --output dry.pqi --run-phreeqc --dry-run --jobs 2 --part-size 20 --ph-min 0 \
  --ph-max 14 --ph-delta 2 --pe-min -20 --pe-max 20 --pe-delta 4
check "dry run: exit 0" rc 0
check "dry run: the parts" stdout_has "PHREEQC would run 41 solutions in 4 parts, 2 at a time, in dry.run"
check "dry run: nothing written" test ! -e dry.pqi -a ! -e dry.run

# A missing or unusable PHREEQC is found out before anything is written. The program is copied out
# of the checkout, which may hold the PHREEQC scripts/phreeqc.sh built.
mkdir -p alone co/build/app co/.local/phreeqc/database
cp "$PHPEGEN" alone/phpegen
PATH=/nonexistent PHPEGEN=$PWD/alone/phpegen run --template "$tpl" --output none.pqi --run-phreeqc
check "no PHREEQC: exit 1" rc 1
check "no PHREEQC: says so" stderr_has 'Error: Cannot run PHREEQC "phreeqc" (from the default): not found in PATH, nor in .local/phreeqc, where scripts/phreeqc.sh builds it.'
check "no PHREEQC: nothing written" [ ! -e none.pqi ]
# In a checkout where scripts/phreeqc.sh built PHREEQC (its layout: .local/phreeqc/phreeqc and
# database/phreeqc.dat), phpegen built there finds both; the run folder records the database.
cp "$PHPEGEN" co/build/app/phpegen
cp "$FAKE_PHREEQC" co/.local/phreeqc/phreeqc
cp fake.dat co/.local/phreeqc/database/phreeqc.dat
PATH=/nonexistent PHPEGEN=$PWD/co/build/app/phpegen run --template "$tpl" --output built.pqi --run-phreeqc
check "the checkout's PHREEQC: exit 0" rc 0
check "the checkout's PHREEQC: its database recorded" \
  grep -qxF "database	$PWD/co/.local/phreeqc/database/phreeqc.dat" built.run/phpegen-run.txt
check "the checkout's PHREEQC: with its checksum" \
  grep -qxF "database-sum	$(cksum <fake.dat)" built.run/phpegen-run.txt
PHREEQC=$PWD/fake.dat run --template "$tpl" --output none.pqi --run-phreeqc
check "PHREEQC not executable: exit 1" rc 1
check "PHREEQC not executable: says so" stderr_has "(from the PHREEQC environment variable): not executable."
TMPDIR=/nonexistent run --template "$tpl" --output none.pqi --run-phreeqc --phreeqc "$FAKE_PHREEQC" --database fake.dat
check "TMPDIR not there: exit 1" rc 1
check "TMPDIR not there: says so" stderr_has 'Error: Cannot use the folder for temporary files "/nonexistent" to try PHREEQC: '
check "TMPDIR not there: nothing written" [ ! -e none.pqi ]
FAKE_PHREEQC_PROMPT=1 run --template "$tpl" --output none.pqi --run-phreeqc --phreeqc "$FAKE_PHREEQC"
check "PHREEQC without a database: exit 1" rc 1
check "PHREEQC without a database: says so" stderr_has "could not open its database: none was given"
check "PHREEQC without a database: nothing written" [ ! -e none.pqi ]
# A temperature at which PHREEQC stops with the database (outside the temperatures of its
# LLNL_AQUEOUS_MODEL_PARAMETERS) is refused before anything is written.
printf 'LLNL_AQUEOUS_MODEL_PARAMETERS\n-temperatures\n 0.01 25 60 100\n 150 200 250 300\nSOLUTION_SPECIES\nH+ = H+\n' >llnl-like.dat
sed 's/^    temp      25$/    temp      -5/' "$tpl" >cold.pqi
run --template cold.pqi --output cold-grid.pqi --run-phreeqc --phreeqc "$FAKE_PHREEQC" --database llnl-like.dat
check "temperature outside the database's: exit 1" rc 1
check "temperature outside the database's: says so" stderr_has "The temperature of the template's SOLUTION block (temp) is -5 °C, outside the temperatures of the PHREEQC database \"$PWD/llnl-like.dat\" (0.01 to 300 °C"
check "temperature outside the database's: nothing written" [ ! -e cold-grid.pqi ] && [ ! -e cold-grid.run ]
run --template cold.pqi --output cold-grid.pqi --split --database llnl-like.dat
check "temperature outside the database's, --split: exit 1" rc 1
check "temperature outside the database's, --split: says so" stderr_has "is -5 °C, outside the temperatures of the PHREEQC database"
check "temperature outside the database's, --split: nothing written" [ ! -e cold-grid.pqi ] && [ ! -e cold-grid.run ]

# A run with the stand-in: the counts, the results, the failures file
export PHREEQC=$FAKE_PHREEQC PHREEQC_DATABASE=$PWD/fake.dat
run --template "$tpl" --output grid.pqi --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -20 \
  --pe-max 20 --pe-delta 2 --run-phreeqc --part-size 40 --jobs 3
check "fake run: exit 0" rc 0
# Four parts of at most 40 would keep one process waiting: six of 26.
check "fake run: parts" stdout_has "PHREEQC on 156 solutions in 6 parts, 3 at a time, in grid.run"
check "fake run: counts" stdout_has "156 of 156 solutions computed; 0 did not converge"
check "fake run: results named after the output, last" [ "$(tail -n 1 out.txt)" = "Results: grid.sel" ]
check "fake run: failures file, empty" [ "$(cat grid-failures.tsv)" = "$(printf 'solution\tpH\tpe\terror')" ]
cp grid.sel first.sel
FAKE_PHREEQC_FAIL=59,60 run --template "$tpl" --output stops.pqi --ph-min 0 --ph-max 14 --ph-delta 1 \
  --pe-min -20 --pe-max 20 --pe-delta 2 --run-phreeqc --part-size 40
check "fake stops: exit 1" rc 1
check "fake stops: counts" stdout_has "154 of 156 solutions computed; 2 did not converge"
check "fake stops: failures file" [ "$(cut -f1-3 stops-failures.tsv | tail -n +2 | tr '\n\t' '; ')" = "59 13 -14;60 14 -14;" ]
check "fake stops: each named as it happens" stderr_has "Solution 59 (pH 13, pe -14) did not converge:"
check "fake stops: with PHREEQC's first error line" stderr_has "did not converge: ERROR: "
FAKE_PHREEQC_FAIL=$(seq -s, 1 315) run --template "$tpl" --output many.pqi --ph-min 0 \
  --ph-max 14 --ph-delta 1 --pe-min -20 --pe-max 20 --pe-delta 2 --run-phreeqc --part-size 40
check "many stops: exit 1" rc 1
check "many stops: the first five named, one line each" \
  [ "$(grep -c 'did not converge: ' err.txt)" = 5 ]
check "many stops: then the count and the failures file" \
  stderr_has "156 solutions did not converge, the first 5 named above; "
check "many stops: the failures file named" stderr_has "many-failures.tsv lists each with its error."

# One run at a time on a run folder: a second one meanwhile is refused, naming the first.
FAKE_PHREEQC_DELAY_MS=1000 "$PHPEGEN" --template "$tpl" --output locked.pqi --ph-min 0 --ph-max 14 \
  --ph-delta 1 --pe-min -20 --pe-max 20 --pe-delta 2 --run-phreeqc --jobs 1 >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  [ -s locked.run/phpegen.lock ] && break
  sleep 0.1
done
run --template "$tpl" --output locked.pqi --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -20 \
  --pe-max 20 --pe-delta 2 --run-phreeqc
check "second run at once: exit 1" rc 1
check "second run at once: names the first" stderr_has "Another phpegen (process $pid) is working in the run folder"
run --join locked.run
check "join meanwhile: refused" stderr_has "Another phpegen (process $pid)"
kill -INT "$pid"
wait "$pid"

# Interrupted: every PHREEQC ended, the finished parts kept, and the same command goes on. PHREEQC
# behind a wrapper script that does not exec it: the wrapper's whole process group is ended.
printf '#!/bin/sh\n"%s" "$@"\n' "$FAKE_PHREEQC" >wrap.sh && chmod +x wrap.sh
FAKE_PHREEQC_DELAY_MS=20 FAKE_PHREEQC_LOG=$PWD/log.txt "$PHPEGEN" --template "$tpl" \
  --output slow.pqi --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -20 --pe-max 20 --pe-delta 2 \
  --run-phreeqc --part-size 20 --jobs 2 --phreeqc ./wrap.sh >out.txt 2>err.txt &
pid=$!
for _ in $(seq 100); do
  [ "$(find slow.run -name done 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
echo $? >rc.txt
check "interrupted: ends by SIGINT" rc 130
check "interrupted: says so" stderr_has "Cancelled: every PHREEQC process was ended."
# A PHREEQC ended behind the wrapper is reaped by init, not by phpegen: a moment later (the
# stand-in left running would go on for a few tenths of a second).
for _ in 1 2 3; do
  alive=0
  for p in $(sed -n 's/^start \([0-9]*\) .*/\1/p' log.txt); do
    [ -r "/proc/$p/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$p/stat" && alive=$((alive + 1))
  done
  [ "$alive" = 0 ] && break
  sleep 0.05
done
check "interrupted: no PHREEQC left" [ "$alive" = 0 ]
finished=$(find slow.run -name done | wc -l)
check "interrupted: finished parts kept" [ "$finished" -ge 2 ]
run --template "$tpl" --output slow.pqi --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -20 \
  --pe-max 20 --pe-delta 2 --run-phreeqc --part-size 20 --jobs 2 --phreeqc ./wrap.sh
check "resumed: exit 0" rc 0
check "resumed: earlier parts taken" stdout_has "solutions taken from the earlier run in slow.run"
check "resumed: all computed" stdout_has "156 of 156 solutions computed; 0 did not converge"
check "resumed: the results of an uninterrupted run" cmp -s slow.sel first.sel

# --split: the parts and the scripts, in a folder whose name needs quoting
mkdir "it's here" && cd "it's here" || exit 1
unset PHREEQC PHREEQC_DATABASE
run --template "$tpl" --output 'grid $x.pqi' --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -20 \
  --pe-max 20 --pe-delta 2 --split --part-size 40 --phreeqc "$FAKE_PHREEQC" --database ../fake.dat
check "split: exit 0" rc 0
check "split: says what it wrote" stdout_has "156 solutions in 4 parts written to grid \$x.run"
check "split: the scripts" test -x 'grid $x.run/slurm-array.sh' -a -s 'grid $x.run/parallel-commands.txt'
check "split: one command per part" [ "$(cat 'grid $x.run/parallel-commands.txt')" = "$(printf 'bash slurm-array.sh %s\n' 1 2 3 4)" ]
check "split: a script bash can read" bash -n 'grid $x.run/slurm-array.sh'
run --join 'grid $x.run'
check "join before any part ran: exit 1" rc 1
check "join before any part ran: parts named" stdout_has "part 1 (39 solutions) was not run"
# Three parts as GNU parallel would run them, one as a SLURM array task would, from elsewhere.
(cd 'grid $x.run' && head -n 3 parallel-commands.txt | while read -r line; do eval "$line"; done)
check "parts 1-3 ran" [ -f 'grid $x.run/part-003/done' ]
run --join 'grid $x.run'
check "join with a part missing: exit 1" rc 1
check "join with a part missing: named" stdout_has "part 4 (39 solutions) was not run"
check "join with a part missing: counts" stdout_has "117 of 156 solutions computed; 0 did not converge"
check "join with a part missing: how to go on" stdout_has "To compute the rest here, run the same phpegen command with --run-phreeqc in place of --split"
# A part's results that are a link (here a loop of links) are never followed: named as that part's
# problem; the join ends normally.
sel=mn-ph0-14x2-pe-20-20x4.sel
mv "grid \$x.run/part-002/$sel" saved.sel && ln -s "$sel" "grid \$x.run/part-002/$sel"
run --join 'grid $x.run'
check "join with a looping link: exit 1" rc 1
check "join with a looping link: the part's file named" stdout_has "part 2 (39 solutions): its results are not whole: grid \$x.run/part-002/$sel is not a regular file"
check "join with a looping link: its rows left out" stdout_has "78 of 156 solutions computed"
rm "grid \$x.run/part-002/$sel" && mv saved.sel "grid \$x.run/part-002/$sel"
SLURM_ARRAY_TASK_ID=4 SLURM_SUBMIT_DIR=$PWD bash "$PWD/grid \$x.run/slurm-array.sh" >/dev/null 2>&1
check "slurm task from the folder above: ran" [ -f 'grid $x.run/part-004/done' ]
run --join 'grid $x.run'
check "join: exit 0" rc 0
check "join: counts" stdout_has "156 of 156 solutions computed; 0 did not converge"
cd .. || exit 1
check "join: the same results as the local run" cmp -s "it's here/grid \$x.sel" first.sel
SLURM_ARRAY_TASK_ID=9 bash "it's here/grid \$x.run/slurm-array.sh" 2>err.txt
echo $? >rc.txt
check "slurm task out of range: exit 2" rc 2
check "slurm task out of range: says so" stderr_has "there is no part 9; the parts are 1 to 4"
PHPEGEN_PART_TIMEOUT=soon bash "it's here/grid \$x.run/slurm-array.sh" 1 2>err.txt
echo $? >rc.txt
check "slurm task with a part timeout not a number: exit 2" rc 2
check "slurm task with a part timeout not a number: says so" stderr_has 'slurm-array.sh: PHPEGEN_PART_TIMEOUT must be a whole number of seconds, not "soon"'
PHREEQC_DATABASE=/nonexistent.dat bash "it's here/grid \$x.run/slurm-array.sh" 1 2>err.txt
echo $? >rc.txt
check "slurm task without a database: exit 1" rc 1
check "slurm task without a database: says so" stderr_has 'cannot read the database "/nonexistent.dat"'

# Each scheduler's files, and --scheduler; a name beginning with '-', a relative PHREEQC path
mkdir sched && cd sched || exit 1
cp "$FAKE_PHREEQC" ./fake
run --template "$tpl" --output=-g.pqi --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -20 \
  --pe-max 20 --pe-delta 2 --split --part-size 13 --phreeqc "$FAKE_PHREEQC" --database ../fake.dat
check "schedulers: exit 0" rc 0
check "schedulers: the hint's cd takes a name beginning with -" stdout_has "With GNU parallel: cd -- '-g.run' && parallel < parallel-commands.txt"
check "schedulers: hint for each" [ "$(grep -c ': cd -- ' out.txt)" = 6 ]
for f in slurm-array.sh slurm-submit.sh; do
  check "schedulers: bash reads $f" bash -n "./-g.run/$f"
done
check "schedulers: SLURM array header" grep -qx '#SBATCH --array=1-12' ./-g.run/slurm-array.sh
check "schedulers: SLURM submit in chunks" grep -q 'sbatch --parsable --array="1-$n" --export="ALL,PHPEGEN_PART_OFFSET=$offset"' ./-g.run/slurm-submit.sh
check "schedulers: PBS Pro" stdout_has "qsub -J 1-12 -N phpegen--g slurm-array.sh"
check "schedulers: Torque" stdout_has "qsub -t 1-12 -N phpegen--g slurm-array.sh"
check "schedulers: LSF" stdout_has "bsub -J 'phpegen--g[1-12]' -o 'lsf-%J_%I.out' bash slurm-array.sh"
check "schedulers: HTCondor queues every part" grep -qx 'queue 12' ./-g.run/condor.sub
check "schedulers: HTCondor numbers parts from 1" grep -q 'PHPEGEN_CONDOR_PROCESS=$(Process) PHPEGEN_PART_OFFSET=1' ./-g.run/condor.sub
check "schedulers: the task variables" grep -q 'SLURM_ARRAY_TASK_ID:-${PBS_ARRAY_INDEX:-${PBS_ARRAYID:-${LSB_JOBINDEX:-${PHPEGEN_CONDOR_PROCESS:-}}}}' ./-g.run/slurm-array.sh
# A task as each scheduler runs it: its variable, counted from the offset
(cd ./-g.run && PBS_ARRAYID=2 PHPEGEN_PART_OFFSET=3 PHREEQC=../fake bash slurm-array.sh) 2>err.txt
echo $? >rc.txt
check "relative PHREEQC path, task 2 after 3: exit 0" rc 0
check "relative PHREEQC path, task 2 after 3: part 5 ran" [ -f ./-g.run/part-005/done -a ! -f ./-g.run/part-002/done ]
(cd ./-g.run && PHPEGEN_CONDOR_PROCESS=0 PHPEGEN_PART_OFFSET=1 PHREEQC="$FAKE_PHREEQC" bash slurm-array.sh)
check "HTCondor's first process: part 1 ran" [ -f ./-g.run/part-001/done ]
run --template "$tpl" --output=one.pqi --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -20 \
  --pe-max 20 --pe-delta 2 --split --scheduler Parallel --phreeqc "$FAKE_PHREEQC"
check "one scheduler: its hint alone" [ "$(grep -c ': cd -- ' out.txt)" = 1 ]
check "one scheduler: its file alone" [ -f one.run/parallel-commands.txt -a ! -e one.run/slurm-submit.sh -a ! -e one.run/condor.sub ]
run --template "$tpl" --output=one.pqi --split --scheduler sge
check "unknown scheduler: exit 2" rc 2
check "unknown scheduler: the known ones" stderr_has "--scheduler takes one of slurm, parallel, pbs, torque, lsf, condor, not 'sge'"
run --template "$tpl" --output=one.pqi --scheduler slurm
check "scheduler without split: exit 2" rc 2
# A PHREEQC that hangs on the third solution of part 1: the script and the local run end it after
# the timeout, record the part as failed with the reason, and go on with the other parts
run --template "$tpl" --output=hang.pqi --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -20 \
  --pe-max 20 --pe-delta 2 --split --part-size 40 --part-timeout 2 --phreeqc "$FAKE_PHREEQC" \
  --database ../fake.dat
hang=$(awk 'NR == 3 { print $1 }' hang.run/part-001/offsets.txt)
(cd hang.run && FAKE_PHREEQC_HANG=$hang bash slurm-array.sh 1)
echo $? >rc.txt
check "timeout in the script: exit 124" rc 124
check "timeout in the script: recorded" grep -qx "exit	ended by slurm-array.sh: no progress for 2 s" hang.run/part-001/done
FAKE_PHREEQC_HANG=$hang run --template "$tpl" --output=hang.pqi --ph-min 0 --ph-max 14 \
  --ph-delta 1 --pe-min -20 --pe-max 20 --pe-delta 2 --run-phreeqc --part-size 40 --jobs 2 \
  --part-timeout 2 --phreeqc "$FAKE_PHREEQC" --database ../fake.dat
check "timeout: exit 1" rc 1
check "timeout: the part named with the reason" stdout_has "failed with ended by phpegen: no progress for 2 s"
check "timeout: the other parts computed" stdout_has "117 of 156 solutions computed"
run --part-timeout 0 --template "$tpl" --output=x.pqi --run-phreeqc
check "timeout 0: exit 2" rc 2
cd .. || exit 1

# Real PHREEQC: the exact join, and the solutions that do not converge
if ! have_phreeqc; then
  cannot_test "no PHREEQC here (set PHREEQC and PHREEQC_DATABASE, or build it: scripts/phreeqc.sh): the exact join and the failing points with real PHREEQC are not tested" ||
    failed=$((failed + 1))
else
  export PHREEQC=$real_phreeqc PHREEQC_DATABASE=$real_database
  mkdir real && cd real || exit 1
  # The grid of the stored single run in tests/data, in parts of 7 solutions.
  run --template "$tpl" --output mn.pqi --ph-min 0 --ph-max 14 --ph-delta 2 --pe-min -20 --pe-max 20 \
    --pe-delta 4 --run-phreeqc --part-size 7 --jobs 2
  check "PHREEQC: exit 0" rc 0
  check "PHREEQC: all computed" stdout_has "of 41 solutions computed; 0 did not converge"
  check "PHREEQC: joined byte for byte as one run" cmp mn.sel "$DATA/mn-ph0-14x2-pe-20-20x4.sel"
  check "PHREEQC: reports of good parts removed" [ -z "$(find mn.run -name part.out)" ]
  # The database the run used is recorded, however it was chosen: a diagram drawn later in an
  # environment without PHREEQC_DATABASE draws the minerals and water's lines from it; plain and
  # refined runs alike. A database changed since is noted.
  cp "$PHREEQC_DATABASE" env.dat
  minerals=(--template "$DATA/mn-minerals.pqi" --ph-min 6 --ph-max 14 --ph-delta 2 --pe-min -8
            --pe-max 20 --pe-delta 4 --run-phreeqc)
  for kind in plain refined; do
    more=()
    [ $kind = refined ] && more=(--refine 1)
    PHREEQC_DATABASE=$PWD/env.dat run "${minerals[@]}" --output "$kind.pqi" "${more[@]}"
    check "database from the environment, $kind: exit 0" rc 0
    env -u PHREEQC_DATABASE -u DATABASE "$PHPEGEN" --diagram "$kind.sel" --minerals all \
      --plot "$kind.svg" >out.txt 2>err.txt
    check "database from the environment, $kind: drawn later" [ -s "$kind.svg" ]
    check "database from the environment, $kind: water's lines" grep -q "O₂/H₂O" "$kind.svg"
    check "database from the environment, $kind: the minerals" grep -q ">Pyrolusite<" "$kind.svg"
    check "database from the environment, $kind: no note of a database" \
      test "$(grep -ci "database\|not drawn" err.txt)" = 0
  done
  printf '# changed\n' >>env.dat
  env -u PHREEQC_DATABASE "$PHPEGEN" --diagram plain.sel --minerals all --plot changed.svg >out.txt 2>err.txt
  check "database changed since the run: noted" stderr_has "env.dat\" has changed since the run"
  check "database changed since the run: still drawn" grep -q ">Pyrolusite<" changed.svg
  # A finer grid, against one PHREEQC run on the output here.
  run --template "$DATA/fe-species.pqi" --output fe.pqi --ph-min 0 --ph-max 14 --ph-delta 0.25 \
    --pe-min -20 --pe-max 20 --pe-delta 0.5 --run-phreeqc --part-size 500 --jobs 2 --keep-reports
  check "PHREEQC fine grid: exit 0" rc 0
  sel=$(sed -n 's/^ *-file *//p' "$DATA/fe-species.pqi" | tr -d '\r')
  mv fe.sel joined.sel
  "$PHREEQC" fe.pqi fe.out "$PHREEQC_DATABASE" </dev/null >/dev/null 2>&1
  check "PHREEQC fine grid: joined byte for byte as one run" cmp joined.sel "$sel"
  check "PHREEQC fine grid: reports kept" [ -n "$(find fe.run -name part.out)" ]
  check "PHREEQC fine grid: kept reports whole" [ "$(stat -c %s fe.run/part-001/part.out)" -gt 1000000 ]
  # fe-charge: PHREEQC alone stops after 6 of 493 solutions.
  run --template "$DATA/fe-charge.pqi" --output charge.pqi --ph-min 2 --ph-max 14 --ph-delta 0.5 \
    --pe-min -10 --pe-max 16 --pe-delta 1 --run-phreeqc --part-size 100
  check "fe-charge: exit 1" rc 1
  counts=$(grep -o '^[0-9]* of 493 solutions computed; [0-9]* did not converge' out.txt)
  computed=${counts%% *}
  failures=$(($(wc -l <charge-failures.tsv) - 1))
  check "fe-charge: counts add up" test "$counts" = "$computed of 493 solutions computed; $failures did not converge" -a $((computed + failures)) = 493
  check "fe-charge: more than PHREEQC alone" [ "$computed" -gt 6 ]
  check "fe-charge: solution 21 listed first" [ "$(sed -n 2p charge-failures.tsv | cut -f1-3 | tr '\t' ' ')" = "21 12 -10" ]
  check "fe-charge: with PHREEQC's first error" [ "$(sed -n 2p charge-failures.tsv | cut -f4)" = "ERROR: Cl Charge balance has not converged. Residual: 1.285003e-03" ]
  check "fe-charge: one row per computed solution" [ "$(($(wc -l <charge.sel) - 1))" = "$computed" ]
  failed_in_results=$(awk -F'\t' 'NR>1 {print $1+0}' charge.sel | grep -cxF -f <(tail -n +2 charge-failures.tsv | cut -f1) || true)
  check "fe-charge: no failed solution in the results" [ "$failed_in_results" = 0 ]
  # Reports not asked for: the report of a part PHREEQC stopped in is kept, short, with the error.
  report=charge.run/part-001/part.out
  check "fe-charge: a stopped part's report is kept" [ -f "$report" ]
  check "fe-charge: without the solutions' reports" [ "$(stat -c %s "$report")" -lt 20000 ]
  check "fe-charge: with PHREEQC's error" grep -q "^ERROR: .*Cl Charge balance has not converged" "$report"
  mkdir alone && (cd alone && "$PHREEQC" ../charge.pqi charge.out "$PHREEQC_DATABASE" </dev/null >/dev/null 2>&1)
  check "fe-charge: the rows before the stop as PHREEQC alone wrote them" \
    [ "$(head -n 6 alone/fe_charge.sel)" = "$(head -n 6 charge.sel)" ]
  check "fe-charge: PHREEQC alone stopped after 6 rows" [ "$(($(wc -l <alone/fe_charge.sel) - 1))" = 6 ]
  # A tail with a solution of its own: the head's lines take the grid, the tail's solution is
  # computed once after it.
  mkdir tail && cd tail || exit 1
  { grep -v '^END' "$tpl"; printf 'SOLUTION 500 reference water\n  pH 7\n  pe 4\n  Na 10\n  Cl 10\nEND\n'; } >tail.pqi
  run --template tail.pqi --output tail-grid.pqi --ph-min 0 --ph-max 14 --ph-delta 2 --pe-min -20 \
    --pe-max 20 --pe-delta 4
  check "tail solution: exit 0" rc 0
  "$PHREEQC" tail-grid.pqi tail.out "$PHREEQC_DATABASE" </dev/null >/dev/null 2>&1
  sel=mn-ph0-14x2-pe-20-20x4.sel
  check "tail solution: every grid point as without it" [ "$(head -n 42 "$sel")" = "$(cat "$DATA/$sel")" ]
  check "tail solution: then the tail's, once" \
    [ "$(tail -n +43 "$sel" | awk -F'\t' '{print $1+0, $2+0, $3+0}')" = "500 7 4" ]
  run --template tail.pqi --output parts.pqi --ph-min 0 --ph-max 14 --ph-delta 2 --pe-min -20 \
    --pe-max 20 --pe-delta 4 --run-phreeqc
  check "tail solution: parts refused" rc 1
  check "tail solution: parts refused with the reason" stderr_has "The template's tail holds a SOLUTION block (line 24)"
  cd .. || exit 1
  # A split's parts are checked against the database its run folder records, not against one
  # another: every part run with another is named and left out.
  grid=(--ph-min 0 --ph-max 14 --ph-delta 2 --pe-min -20 --pe-max 20 --pe-delta 4 --part-size 14)
  { cat "$PHREEQC_DATABASE"; printf '# another\n'; } >other.dat
  other=$PWD/other.dat
  run --template "$tpl" --output odb.pqi "${grid[@]}" --split
  (cd odb.run && for n in 1 2 3; do PHREEQC_DATABASE=$other bash slurm-array.sh "$n"; done) >/dev/null 2>&1
  run --join odb.run
  check "split, every part of another database: exit 1" rc 1
  check "split, every part of another database: named" stdout_has "part 3 (13 solutions) was run with another database than the run folder records"
  check "split, every part of another database: nothing joined" [ ! -e odb.sel ]
  # The parts a split finished are taken by --run-phreeqc with the same options, whatever its
  # processes: its plan is kept.
  run --template "$tpl" --output fin.pqi "${grid[@]}" --split
  (cd fin.run && for n in 1 2; do bash slurm-array.sh "$n"; done) >/dev/null 2>&1
  run --template "$tpl" --output fin.pqi "${grid[@]}" --run-phreeqc --jobs 2
  check "split, then run here: exit 0" rc 0
  check "split, then run here: the finished parts taken" stdout_has "28 solutions taken from the earlier run in fin.run"
  check "split, then run here: joined byte for byte as one run" cmp fin.sel "$DATA/mn-ph0-14x2-pe-20-20x4.sel"
  # llnl.dat: PHREEQC itself stops at -5 °C, and phpegen refuses the run before it starts.
  llnl=$(dirname "$PHREEQC_DATABASE")/llnl.dat
  if [ -r "$llnl" ]; then
    mkdir cold && cd cold || exit 1
    sed 's/^    temp      25$/    temp      -5/' "$tpl" >cold.pqi
    "$PHREEQC" cold.pqi cold.out "$llnl" </dev/null >/dev/null 2>&1
    check "llnl.dat at -5 °C: PHREEQC stops" grep -qF "Temperature out of range of LLNL_AQUEOUS_MODEL parameters" cold.out
    run --template cold.pqi --output cold-grid.pqi --run-phreeqc --database "$llnl"
    check "llnl.dat at -5 °C: refused" rc 1
    check "llnl.dat at -5 °C: the range named" stderr_has "(0.01 to 300 °C, its LLNL_AQUEOUS_MODEL_PARAMETERS)"
    check "llnl.dat at -5 °C: nothing written" [ ! -e cold-grid.pqi ]
    cd .. || exit 1
  fi
  cd .. || exit 1
fi

finish
