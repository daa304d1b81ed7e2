# A grid that refines itself against the whole finest grid: the iron template with 1e-6 mol/kgw Fe
# and its 14 iron species (fe-species-template.pqi of the PHREEQC notes, its saturation indices
# left out so that the fields compared are the species'), pH 0 to 12.8 and pe -19.2 to 19.2, a
# 0.8 grid with --refine 4 against the whole 0.05 grid, both --jobs 2, each timed from the template
# to the table (--run-phreeqc, then --diagram --table). Reports the share of the finest grid's
# points whose predominant species agree, the solutions each computed and the times, and the
# boundary accuracy of the refined run's lines (phpegen_boundary_accuracy). Then the island of
# tests/data/fe-island.pqi (Fe(OH)3(a) only from pH 7.4 to 8.6 at 3e-8 mol/kgw Fe, crossed only by
# the line of Fe+2 and Fe+3), pH 1 to 13 and pe -19 to 19, a 2 grid with --refine 5 against the
# whole 0.0625 grid: the island's area and pieces, the fields (species and stable mineral) equal,
# the solutions and the times. Run once: the whole grids take about a minute. With --quick: a 1.6
# grid with --refine 2 against the 0.4 grid, and the island from 2 with --refine 3 against 0.25.
# Needs PHREEQC (PHREEQC, phreeqc on PATH, or the one scripts/phreeqc.sh built) and its database
# (PHREEQC_DATABASE, DATABASE, ../shared beside the checkout, or the one beside PHREEQC); skipped
# without them.
phreeqc=${PHREEQC:-$(command -v phreeqc || true)}
[ -n "$phreeqc" ] || [ ! -x "$root/.local/phreeqc/phreeqc" ] || phreeqc=$root/.local/phreeqc/phreeqc
database=${PHREEQC_DATABASE:-${DATABASE:-$root/../shared/phreeqc/database/phreeqc.dat}}
[ -r "$database" ] || [ -z "$phreeqc" ] || database=$(dirname "$phreeqc")/database/phreeqc.dat
if [ -z "$phreeqc" ] || [ ! -x "$phreeqc" ] || [ ! -r "$database" ]; then
  echo "skipped: no PHREEQC here (set PHREEQC and PHREEQC_DATABASE)"
  return 0
fi
dir=$WORK/refine
mkdir -p "$dir"
source_template=${FE_TEMPLATE:-$root/../shared/phreeqc/fe-species-template.pqi}
if [ ! -r "$source_template" ]; then
  echo "skipped: no iron template at $source_template (set FE_TEMPLATE)"
  return 0
fi
# 0.01 mmol/kgw Fe in the template: 0.001 mmol/kgw is 1e-6 mol/kgw.
sed -e 's/^\( *Fe \+\)0\.01\( *\r\{0,1\}\)$/\10.001\2/' -e '/-saturation_indices/d' \
  "$source_template" >"$dir/fe.pqi"
grep -q '^ *Fe *0\.001' "$dir/fe.pqi" || { echo "FAILED: the template's Fe line not found"; return 0; }
coarse=0.8 fine=0.05 levels=4
[ "$QUICK" = 1 ] && coarse=1.6 fine=0.4 levels=2
ranges() { echo "--ph-min 0 --ph-max 12.8 --ph-delta $1 --pe-min -19.2 --pe-max 19.2 --pe-delta $1"; }
# One timed run from the template to the table: prints its seconds.
to_table() { # NAME, then the options of --run-phreeqc
  local name=$1 start end
  shift
  rm -rf "${dir:?}/$name.run" "$dir/$name".*
  start=$(date +%s.%N)
  "$PHPEGEN" --template "${bench_template:-$dir/fe.pqi}" --output "$dir/$name.pqi" "$@" \
    --run-phreeqc --jobs 2 --phreeqc "$phreeqc" --database "$database" >"$dir/$name.out" 2>&1 &&
    "$PHPEGEN" --diagram "$dir/$name.sel" --table "$dir/$name.csv" --database "$database" \
      ${diagram_options:-} >>"$dir/$name.out" 2>&1 || echo "FAILED: $name (see its output below)" >&2
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }'
}
# shellcheck disable=SC2046
full_seconds=$(to_table full $(ranges $fine))
# shellcheck disable=SC2046
refined_seconds=$(to_table refined $(ranges $coarse) --refine $levels)
grep -h "Level \|Refined\|solutions computed\|FAILED" "$dir/refined.out" "$dir/full.out" || true
full_solutions=$(($(wc -l <"$dir/full.sel") - 1))
refined_solutions=$(($(wc -l <"$dir/refined.sel") - 1))
# Field by field over the finest grid's points. The diagram gives every point of refined results
# a field, computed or inferred from the smallest cell around it whose corners agree; a point it
# leaves "not computed" is counted apart (a check: none is expected) and compared as it is.
awk -F, -v fine="$fine" '
  function key(x, y) { return sprintf("%d %d", int(x / fine + 0.5), int((y + 19.2) / fine + 0.5)) }
  FNR == 1 { file++; next }
  file == 1 { full[key($1, $2)] = $3; next }
  { status[key($1, $2)] = $NF; field[key($1, $2)] = $3 }
  END {
    for (k in full) {
      n++
      if (status[k] == "inferred") inferred++
      else if (status[k] != "computed") left++
      if (field[k] == full[k]) same++
    }
    printf "predominant species equal at %d of %d points of the finest grid: %.2f %% (target >= 99.5 %%); inferred by the diagram %d, left without a field %d\n", same, n, 100 * same / n, inferred, left
  }' "$dir/full.csv" "$dir/refined.csv" | tee "$RESULTS/refine.md"
awk -v fs="$full_solutions" -v rs="$refined_solutions" -v ft="$full_seconds" -v rt="$refined_seconds" \
  -v coarse="$coarse" -v fine="$fine" -v levels="$levels" 'BEGIN {
    printf "solutions: %d refined (%s grid, --refine %d) against %d (whole %s grid): %.1f %% (target <= 10 %%)\n", rs, coarse, levels, fs, fine, 100 * rs / fs
    printf "template to table: %.2f s refined against %.2f s whole: %.3f of it (target <= 0.2)\n", rt, ft, rt / ft
  }' | tee -a "$RESULTS/refine.md"
# The refined run's lines (--boundaries, outside the timings) against the database's log K and
# PHREEQC's activity coefficients at each vertex, from the template's own SOLUTION block.
if "$PHPEGEN" --diagram "$dir/refined.sel" --boundaries "$dir/refined-lines.csv" \
  --database "$database" >"$dir/lines.out" 2>&1; then
  mkdir -p "$dir/accuracy"
  { "$PHPEGEN_BOUNDARY_ACCURACY" "$dir/refined-lines.csv" "$dir/fe.pqi" "$phreeqc" "$database" \
    "$dir/accuracy" 2>&1 || echo "FAILED: the boundary accuracy"; } | tee -a "$RESULTS/refine.md"
else
  echo "FAILED: --boundaries on the refined results: $(cat "$dir/lines.out")" | tee -a "$RESULTS/refine.md"
fi

# The island: a field narrower than a starting cell, followed across the cells whose corners agree.
bench_template=tests/data/fe-island.pqi diagram_options="--minerals all"
island_fine=0.0625 island_levels=5
[ "$QUICK" = 1 ] && island_fine=0.25 island_levels=3
island() { echo "--ph-min 1 --ph-max 13 --ph-delta $1 --pe-min -19 --pe-max 19 --pe-delta $1"; }
# shellcheck disable=SC2046
island_full_seconds=$(to_table islefull $(island $island_fine))
# shellcheck disable=SC2046
island_refined_seconds=$(to_table isle $(island 2) --refine $island_levels)
grep -h "round\|Refined\|FAILED" "$dir/isle.out" "$dir/islefull.out" || true
island_full_solutions=$(($(wc -l <"$dir/islefull.sel") - 1))
island_refined_solutions=$(($(wc -l <"$dir/isle.sel") - 1))
# Fields (species and stable mineral) point by point, and the island's area; then its pieces
# (points side by side on the finest grid).
awk -F, -v fine="$island_fine" '
  function key(x, y) { return sprintf("%d %d", int((x - 1) / fine + 0.5), int((y + 19) / fine + 0.5)) }
  FNR == 1 { file++; next }
  file == 1 { full[key($1, $2)] = $3 "|" $4; if ($4 == "Fe(OH)3(a)") fa++; next }
  { field[key($1, $2)] = $3 "|" $4; if ($4 == "Fe(OH)3(a)") ra++ }
  END {
    for (k in full) { n++; if (field[k] == full[k]) same++ }
    printf "island: Fe(OH)3(a) at %d points refined against %d of the whole grid (%.2f %%, target within 2 %%); fields equal at %d of %d points (%.2f %%)\n", ra, fa, 100 * ra / fa, same, n, 100 * same / n
  }' "$dir/islefull.csv" "$dir/isle.csv" | tee -a "$RESULTS/refine.md"
island_pieces() {
  awk -F, -v field="Fe(OH)3(a)" -v step="$island_fine" -v ph0=1 -v pe0=-19 \
    -f "$root/tests/field_pieces.awk" "$1"
}
echo "island: in $(island_pieces "$dir/isle.csv") piece(s) refined, $(island_pieces "$dir/islefull.csv") on the whole grid" | tee -a "$RESULTS/refine.md"
awk -v fs="$island_full_solutions" -v rs="$island_refined_solutions" -v ft="$island_full_seconds" \
  -v rt="$island_refined_seconds" -v fine="$island_fine" -v levels="$island_levels" 'BEGIN {
    printf "island: solutions %d refined (2 grid, --refine %d) against %d (whole %s grid): %.1f %%; template to table %.2f s against %.2f s: %.3f of it\n", rs, levels, fs, fine, 100 * rs / fs, rt, ft, rt / ft
  }' | tee -a "$RESULTS/refine.md"
rm -rf "$dir"
