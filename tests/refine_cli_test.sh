#!/usr/bin/env bash
# A grid that refines itself (--run-phreeqc --refine N): the usage errors, the levels with the
# stand-in FAKE_PHREEQC (its FAKE_PHREEQC_SPECIES rows have Fe+3 above the line pH + pe = 10), the
# cells refined along that line and around a corner that did not converge, --join, resume after an
# interruption; then with real PHREEQC where it is installed (as phreeqc_env.sh finds it; in CI it
# must be): every row byte for byte that of the whole finest grid.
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
tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
printf 'a database\n' >fake.dat
tpl="$DATA/mn.pqi"
export PHREEQC=$FAKE_PHREEQC PHREEQC_DATABASE=$PWD/fake.dat FAKE_PHREEQC_SPECIES=1
grid=(--ph-min 0 --ph-max 14 --ph-delta 2 --pe-min -20 --pe-max 20 --pe-delta 4)

# Usage errors: exit status 2, nothing written
for args in "--refine 1" "--split --refine 11" "--run-phreeqc --refine 11" \
            "--run-phreeqc --refine x" "--run-phreeqc --refine -1"; do
  # shellcheck disable=SC2086
  run --template "$tpl" --output usage.pqi $args
  check "usage: $args: exit 2" rc 2
  check "usage: $args: nothing written" test ! -e usage.pqi -a ! -e usage.run
done
run --template "$tpl" --output usage.pqi --refine 1
check "usage: --refine names what it needs" stderr_has "--refine needs --run-phreeqc or --split"
run --template "$tpl" --output usage.pqi --run-phreeqc --refine 11
check "usage: the limit named" stderr_has "--refine takes a whole number from 0 to 10, not '11'"
# A finest step beyond 15 significant digits: refused before anything is written.
run --template "$tpl" --output digits.pqi --ph-min 0 --ph-max 2.4691357802469 \
  --ph-delta 1.23456789012345 --run-phreeqc --refine 2
check "finest step digits: exit 1" rc 1
check "finest step digits: says so" stderr_has "needs more than 15 significant digits"
check "finest step digits: nothing written" test ! -e digits.pqi -a ! -e digits.run
run --template "$tpl" --output digits.pqi --ph-min 0 --ph-max 2.4691357802469 \
  --ph-delta 1.23456789012345 --run-phreeqc --refine 1
check "finest values' digits: exit 1" rc 1
check "finest values' digits: says so" stderr_has "With --refine 1 the finest grid (pH step 0.617283945061725, pe step 0.5) cannot be made: The pH sweep"
check "finest values' digits: nothing written" test ! -e digits.pqi -a ! -e digits.run

# Sizes known first: a finest grid whose cells cannot be chosen in a diagram's memory (pH and pe
# by 0.00625 over the whole band, a template with saturation indices) is refused at once, saying
# what to change, with nothing written.
big=(--ph-min 0 --ph-max 14 --ph-delta 0.1 --pe-min -20 --pe-max 20 --pe-delta 0.1)
for mode in --run-phreeqc --split; do
  run --template "$DATA/fe-species.pqi" --output big.pqi "${big[@]}" $mode --refine 4
  check "too big $mode: exit 1" rc 1
  check "too big $mode: the sizes" stderr_has "With --refine 4 the finest grid (pH step 0.00625, pe step 0.00625) holds 14,344,641 points: the diagram that chooses its cells and draws its results would take at least 1.33 GB (93 bytes a point), more than the 268 MB a diagram may take. Nothing was written."
  check "too big $mode: what to change" stderr_has "Refine fewer times (--refine 2 or less), or start from a coarser grid: pH and pe steps about 2.3 times as large"
  check "too big $mode: nothing written" test ! -e big.pqi -a ! -e big.run
done
# --dry-run: the grid it starts from, level 1's parts and the finest grid's size; nothing written.
run --template "$tpl" --output dry.pqi "${grid[@]}" --run-phreeqc --refine 2 --jobs 2 --part-size 30 --dry-run
check "dry run: exit 0" rc 0
check "dry run: the finest grid counted" stdout_has "607 of 1,189 grid points would be written to dry.pqi"
check "dry run: the start and level 1" stdout_has "Refined 2 times from the grid of pH step 2 and pe step 4: level 1 would run 41 solutions in 2 parts, 2 at a time, in dry.run/level-1; the finest grid (pH step 0.5, pe step 1) holds 607 points in the band"
check "dry run: nothing written" test ! -e dry.pqi -a ! -e dry.run

# A starting grid without a point in the band has no cell to refine, though the finest has.
run --template "$tpl" --output none.pqi --ph-min 10 --ph-max 14 --ph-delta 4 --pe-min -20 \
  --pe-max 20 --pe-delta 40 --run-phreeqc --refine 2
check "no starting point: exit 1" rc 1
check "no starting point: says so" stderr_has "No point of the starting grid lies in the band"

# On a cluster: --split --refine writes level 1; each --join joins the level (or a level's round),
# then writes the next one's parts (or, after the last, the results). The parts are run here as a
# node runs them, with bash, one after the other. Gives the joins in joins.txt (a number for each
# and its exit status); the last --join's output stays in out.txt.
cluster_refine() { # output name, then phpegen's options for the split
  local name=$1 step folder
  shift
  run --output "$name.pqi" "$@" --split --scheduler parallel
  [ "$(cat rc.txt)" = 0 ] || return 1
  : >joins.txt
  for step in $(seq 40); do
    folder=$(sed -n 's/^Level .* written to \(.*\)$/\1/p' out.txt | tail -n 1)
    [ -n "$folder" ] && [ -d "$folder" ] || break
    (cd "$folder" && while read -r line; do eval "$line"; done <parallel-commands.txt) \
      >/dev/null 2>&1
    run --join "$name.run"
    cp out.txt "join-$step.txt"
    echo "$step $(cat rc.txt)" >>joins.txt
    grep -q "^Results: " out.txt && break
  done
  return 0
}

# Refined twice: steps 0.5 and 1 at the finest, three levels.
run --template "$tpl" --output ref.pqi "${grid[@]}" --run-phreeqc --refine 2 --jobs 2 --part-size 30
check "refined: exit 0" rc 0
check "refined: level 1" stdout_has "Level 1 of 3: PHREEQC on "
check "refined: level 3" stdout_has "Level 3 of 3: PHREEQC on "
check "refined: the finest grid counted, nothing written first" stdout_has "607 of 1,189 grid points in the finest grid; ref.pqi gets the solutions computed when the last level is joined"
total=$(($(wc -l <ref.sel) - 1))
check "refined: every solution computed" stdout_has "$total of $total solutions computed; 0 did not converge"
check "refined: the output the solutions computed" stdout_has "Output: ref.pqi, the $total solutions computed"
check "refined: fewer than the finest grid" [ "$total" -lt 500 ]
check "refined: rows in solution order, each once" \
  [ "$(awk -F'\t' 'NR>1 {print $1+0}' ref.sel)" = "$(awk -F'\t' 'NR>1 {print $1+0}' ref.sel | sort -nu)" ]
# The whole finest grid: the refined rows are its rows.
run --template "$tpl" --output full.pqi --ph-min 0 --ph-max 14 --ph-delta 0.5 --pe-min -20 \
  --pe-max 20 --pe-delta 1 --run-phreeqc --jobs 2
check "full finest grid: exit 0" rc 0
# Each solution of the output as the finest grid's output writes it, in solution order.
solutions_of() { awk '/^SOLUTION/ {print $2}' "$1"; }
blocks_of() { awk -v want="$(solutions_of "$2" | tr '\n' ' ')" 'BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) keep[w[i]] = 1 }
  /^SOLUTION/ { on = ($2 in keep) } on' "$1"; }
check "refined: the output's solutions those of the results" \
  [ "$(solutions_of ref.pqi | tr '\n' ' ')" = "$(awk -F'\t' 'NR>1 {printf "%d ", $1}' ref.sel)" ]
check "refined: each solution of the output the finest grid's" \
  [ "$(blocks_of full.pqi ref.pqi | md5sum)" = "$(blocks_of ref.pqi ref.pqi | md5sum)" ]
# --write-finest-grid: the whole finest grid first, as ever, and kept.
run --template "$tpl" --output whole.pqi "${grid[@]}" --run-phreeqc --refine 2 --jobs 2 --part-size 30 --write-finest-grid
check "finest grid written: exit 0" rc 0
check "finest grid written: said first" stdout_has "607 of 1,189 grid points written to whole.pqi"
check "finest grid written: the finest grid's output" cmp -s whole.pqi full.pqi
check "finest grid written: the same results" cmp -s whole.sel ref.sel
check "finest grid written: named in the manifest" grep -q "^finest-grid	1$" whole.run/phpegen-run.txt
run --template "$tpl" --output usage.pqi --run-phreeqc --write-finest-grid
check "usage: --write-finest-grid needs --refine" stderr_has "--write-finest-grid needs --refine"
check "refined: each row the finest grid's row" \
  [ "$(awk -F'\t' 'NR==FNR {row[$1+0]=$0; next} FNR>1 && row[$1+0] != $0' full.sel ref.sel | wc -l)" = 0 ]
# Every finest cell the line pH + pe = 10 crosses has its corners in the band computed.
missing=$(awk -F'\t' -v band_s=-1.1429 -v band_a=21.714 -v band_b=0.7143 '
  FNR > 1 { have[($2+0) " " ($3+0)] = 1 }
  function inside(x, y) { return !(y > band_s * x + band_a) && !(y < band_s * x + band_b) }
  END {
    n = 0
    for (i = 0; i < 28; i++) for (j = 0; j < 40; j++) {
      hi = 0; lo = 0
      for (c = 0; c < 4; c++) {
        x = (i + c % 2) * 0.5; y = -20 + j + int(c / 2)
        if (!inside(x, y)) continue
        if (x + y > 10) hi++; else lo++
      }
      if (hi == 0 || lo == 0) continue
      for (c = 0; c < 4; c++) {
        x = (i + c % 2) * 0.5; y = -20 + j + int(c / 2)
        if (inside(x, y) && !((x " " y) in have)) n++
      }
    }
    print n
  }' ref.sel)
check "refined: the cells along the boundary computed at the finest step" [ "$missing" = 0 ]
check "refined: the levels so far no longer in the run folder" [ ! -e ref.run/ref.sel ]
check "refined: the run folder names the levels" grep -q "^refine	2	0	14	2	-20	20	4$" ref.run/phpegen-run.txt
run --diagram ref.sel
check "refined: --diagram spans the finest grid" stdout_has "rows on a grid of 29 pH by 41 pe values"

# --join of the run folder joins the levels again, as the run did.
cp ref.sel run.sel
run --join ref.run
check "join: exit 0" rc 0
check "join: the run's results" cmp -s ref.sel run.sel

# The same command again: every level taken as it is, no PHREEQC started.
FAKE_PHREEQC_LOG=$PWD/again.txt run --template "$tpl" --output ref.pqi "${grid[@]}" \
  --run-phreeqc --refine 2 --jobs 2 --part-size 30
check "again: exit 0" rc 0
check "again: no PHREEQC started on a part" [ "$(grep -c 'level-' again.txt)" = 0 ]
check "again: taken from the earlier run" stdout_has "$total solutions taken from the earlier run in ref.run"
check "again: the same results" cmp -s ref.sel run.sel

# Interrupted in level 2: the finished level is kept, the same command goes on from there.
FAKE_PHREEQC_DELAY_MS=40 "$PHPEGEN" --template "$tpl" --output slow.pqi "${grid[@]}" \
  --run-phreeqc --refine 2 --jobs 2 --part-size 10 >out.txt 2>err.txt &
pid=$!
for _ in $(seq 300); do
  [ "$(find slow.run/level-2 -name done 2>/dev/null | wc -l)" -ge 1 ] && break
  sleep 0.05
done
kill -INT "$pid"
wait "$pid"
echo $? >rc.txt
check "interrupted: ends by SIGINT" rc 130
check "interrupted: in level 2" stderr_has "Cancelled in level 2: every PHREEQC process was ended."
check "interrupted: no results beside the output" [ ! -e slow.sel ]
FAKE_PHREEQC_LOG=$PWD/resumed.txt run --template "$tpl" --output slow.pqi "${grid[@]}" \
  --run-phreeqc --refine 2 --jobs 2 --part-size 10
check "resumed: exit 0" rc 0
check "resumed: level 1 not run again" [ "$(grep -c 'level-1/' resumed.txt)" = 0 ]
check "resumed: level 2's finished parts not run again" \
  [ "$(grep -c 'level-2/' resumed.txt)" -lt "$(find slow.run/level-2 -name 'part-*' -maxdepth 1 | wc -l)" ]
check "resumed: the results of an uninterrupted run" cmp -s slow.sel run.sel

# The same run on a cluster, a level at a time.
run --template "$tpl" --output cl.pqi "${grid[@]}" --split --refine 2 --part-size 30 --scheduler parallel
check "cluster: split: exit 0" rc 0
check "cluster: split writes level 1" stdout_has "Level 1 of 3: "
check "cluster: split says how to submit it" stdout_has "With GNU parallel: cd -- 'cl.run/level-1' && parallel < parallel-commands.txt"
check "cluster: split says what comes after" stdout_has "Then: phpegen --join 'cl.run'"
check "cluster: no output yet" [ ! -e cl.pqi ]
check "cluster: the template's copy kept" cmp -s cl.run/template.pqi "$tpl"
check "cluster: no level 2 yet" [ ! -e cl.run/level-2 ]
run --join cl.run
check "cluster: level 1 not run: exit 1" rc 1
check "cluster: level 1 not run: its parts named" stdout_has "part 1 (21 solutions) was not run"
check "cluster: level 1 not run: nothing else written" [ ! -e cl.run/level-2 -a ! -e cl.sel ]
cluster_refine cl --template "$tpl" "${grid[@]}" --refine 2 --part-size 30
check "cluster: a join for each step" [ "$(tail -n 1 joins.txt | cut -d' ' -f2)" = 0 ]
check "cluster: level 1's join writes level 2" grep -qF "Level 2 of 3: " join-1.txt
check "cluster: results as the run here" cmp -s cl.sel ref.sel
check "cluster: the output as the run here" cmp -s cl.pqi ref.pqi
check "cluster: the last join names the output" grep -qF "Output: cl.pqi, the $total solutions computed" out.txt
check "cluster: failures file as the run here" cmp -s cl-failures.tsv ref-failures.tsv
check "cluster: the levels so far no longer in the run folder" [ ! -e cl.run/cl.sel ]
# The template's copy is what the next levels are written from: a changed copy is refused.
run --output changed.pqi --template "$tpl" "${grid[@]}" --split --refine 2 --part-size 30
(cd changed.run/level-1 && for n in 1 2; do bash slurm-array.sh "$n"; done) >/dev/null 2>&1
printf 'END\n' >>changed.run/template.pqi
run --join changed.run
check "cluster: changed copy: exit 1" rc 1
check "cluster: changed copy: says so" stderr_has "was changed after --split kept it"
check "cluster: changed copy: no level 2" [ ! -e changed.run/level-2 ]
# With --submit each --join submits the next level itself (GNU parallel runs it at once).
if command -v parallel >/dev/null 2>&1; then
  run --template "$tpl" --output sub.pqi "${grid[@]}" --split --refine 2 --part-size 30 \
    --scheduler parallel --submit
  check "cluster --submit: level 1 run" [ "$(find sub.run/level-1 -name done | wc -l)" = 2 ]
  run --join sub.run
  run --join sub.run
  check "cluster --submit: level 3 written and run" stdout_has "Level 3 of 3: "
  run --join sub.run
  check "cluster --submit: results as the run here" cmp -s sub.sel ref.sel
else
  cannot_test "GNU parallel not found: the --submit checks of a refined split" || failed=$((failed + 1))
fi

# A corner that did not converge has its cells refined, though its neighbours agree: pH 8, pe -4
# is solution 249 of the finest grid (steps 1), deep in the field of Fe+2.
coarse=(--ph-min 0 --ph-max 14 --ph-delta 2 --pe-min -20 --pe-max 20 --pe-delta 2)
run --template "$tpl" --output agree.pqi "${coarse[@]}" --run-phreeqc --refine 1
check "corner converged: exit 0" rc 0
check "corner converged: its cells not refined" \
  [ "$(awk -F'\t' '$2+0 == 7 && $3+0 == -5' agree.sel | wc -l)" = 0 ]
FAKE_PHREEQC_FAIL=249 run --template "$tpl" --output corner.pqi "${coarse[@]}" --run-phreeqc --refine 1
check "failed corner: exit 1" rc 1
check "failed corner: listed" [ "$(tail -n +2 corner-failures.tsv | cut -f1-3 | tr '\t' ' ')" = "249 8 -4" ]
check "failed corner: its four cells refined" [ "$(awk -F'\t' '($2+0 == 7 || $2+0 == 9) && ($3+0 == -5 || $3+0 == -3)' corner.sel | wc -l)" = 4 ]
check "failed corner: not in the results" [ "$(awk -F'\t' '$1+0 == 249' corner.sel | wc -l)" = 0 ]
FAKE_PHREEQC_FAIL=249 cluster_refine clcorner --template "$tpl" "${coarse[@]}" --refine 1
check "failed corner on a cluster: the last join exit 1" [ "$(tail -n 1 joins.txt)" = "2 1" ]
check "failed corner on a cluster: results as the run here" cmp -s clcorner.sel corner.sel
check "failed corner on a cluster: failures as the run here" cmp -s clcorner-failures.tsv corner-failures.tsv

if ! have_phreeqc; then
  cannot_test "real PHREEQC or its database not found (PHREEQC, PHREEQC_DATABASE, or build it: scripts/phreeqc.sh): its checks" ||
    failed=$((failed + 1))
else
  unset FAKE_PHREEQC_SPECIES
  export PHREEQC=$real_phreeqc PHREEQC_DATABASE=$real_database
  mkdir real && cd real || exit 1
  run --template "$DATA/fe-species.pqi" --output ref.pqi --ph-min 0 --ph-max 12 --ph-delta 2 \
    --pe-min -16 --pe-max 20 --pe-delta 4 --run-phreeqc --refine 2 --jobs 2
  check "PHREEQC refined: exit 0" rc 0
  run --template "$DATA/fe-species.pqi" --output full.pqi --ph-min 0 --ph-max 12 --ph-delta 0.5 \
    --pe-min -16 --pe-max 20 --pe-delta 1 --run-phreeqc --jobs 2
  check "PHREEQC finest grid: exit 0" rc 0
  refined=$(($(wc -l <ref.sel) - 1))
  check "PHREEQC refined: fewer solutions" test "$refined" -gt 100 -a "$refined" -lt 523
  check "PHREEQC refined: the same header" [ "$(head -n 1 ref.sel)" = "$(head -n 1 full.sel)" ]
  check "PHREEQC refined: each row byte for byte the finest grid's" \
    [ "$(awk -F'\t' 'NR==FNR {row[$1+0]=$0; next} FNR>1 && row[$1+0] != $0' full.sel ref.sel | wc -l)" = 0 ]
  cluster_refine cl --template "$DATA/fe-species.pqi" --ph-min 0 --ph-max 12 --ph-delta 2 \
    --pe-min -16 --pe-max 20 --pe-delta 4 --refine 2
  check "PHREEQC on a cluster: the last join exit 0" [ "$(tail -n 1 joins.txt | cut -d' ' -f2)" = 0 ]
  check "PHREEQC on a cluster: results byte for byte the run here's" cmp -s cl.sel ref.sel
  # Results without pH and pe columns are placed by their solution numbers, on the finest grid:
  # the same cells are refined.
  sed -e 's/^\( *-pH *\)true/\1false/' -e 's/^\( *-pe *\)true/\1false/' "$DATA/fe-species.pqi" >nophpe.pqi
  run --template nophpe.pqi --output np.pqi --ph-min 0 --ph-max 12 --ph-delta 2 \
    --pe-min -16 --pe-max 20 --pe-delta 4 --run-phreeqc --refine 2 --jobs 2
  check "PHREEQC without pH and pe: exit 0" rc 0
  check "PHREEQC without pH and pe: no pH column" [ "$(head -n 1 np.sel | cut -f2 | tr -d ' ')" = Fe ]
  check "PHREEQC without pH and pe: the same solutions refined" \
    [ "$(awk -F'\t' 'NR>1 {print $1+0}' np.sel)" = "$(awk -F'\t' 'NR>1 {print $1+0}' ref.sel)" ]
  # fe-charge: solutions that do not converge, set aside level by level; the rows that converged
  # are still the finest grid's, and so are the failures.
  run --template "$DATA/fe-charge.pqi" --output charge.pqi --ph-min 2 --ph-max 14 --ph-delta 2 \
    --pe-min -10 --pe-max 16 --pe-delta 2 --run-phreeqc --refine 1 --jobs 2
  check "PHREEQC fe-charge refined: exit 1" rc 1
  check "PHREEQC fe-charge refined: failures listed" [ "$(wc -l <charge-failures.tsv)" -gt 1 ]
  run --template "$DATA/fe-charge.pqi" --output chargefull.pqi --ph-min 2 --ph-max 14 \
    --ph-delta 1 --pe-min -10 --pe-max 16 --pe-delta 1 --run-phreeqc --jobs 2
  check "PHREEQC fe-charge refined: each row the finest grid's" \
    [ "$(awk -F'\t' 'NR==FNR {row[$1+0]=$0; next} FNR>1 && row[$1+0] != $0' chargefull.sel charge.sel | wc -l)" = 0 ]
  cluster_refine clcharge --template "$DATA/fe-charge.pqi" --ph-min 2 --ph-max 14 --ph-delta 2 \
    --pe-min -10 --pe-max 16 --pe-delta 2 --refine 1
  check "PHREEQC fe-charge on a cluster: results as the run here" cmp -s clcharge.sel charge.sel
  check "PHREEQC fe-charge on a cluster: failures as the run here" \
    cmp -s clcharge-failures.tsv charge-failures.tsv
  check "PHREEQC fe-charge refined: each failure one of the finest grid's" \
    [ "$(awk -F'\t' 'NR==FNR {f[$1]=1; next} FNR>1 && !($1 in f)' chargefull-failures.tsv charge-failures.tsv | wc -l)" = 0 ]
  # An island: at 3e-8 mol/kgw iron Fe(OH)3(a) is saturated only from pH 7.4 to 8.6, narrower
  # than a starting cell of 2, and only the line of Fe+2 and Fe+3 crosses it. Refinement finds it
  # there and follows it across the cells whose corners agree (refining only cells whose own
  # corners differ kept 523 of its 3,120 points): its area is the whole finest grid's, in one
  # piece.
  island=(--template "$DATA/fe-island.pqi" --pe-min -19 --pe-max 19 --ph-min 1 --ph-max 13)
  run "${island[@]}" --output isle.pqi --ph-delta 2 --pe-delta 2 --run-phreeqc --refine 5 --jobs 2
  check "PHREEQC island refined: exit 0" rc 0
  run "${island[@]}" --output islefull.pqi --ph-delta 0.0625 --pe-delta 0.0625 --run-phreeqc --jobs 2
  check "PHREEQC island finest grid: exit 0" rc 0
  run --diagram isle.sel --minerals all --table isle.csv
  run --diagram islefull.sel --minerals all --table islefull.csv
  # The points of the island's field, and the pieces they make (side by side on the finest grid).
  island_points() { grep -c ',Fe(OH)3(a),' "$1"; }
  island_pieces() {
    awk -F, -v field="Fe(OH)3(a)" -v step=0.0625 -v ph0=1 -v pe0=-19 \
      -f "$tests_dir/field_pieces.awk" "$1"
  }
  full_area=$(island_points islefull.csv)
  refined_area=$(island_points isle.csv)
  check "PHREEQC island: found on the finest grid" [ "$full_area" -gt 1000 ]
  check "PHREEQC island: its area within 2 % of the finest grid's ($refined_area of $full_area)" \
    test $((100 * (refined_area - full_area))) -le $((2 * full_area)) \
    -a $((100 * (full_area - refined_area))) -le $((2 * full_area))
  check "PHREEQC island: in one piece on the finest grid" [ "$(island_pieces islefull.csv)" = 1 ]
  check "PHREEQC island: in one piece refined" [ "$(island_pieces isle.csv)" = 1 ]
  # One PHREEQC run on the refined output writes its results byte for byte.
  "$PHREEQC" isle.pqi isle.out "$PHREEQC_DATABASE" >/dev/null 2>&1
  check "PHREEQC island: PHREEQC on the output writes the results" cmp -s fe-island.sel isle.sel
  check "PHREEQC island: rows the finest grid's" \
    [ "$(awk -F'\t' 'NR==FNR {row[$1+0]=$0; next} FNR>1 && row[$1+0] != $0' islefull.sel isle.sel | wc -l)" = 0 ]
  # A join takes only what the run folder records as its run's. Small grids: two levels.
  small=(--ph-min 0 --ph-max 12 --ph-delta 2 --pe-min -16 --pe-max 20 --pe-delta 4 --refine 1)
  cluster_refine st --template "$DATA/fe-species.pqi" "${small[@]}"
  cp st.sel st-first.sel
  cp -r st.run/level-2 stale-level-2
  # Every level belongs to the run its folder records: a level of an earlier split of the folder
  # (here with less iron) is refused, not joined with the new level 1.
  sed 's/^\( *Fe  *\)0\.01/\11/' "$DATA/fe-species.pqi" >fe-more.pqi
  run --template fe-more.pqi --output st.pqi "${small[@]}" --split --scheduler parallel
  (cd st.run/level-1 && bash slurm-array.sh 1) >/dev/null 2>&1
  cp -r stale-level-2 st.run/level-2
  run --join st.run
  check "a level of another run: exit 1" rc 1
  check "a level of another run: named" stderr_has "st.run/level-2\" was written for another run than the one"
  check "a level of another run: the results left as they were" cmp -s st.sel st-first.sel
  check "a level of another run: no step chosen from it" [ ! -e st.run/level-2-round-2 ]
  # A level joined on its own is refused, with the way to join the run.
  run --join st.run/level-1
  check "a level joined on its own: exit 1" rc 1
  check "a level joined on its own: the way" stderr_has "is level 1 of the refined run in \"st.run\", not a run of its own. Join the refined run's folder: phpegen --join 'st.run'"
  check "a level joined on its own: nothing written" [ ! -e st.run/st.sel ]
  rm -r st.run/level-2
  run --join st.run
  check "the level of this run written: exit 0" rc 0
  # A level run with another database than the one the split recorded is named and left out,
  # though all of the level's parts were run with it.
  { cat "$PHREEQC_DATABASE"; printf '# another\n'; } >other.dat
  other=$PWD/other.dat
  (cd st.run/level-2 && PHREEQC_DATABASE=$other bash slurm-array.sh 1) >/dev/null 2>&1
  run --join st.run
  check "a level of another database: exit 1" rc 1
  check "a level of another database: named" stdout_has "part 1 ("
  check "a level of another database: why" stdout_has "was run with another database than the run folder records"
  check "a level of another database: the results left as they were" cmp -s st.sel st-first.sel
  # A level's manifest that lost a segment line is refused.
  sed -i '0,/^segment/{/^segment/d}' st.run/level-2/phpegen-run.txt
  run --join st.run
  check "a level that lost a segment: exit 1" rc 1
  check "a level that lost a segment: said" stderr_has "points, but its segments hold"

  # A file the template includes, changed between levels, is refused: the next level would
  # be computed with it as it is now, the levels before with it as it was.
  printf '# as it was\n' >extra.inc
  sed "/^END/i INCLUDE\$ $PWD/extra.inc" "$DATA/fe-species.pqi" >fe-inc.pqi
  run --template fe-inc.pqi --output inc.pqi "${small[@]}" --split --scheduler parallel
  (cd inc.run/level-1 && bash slurm-array.sh 1) >/dev/null 2>&1
  printf '# changed\n' >extra.inc
  run --join inc.run
  check "an included file changed: exit 1" rc 1
  check "an included file changed: named" stderr_has "extra.inc\" that the template reads has changed since"
  check "an included file changed: no next level" [ ! -e inc.run/level-2 ]
  # The parts a split's level finished are taken by --run-phreeqc, whatever its processes.
  printf '# as it was\n' >extra.inc
  run --template fe-inc.pqi --output inc.pqi "${small[@]}" --run-phreeqc --jobs 2
  check "split, then run here: exit 0" rc 0
  check "split, then run here: level 1 taken" stdout_has "36 solutions taken from the earlier run in inc.run"

  # The cells are chosen with the database the split recorded, whatever the join's environment:
  # split with PHREEQC_DATABASE alone (a relative name) and joined from another folder without it.
  cp "$PHREEQC_DATABASE" rel.dat
  mkdir envless
  PHREEQC_DATABASE=rel.dat run --template "$DATA/fe-species.pqi" --output envless/e.pqi \
    --ph-min 0 --ph-max 12 --ph-delta 2 --pe-min -16 --pe-max 20 --pe-delta 4 --refine 2 \
    --split --scheduler parallel
  cd envless || exit 1
  folder=e.run/level-1
  for _ in $(seq 20); do
    (cd "$folder" && while read -r line; do eval "$line"; done <parallel-commands.txt) >/dev/null 2>&1
    env -u PHREEQC_DATABASE "$PHPEGEN" --join e.run >out.txt 2>err.txt
    folder=$(sed -n 's/^Level .* written to \(.*\)$/\1/p' out.txt | tail -n 1)
    [ -n "$folder" ] || break
  done
  check "database recorded at the split: the cells a join with it chooses" cmp -s e.sel ../cl.sel
  cd .. || exit 1
  cd .. || exit 1
fi

finish
