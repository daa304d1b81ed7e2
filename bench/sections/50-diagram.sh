# The diagram of PHREEQC's results: phpegen --diagram reads a selected output file, places its
# rows on the pe-pH grid, draws the predominance map with the mineral fields (--minerals all) and
# saves it. On the iron fixture (2385 rows, 24 columns: ../shared/phreeqc/results beside the
# checkout where this machine has it, else made like it from tests/data) and on a file of its columns with 1,464,659
# rows (pH 0 to 14 in steps of 0.01, pe -20 to 20 in steps of 0.02: the reference grid, 458 MB),
# made by phpegen_make_results. The grid's picture (--plot without --diagram) shows what starting
# the program and Qt costs alone.
root=$(cd "$(dirname "$TEMPLATE")/.." && pwd)
fixture=${DIAGRAM_FIXTURE:-$root/../shared/phreeqc/results/fe-species-ph0-14x0.25-pe-20-20x0.5.sel}
if [ ! -f "$fixture" ]; then
  "$PHPEGEN_MAKE_RESULTS" "$root/tests/data/fe-species-ph0-14x1-pe-20-20x2.sel" \
    "$WORK/fixture.sel" 0.25 0.5 >/dev/null
  fixture=$WORK/fixture.sel
fi
echo "fixture: $fixture ($(($(wc -l <"$fixture") - 1)) rows)"
# The minerals' fields need their formulas from a database: PHREEQC_DATABASE, else DATABASE, else
# PHREEQC's own where this machine has it, else the formulas of the tests' data.
database=${PHREEQC_DATABASE:-${DATABASE:-$root/../shared/phreeqc/database/phreeqc.dat}}
[ -r "$database" ] || database=$root/tests/data/formulas.dat
echo "database: $database"
d="$(q "$PHPEGEN") --diagram $(q "$fixture") --database $(q "$database")"
compare diagram-fixture \
  -n "grid picture (program and Qt start)" "$(q "$PHPEGEN") --plot $(q "$WORK/grid.png")" \
  -n "read only" "$d" \
  -n "read, draw, save PNG" "$d --minerals all --plot $(q "$WORK/d.png")" \
  -n "read, draw, save SVG" "$d --minerals all --plot $(q "$WORK/d.svg")" \
  -n "read, draw, save PDF" "$d --minerals all --plot $(q "$WORK/d.pdf")" \
  -n "read, draw, save PNG and table" \
  "$d --minerals all --plot $(q "$WORK/d.png") --table $(q "$WORK/d.csv")"

# Inside the process, without the program's and Qt's start (phpegen_diagram_bench).
if [ -x "$PHPEGEN_DIAGRAM_BENCH" ]; then
  echo
  if [ "$QUICK" = 1 ]; then
    set -- --benchmark_min_time=0.01 --benchmark_repetitions=1
  else
    set -- --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true
  fi
  PHREEQC_DATABASE=$database PHPEGEN_DIAGRAM_FIXTURE=$fixture "$PHPEGEN_DIAGRAM_BENCH" "$@" \
    --benchmark_out="$RESULTS/diagram.json" --benchmark_out_format=json 2>&1 |
    grep -v -E '_(mean|stddev|cv) '
fi
echo

large=$WORK/large.sel
rows=0.01
[ "$QUICK" = 1 ] && rows=0.05 # a quick round: 59,000 rows
"$PHPEGEN_MAKE_RESULTS" "$fixture" "$large" "$rows" "$(awk -v s="$rows" 'BEGIN { print 2 * s }')" |
  sed 's/^/large file: /'
echo "large file: $(stat -c %s "$large") bytes"
l="$(q "$PHPEGEN") --diagram $(q "$large") --database $(q "$database")"
large_runs=$((RUNS < 5 ? RUNS : 5))
hyperfine --style basic --warmup 1 --runs "$large_runs" \
  --export-json "$RESULTS/diagram-large.json" --export-markdown "$RESULTS/diagram-large.md" \
  -n "read only" "$l" \
  -n "read, draw, save PNG" "$l --minerals all --plot $(q "$WORK/l.png")" \
  -n "read, draw, save PNG and table" \
  "$l --minerals all --plot $(q "$WORK/l.png") --table $(q "$WORK/l.csv")"
echo
medians "$RESULTS/diagram-large.json"
echo
printf '%-34s %10s %10s\n' "peak memory, large file" "MiB" "seconds"
for what in read draw table; do
  case $what in
    read) args=() ;;
    draw) args=(--minerals all --plot "$WORK/l.png") ;;
    table) args=(--minerals all --plot "$WORK/l.png" --table "$WORK/l.csv") ;;
  esac
  read -r kib seconds < <(peak_memory "$PHPEGEN" --diagram "$large" --database "$database" "${args[@]}")
  awk -v w="$what" -v k="$kib" -v s="$seconds" 'BEGIN { printf "%-34s %10.1f %10.2f\n", w, k / 1024, s }'
done
rm -f "$large" "$WORK"/l.*
