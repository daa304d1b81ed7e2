# A grid that refines itself against the whole finest grid: the iron template with 1e-6 mol/kgw Fe
# and its 14 iron species (fe-species-template.pqi of the PHREEQC notes, its saturation indices
# left out so that the fields compared are the species'), pH 0 to 12.8 and pe -19.2 to 19.2, a
# 0.8 grid with --refine 4 against the whole 0.05 grid, both --jobs 2, each timed from the template
# to the table (--run-phreeqc, then --diagram --table). Reports the share of the finest grid's
# points whose predominant species agree, the solutions each computed and the times. Run once: the
# whole grid takes about a minute. With --quick: a 1.6 grid with --refine 2 against the 0.4 grid.
# Needs PHREEQC (PHREEQC, or phreeqc on PATH) and its database (PHREEQC_DATABASE, or DATABASE);
# skipped without them.
phreeqc=${PHREEQC:-$(command -v phreeqc || true)}
database=${PHREEQC_DATABASE:-${DATABASE:-/work/shared/phreeqc/database/phreeqc.dat}}
if [ -z "$phreeqc" ] || [ ! -x "$phreeqc" ] || [ ! -r "$database" ]; then
  echo "skipped: no PHREEQC here (set PHREEQC and PHREEQC_DATABASE)"
  return 0
fi
dir=$WORK/refine
mkdir -p "$dir"
source_template=${FE_TEMPLATE:-/work/shared/phreeqc/fe-species-template.pqi}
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
  "$PHPEGEN" --template "$dir/fe.pqi" --output "$dir/$name.pqi" "$@" --run-phreeqc --jobs 2 \
    --phreeqc "$phreeqc" --database "$database" >"$dir/$name.out" 2>&1 &&
    "$PHPEGEN" --diagram "$dir/$name.sel" --table "$dir/$name.csv" --database "$database" \
      >>"$dir/$name.out" 2>&1 || echo "FAILED: $name (see its output below)" >&2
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
# Field by field over the finest grid's points. A point the refined table leaves "not computed"
# (a diagram without the inference of refined results) takes here, as the diagram's inference
# does, the field of the smallest cell of 2, 4, ... finest steps around it whose corners were
# computed and agree (on the grid's last row or column, the cell inside it); those points are
# counted apart.
awk -F, -v fine="$fine" -v levels="$levels" -v ni="$(awk -v f="$fine" 'BEGIN { print int(12.8 / f + 0.5) }')" \
  -v nj="$(awk -v f="$fine" 'BEGIN { print int(38.4 / f + 0.5) }')" '
  function key(x, y) { return sprintf("%d %d", int(x / fine + 0.5), int((y + 19.2) / fine + 0.5)) }
  FNR == 1 { file++; next }
  file == 1 { full[key($1, $2)] = $3; next }
  { status[key($1, $2)] = $NF; field[key($1, $2)] = $3 }
  END {
    for (k in full) {
      n++
      split(k, at, " ")
      f = field[k]; s = status[k]
      if (s == "not computed") {
        f = ""
        for (l = 1; l <= levels && f == ""; l++) {
          size = 2 ^ l
          i0 = int(at[1] / size) * size; j0 = int(at[2] / size) * size
          # On the last column or row of the grid: the cell inside it.
          if (i0 + size > ni) i0 -= size
          if (j0 + size > nj) j0 -= size
          c1 = field[i0 " " j0]; ok = status[i0 " " j0] == "computed"
          for (c = 1; c < 4; c++) {
            ck = (i0 + (c % 2) * size) " " (j0 + int(c / 2) * size)
            ok = ok && status[ck] == "computed" && field[ck] == c1
          }
          if (ok) f = c1
        }
        bench++
      } else if (s == "inferred") {
        table++
      }
      if (f == full[k]) same++
    }
    printf "predominant species equal at %d of %d points of the finest grid: %.2f %% (target >= 99.5 %%); inferred by the diagram %d, by this benchmark %d\n", same, n, 100 * same / n, table, bench
  }' "$dir/full.csv" "$dir/refined.csv" | tee "$RESULTS/refine.md"
awk -v fs="$full_solutions" -v rs="$refined_solutions" -v ft="$full_seconds" -v rt="$refined_seconds" \
  -v coarse="$coarse" -v fine="$fine" -v levels="$levels" 'BEGIN {
    printf "solutions: %d refined (%s grid, --refine %d) against %d (whole %s grid): %.1f %% (target <= 10 %%)\n", rs, coarse, levels, fs, fine, 100 * rs / fs
    printf "template to table: %.2f s refined against %.2f s whole: %.3f of it (target <= 0.2)\n", rt, ft, rt / ft
  }' | tee -a "$RESULTS/refine.md"
rm -rf "$dir"
