# Inside the process (phpegen_bench, Google Benchmark): the engine alone on the reference grid
# with every byte dropped, with and without a progress callback; one call of that callback; the
# checks; the counts and a dry run on the grids of the dry-run section. Medians of the
# repetitions.
if [ "$QUICK" = 1 ]; then
  set -- --benchmark_min_time=0.01 --benchmark_repetitions=1
else
  set -- --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true
fi
"$PHPEGEN_BENCH" "$@" --benchmark_out="$RESULTS/engine.json" --benchmark_out_format=json \
  2>&1 | grep -v -E '_(mean|stddev|cv) '
