# Helpers for the benchmark's sections (bench/sections/*.sh), sourced by bench/run.sh.
# A section finds in its environment:
#   PHPEGEN        the phpegen program          PHPEGEN_BENCH  the in-process benchmark
#   PHPEGEN_MAKE_RESULTS  makes large selected output files for the diagram
#   PHPEGEN_DIAGRAM_BENCH the diagram inside the process
#   PHPEGEN_BOUNDARY_ACCURACY  the boundary accuracy of --boundaries lines (refine section)
#   TEMPLATE       examples/fe-template.pqi     WORK           a scratch folder, removed at the end
#   RUNS, WARMUP   runs and warm-up runs for each command of a comparison
#   QUICK, LARGE   1 with --quick or --large, else 0
#   RESULTS        the folder for JSON and Markdown exports

# Quotes one word for the shell commands that hyperfine runs.
q() { printf '%q' "$1"; }

# The grid options of phpegen for pH 0 to 14 and pe -20 to 20 in the given steps.
grid() {
  echo "--ph-min=0 --ph-max=14 --ph-delta=$1 --pe-min=-20 --pe-max=20 --pe-delta=$2"
}

# compare NAME HYPERFINE-ARGUMENTS...
# Runs hyperfine over the commands given (name each with -n NAME before it), with the warm-up and
# runs of this benchmark, exports $RESULTS/NAME.json and $RESULTS/NAME.md, and then prints each
# command's median and its ratio to the first command's median.
compare() {
  local name=$1
  shift
  hyperfine --style basic --warmup "$WARMUP" --runs "$RUNS" \
    --export-json "$RESULTS/$name.json" --export-markdown "$RESULTS/$name.md" "$@"
  echo
  medians "$RESULTS/$name.json"
}

# Prints the median of each command of a hyperfine JSON export and its ratio to the first.
medians() {
  awk '
    /"command":/ { sub(/^[^:]*: *"/, ""); sub(/",?$/, ""); cmd = $0 }
    /"median":/  { sub(/^[^:]*: */, ""); sub(/,$/, ""); n++; name[n] = cmd; med[n] = $0 + 0 }
    END {
      printf "%-40s %12s %10s\n", "median of the runs", "seconds", "ratio"
      for (i = 1; i <= n; i++) printf "%-40s %12.4f %10.2f\n", name[i], med[i], med[i] / med[1]
    }' "$1"
}

# median_of JSON INDEX: the median in seconds of the INDEX-th command (from 1).
median_of() {
  awk -v want="$2" '/"median":/ { if (++n == want) { sub(/^[^:]*: */, ""); sub(/,$/, ""); print $0 + 0 } }' "$1"
}

# peak_memory COMMAND...: runs the command under /usr/bin/time -v, its standard output going to
# $WORK/stdout.txt; prints "KIB SECONDS" (peak resident memory, elapsed wall time). Fails when the
# command fails.
peak_memory() {
  /usr/bin/time -v -o "$WORK/time.txt" "$@" >"$WORK/stdout.txt"
  awk -F': ' '
    /Maximum resident set size/ { kib = $2 }
    /Elapsed \(wall clock\)/    { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    END { print kib, s }' "$WORK/time.txt"
}
