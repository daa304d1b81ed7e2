# The diagram at other totals from one run. Inside the process (phpegen_diagram_bench): one step
# of the Diagram window's Total slider on a run of about 100,000 points (made by
# phpegen_make_results from the diagram's fixture, pH by 0.038 and pe by 0.076): the diagram at
# the new total and drawn again with four solubility lines. Then, with real PHREEQC (skipped
# without it), the iron example (every iron species, hematite and goethite) drawn at four totals,
# 1e-8 to 1e-2 mol/kgw, on a grid of pH by 0.1 and pe by 0.2: PHREEQC run once and --diagram
# --total four times, against PHREEQC run four times, once at each total, and --diagram each;
# the ratio is what one run saves.
root=$(cd "$(dirname "$TEMPLATE")/.." && pwd)
fixture=${DIAGRAM_FIXTURE:-$root/../shared/phreeqc/results/fe-species-ph0-14x0.25-pe-20-20x0.5.sel}
if [ ! -f "$fixture" ]; then
  "$PHPEGEN_MAKE_RESULTS" "$root/tests/data/fe-species-ph0-14x1-pe-20-20x2.sel" \
    "$WORK/fixture.sel" 0.25 0.5 >/dev/null
  fixture=$WORK/fixture.sel
fi
# PHREEQC and its database found as the tests and phpegen find them.
# shellcheck source=tests/phreeqc_env.sh
source "$root/tests/phreeqc_env.sh"
[ -n "$real_database" ] || real_database=$root/../shared/phreeqc/database/phreeqc.dat
# The slider's step needs only the minerals' formulas: the small database of the tests does
# where no PHREEQC database is at hand.
database=$real_database
[ -r "$database" ] || database=$root/tests/data/formulas.dat
slider=$WORK/slider.sel
"$PHPEGEN_MAKE_RESULTS" "$fixture" "$slider" 0.038 0.076 | sed 's/^/slider file: /'
if [ -x "$PHPEGEN_DIAGRAM_BENCH" ]; then
  if [ "$QUICK" = 1 ]; then
    set -- --benchmark_min_time=0.01 --benchmark_repetitions=1
  else
    set -- --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true
  fi
  PHREEQC_DATABASE=$database PHPEGEN_DIAGRAM_FIXTURE=$slider "$PHPEGEN_DIAGRAM_BENCH" \
    --benchmark_filter=Total "$@" --benchmark_out="$RESULTS/totals.json" \
    --benchmark_out_format=json 2>&1 | grep -v -E '_(mean|stddev|cv) '
fi
rm -f "$slider"
echo

phreeqc=$real_phreeqc
database=$real_database
if ! have_phreeqc; then
  echo "skipped: no PHREEQC here (set PHREEQC and PHREEQC_DATABASE): one run and --total against four runs"
  return 0
fi
dir=$WORK/totals
mkdir -p "$dir"
sweep=$(grid 0.1 0.2)
[ "$QUICK" = 1 ] && sweep=$(grid 0.5 1)
totals="1e-8 1e-6 1e-4 1e-2"
# The example at each total, and at the first for the one run.
for t in $totals; do
  sed "s/^    Fe        0.01$/    Fe        $t mol\/kgw/" "$root/examples/iron.pqi" >"$dir/fe$t.pqi"
done
run() { # one PHREEQC run of a template into the output $2
  echo "$(q "$PHPEGEN") --template $(q "$dir/fe$1.pqi") --output $(q "$dir/$2.pqi") $sweep" \
    "--run-phreeqc --phreeqc $(q "$phreeqc") --database $(q "$database") >/dev/null"
}
draw() { # the diagram of the results $1 into $2.png, with more options
  local results=$1 png=$2
  shift 2
  echo "$(q "$PHPEGEN") --diagram $(q "$dir/$results.sel") --database $(q "$database")" \
    "--minerals all --plot $(q "$dir/$png.png") $* >/dev/null 2>&1"
}
# A run where solutions did not converge ends with status 1 (0.01 mol/kgw at a few points): its
# diagram is drawn all the same.
four_runs="" one_run="$(run 1e-8 one)"
for t in $totals; do
  four_runs+="${four_runs:+; }$(run "$t" "r$t"); $(draw "r$t" "r$t")"
  one_run+="; $(draw one "t$t" --total "$t")"
done
WARMUP=1 # each round runs PHREEQC
compare totals \
  -n "one run, --total at four totals" "$one_run" \
  -n "four runs, one at each total" "$four_runs"
