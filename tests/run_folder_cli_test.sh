#!/usr/bin/env bash
# The run folder through the real program, with the stand-in FAKE_PHREEQC: outputs whose names
# differ only in their suffix, a second run refused by the lock before it writes, the files of a
# run that --diagram must not write over, the results tied to the run folder that wrote them, the
# room the runs after a stop take, and the messages of a refined run.
# Needs PHPEGEN (the program), FAKE_PHREEQC (the stand-in) and DATA (tests/data).
set -u
: "${PHPEGEN:?}" "${FAKE_PHREEQC:?}" "${DATA:?}"
unset PHREEQC PHREEQC_DATABASE
tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# shellcheck source=tests/cli_checks.sh
source "$tests_dir/cli_checks.sh"
printf 'a database\n' >fake.dat
tpl="$DATA/mn.pqi"
export PHREEQC=$FAKE_PHREEQC PHREEQC_DATABASE=$PWD/fake.dat FAKE_PHREEQC_SPECIES=1
grid=(--ph-min 0 --ph-max 14 --ph-delta 2 --pe-min -20 --pe-max 20 --pe-delta 4)

# Two outputs whose names differ only in their suffix would share g.run, g.sel and
# g-failures.tsv: the second run is refused before it writes anything.
run --template "$tpl" --output g.pqi "${grid[@]}" --run-phreeqc
check "suffix: the first run: exit 0" rc 0
cp g.sel first.sel
cp g.run/phpegen-run.txt first-manifest.txt
for args in "--run-phreeqc" "--split --scheduler parallel" "--run-phreeqc --refine 1"; do
  # shellcheck disable=SC2086
  run --template "$tpl" --output g.phr "${grid[@]}" --ph-delta 1 $args
  check "suffix: $args: exit 1" rc 1
  check "suffix: $args: names both outputs" \
    stderr_has 'The run folder "g.run" belongs to the output "g.pqi", not to "g.phr"'
  check "suffix: $args: nothing written" test ! -e g.phr
  check "suffix: $args: the first run's results kept" cmp -s g.sel first.sel
  check "suffix: $args: its manifest kept" cmp -s g.run/phpegen-run.txt first-manifest.txt
done

# A run refused by the lock writes nothing: the output the running one works from stays.
FAKE_PHREEQC_DELAY_MS=30 "$PHPEGEN" --template "$tpl" --output busy.pqi "${grid[@]}" \
  --run-phreeqc --refine 2 --write-finest-grid --part-size 5 >busy-out.txt 2>busy-err.txt &
busy=$!
for _ in $(seq 400); do
  [ -e busy.run/level-1/phpegen-run.txt ] && break
  sleep 0.05
done
cp busy.pqi busy-before.pqi
for args in "--run-phreeqc" "--split --scheduler parallel"; do
  # shellcheck disable=SC2086
  run --template "$tpl" --output busy.pqi --ph-min 0 --ph-max 14 --ph-delta 7 $args
  check "lock: $args: refused" rc 1
  check "lock: $args: says why" stderr_has "is working in the run folder"
  check "lock: $args: the running run's output kept" cmp -s busy.pqi busy-before.pqi
done
# A refused run on an output without a run folder leaves none behind.
run --template "$DATA/nonexistent.pqi" --output fresh.pqi "${grid[@]}" --run-phreeqc
check "lock: a run refused after the lock: exit 1" rc 1
check "lock: a run refused after the lock: no run folder left" test ! -e fresh.run
wait "$busy"
echo $? >rc.txt
check "lock: the first run: exit 0" rc 0
check "lock: the first run's output is its own grid" cmp -s busy.pqi busy-before.pqi

# --diagram writes over no file of the run behind the results, nor the template, also through a
# link: each is refused before anything is read or written.
cp "$tpl" mine.pqi
ln -s mine.pqi mine-link.pqi
ln -s g.run/phpegen-run.txt manifest-link.txt
while IFS='|' read -r option target what; do
  before=$(cksum <"$target" 2>/dev/null)
  run --diagram g.sel --template mine.pqi "$option" "$target"
  check "protected: $option $target: exit 1" rc 1
  check "protected: $option $target: names it" stderr_has "is $what"
  check "protected: $option $target: kept" [ "$(cksum <"$target" 2>/dev/null)" = "$before" ]
done <<EOF2
--boundaries|g.pqi|the run's output "g.pqi"
--boundaries|g.run/phpegen-run.txt|in the run folder "./g.run"
--boundaries|manifest-link.txt|in the run folder "./g.run"
--table|g-failures.tsv|the run's failures file "./g-failures.tsv"
--boundaries|mine-link.pqi|the template "mine.pqi"
--plot|g.run/part-001/view.png|in the run folder "./g.run"
EOF2

# Scheduler scripts. PHREEQC and PHREEQC_DATABASE of the splitting shell are written into the
# scripts: a task under PBS, Torque or HTCondor sees none of that shell's environment.
run --template "$tpl" --output a-long-output-name.pqi "${grid[@]}" --split --part-size 1000
check "split: exit 0" rc 0
check "split: the program resolved" \
  grep -qxF "phreeqc	$FAKE_PHREEQC" a-long-output-name.run/phpegen-run.txt
check "split: the database resolved" \
  grep -qxF "database	$PWD/fake.dat" a-long-output-name.run/phpegen-run.txt
# PBS Pro refuses an array of one task: one part is a plain job, its number in PHPEGEN_PART.
check "PBS Pro, one part: a plain job" \
  stdout_has "qsub -N phpegen-a-long- -v PHPEGEN_PART=1 slurm-array.sh"
check "PBS Pro, one part: no array in the script's comment" \
  eval '! grep -q -- "-J 1-1 " a-long-output-name.run/slurm-array.sh'
# Torque takes job names of at most 15 characters.
check "Torque: the job name cut to 15 characters" \
  stdout_has "qsub -t 1-1 -N phpegen-a-long- slurm-array.sh"
(cd a-long-output-name.run && env -i PATH=/usr/bin:/bin PHPEGEN_PART=1 bash slurm-array.sh \
  >../out.txt 2>../err.txt)
echo $? >rc.txt
check "split: a task without the environment: exit 0" rc 0
check "split: a task without the environment: its part done" \
  grep -qx "exit	0" a-long-output-name.run/part-001/done
# (SC1010 takes the done record's file name, done, for the shell's word.)
if command -v shellcheck >/dev/null 2>&1; then
  check "split: the script as written passes shellcheck" \
    shellcheck --shell=bash --exclude=SC1010 a-long-output-name.run/slurm-array.sh
fi

# A part PHREEQC stops in again and again: each run after a stop keeps its rows, not its input
# (the rest of the part), so the run folder stays within a small multiple of the output and the
# results, here and on a cluster; the same command again takes every run as it is.
bytes() { find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
fails=$(seq -s, 1 3 3000)
many=(--ph-min 0 --ph-max 14 --ph-delta 0.5 --pe-min -20 --pe-max 20 --pe-delta 1 --part-size 100000)
FAKE_PHREEQC_SPECIES='' FAKE_PHREEQC_FAIL=$fails run --template "$tpl" --output stops.pqi "${many[@]}" \
  --run-phreeqc --jobs 1
check "stops: 203 did not converge" stdout_has "404 of 607 solutions computed; 203 did not converge"
check "stops: the run folder within 3 times the output and results" \
  [ "$(bytes stops.run)" -le $((3 * $(bytes stops.pqi stops.sel))) ]
cp stops.sel stops-first.sel
FAKE_PHREEQC_SPECIES='' FAKE_PHREEQC_FAIL=$fails FAKE_PHREEQC_LOG=$PWD/stops-again.txt \
  run --template "$tpl" --output stops.pqi "${many[@]}" --run-phreeqc --jobs 1
check "stops again: every run taken as it is" eval '! grep -q stops.run/ stops-again.txt'
check "stops again: the same results" cmp -s stops.sel stops-first.sel
run --template "$tpl" --output cstops.pqi "${many[@]}" --split --scheduler parallel
(cd cstops.run && FAKE_PHREEQC_SPECIES='' FAKE_PHREEQC_FAIL=$fails bash slurm-array.sh 1 2>/dev/null)
run --join cstops.run
check "cluster stops: joined as here" cmp -s cstops.sel stops-first.sel
check "cluster stops: the run folder within 3 times the output and results" \
  [ "$(bytes cstops.run)" -le $((3 * $(bytes cstops.pqi cstops.sel))) ]

# Refined results are drawn with the run folder that wrote them, and only with it: the manifest
# records the results' checksum when it joins them.
run --template "$tpl" --output rd.pqi "${grid[@]}" --run-phreeqc --refine 2
check "tied: the run: exit 0" rc 0
check "tied: the manifest records the results" \
  grep -qxF "results	rd.sel	$(cksum <rd.sel)" rd.run/phpegen-run.txt
run --diagram rd.sel --table tied.csv
check "tied: drawn with its run folder" [ "$(grep -c ',inferred$' tied.csv)" -gt 0 ]
# A second run on the same output, on another grid, cancelled before it joined.
FAKE_PHREEQC_DELAY_MS=30 "$PHPEGEN" --template "$tpl" --output rd.pqi --ph-min 0 --ph-max 14 \
  --ph-delta 1 --pe-min -20 --pe-max 20 --pe-delta 2 --run-phreeqc --refine 2 >/dev/null 2>&1 &
second=$!
for _ in $(seq 400); do
  grep -q "^refine	2	0	14	1	" rd.run/phpegen-run.txt 2>/dev/null && break
  sleep 0.05
done
kill -INT "$second"
wait "$second"
run --diagram rd.sel --table untied.csv
check "untied: exit 0" rc 0
check "untied: says the run folder is not used" \
  stderr_has 'The run folder "./rd.run" beside the results did not write them'
check "untied: no point said not computed" eval '! grep -q ",not computed$" untied.csv'
# The run folder gone: the diagram says it draws the rows alone.
rm -rf rd.run
run --diagram rd.sel --table alone.csv
check "alone: exit 0" rc 0
check "alone: says the rows leave points empty" stderr_has "no run folder that wrote them lies beside them"

# Messages of a refined run. A template that lists no molalities is refused before level 1 runs.
sed '/-molalities/d' "$tpl" >nomol.pqi
run --template nomol.pqi --output nomol.pqi.out "${grid[@]}" --run-phreeqc --refine 1
check "no molalities: exit 1" rc 1
check "no molalities: says so" stderr_has 'The template "nomol.pqi" lists no molalities in SELECTED_OUTPUT'
check "no molalities: nothing run, nothing written" test ! -e nomol.pqi.run -a ! -e nomol.pqi.out
# The first line counts what PHREEQC ran, the join's line what it computed.
run --template "$tpl" --output r.pqi "${grid[@]}" --run-phreeqc --refine 2 --part-size 10
check "refined: exit 0" rc 0
check "refined: the solutions PHREEQC ran" \
  stdout_has "Refined 2 times: PHREEQC ran 304 solutions for the 607 points of the finest grid"
# --join of a run made here, a part of its last level not finished: no scripts to run.
rm r.run/level-3/part-001/done
run --join r.run
check "local join: exit 1" rc 1
check "local join: the same command goes on" stdout_has "run the same phpegen command again"
check "local join: no parts to run by hand" eval '! grep -q "Run the parts named above" out.txt'
# A manifest that cannot be read is not said to be missing.
mv r.run/phpegen-run.txt r.run/manifest.txt && mkdir r.run/phpegen-run.txt
run --join r.run
check "unreadable manifest: exit 1" rc 1
check "unreadable manifest: says why" \
  stderr_has 'The manifest "r.run/phpegen-run.txt" cannot be read: it is not a regular file.'
rmdir r.run/phpegen-run.txt && mv r.run/manifest.txt r.run/phpegen-run.txt

finish
