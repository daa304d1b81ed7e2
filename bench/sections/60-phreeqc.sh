# PHREEQC on every core: phpegen --run-phreeqc on a grid of 41,941 solutions (the bundled
# template, pH 0 to 14 in steps of 0.035, pe -20 to 20 in steps of 0.2) against one PHREEQC
# process on the single output, with the same PHREEQC and database: --jobs 2 and --jobs 1, the
# output written, the parts written and run, the results joined, process start included; and
# --jobs 2 --keep-reports, whose parts have PHREEQC write its full report as one process does. Then
# the peak memory of phpegen itself and of the largest PHREEQC it starts, sampled from /proc every
# 20 ms, on this grid and on one four times as large, against PHREEQC alone on the first.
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
dir=$WORK/phreeqc
mkdir -p "$dir/single"
sweep=$(grid 0.035 0.2)
large=$(grid 0.0175 0.1)
if [ "$QUICK" = 1 ]; then
  sweep=$(grid 0.25 0.5)
  large=$(grid 0.125 0.5)
fi
WARMUP=1 # each run takes seconds
run_phreeqc() { # the options of one phpegen --run-phreeqc in $dir
  echo "--template $(q "$TEMPLATE") --output $(q "$dir/grid.pqi") $1 --run-phreeqc" \
    "--phreeqc $(q "$phreeqc") --database $(q "$database") --jobs $2"
}
"$PHPEGEN" --template "$TEMPLATE" --output "$dir/grid.pqi" $sweep
echo "PHREEQC: $phreeqc; database: $database"

# The three commands in turns, each once per round and the order rotated from round to round,
# so that a machine whose load changes (other people's work) weighs on all three alike; hyperfine
# would run all rounds of one command before the next.
commands=(
  "cd $(q "$dir/single") && $(q "$phreeqc") ../grid.pqi grid.out $(q "$database")"
  "$(q "$PHPEGEN") $(run_phreeqc "$sweep" 2)"
  "$(q "$PHPEGEN") $(run_phreeqc "$sweep" 1)"
  "$(q "$PHPEGEN") $(run_phreeqc "$sweep" 2) --keep-reports"
)
names=("phreeqc on the output (one process)" "phpegen --run-phreeqc --jobs 2"
       "phpegen --run-phreeqc --jobs 1" "phpegen --run-phreeqc --jobs 2 --keep-reports")
n=${#commands[@]}
times=("" "" "" "")
cpus=("" "" "" "")
for ((round = 0; round < RUNS + WARMUP; round++)); do
  for ((k = 0; k < n; k++)); do
    c=$(((round + k) % n))
    rm -rf "$dir/grid.run" "$dir/single"/*
    sync
    sleep 0.5
    /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" bash -c "${commands[$c]}" >/dev/null 2>&1 ||
      echo "FAILED: ${names[$c]}"
    [ "$round" -lt "$WARMUP" ] && continue
    read -r wall user system <"$WORK/time.txt"
    times[$c]+="$wall "
    cpus[$c]+="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') "
  done
done
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
{
  echo "| median of $RUNS rounds (load average $(cut -d' ' -f1-3 /proc/loadavg)) | seconds | ratio | CPU seconds | ratio |"
  echo "|---|---|---|---|---|"
  for ((c = 0; c < n; c++)); do
    echo "$(median "${times[$c]}") $(median "${cpus[$c]}") ${names[$c]}"
  done | awk '{ w = $1; u = $2; $1 = $2 = ""; sub(/^ +/, ""); if (NR == 1) { bw = w; bu = u }
               printf "| %s | %.2f | %.2f | %.2f | %.2f |\n", $0, w, w / bw, u, u / bu }'
} | tee "$RESULTS/phreeqc.md"
echo "(expected: --jobs 2 near 0.35 of one process on this 2-core machine, --jobs 1 near 0.65;"
echo " --keep-reports: parts that write PHREEQC's full report, as before they asked for none)"
echo "(each round's seconds: $(for ((c = 0; c < n; c++)); do printf '[%s] ' "${times[$c]% }"; done))"
echo "(CPU seconds: user and system time of the command and every process it waited for)"

# Peak memory (VmHWM) of a process and of each PHREEQC it starts, sampled every 20 ms; prints
# "OWN_KIB LARGEST_PHREEQC_KIB PHREEQC_PROCESSES MOST_SOLUTIONS_IN_ONE_INPUT".
hwm() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
watch_run() {
  "$@" >"$WORK/stdout.txt" 2>&1 &
  local pid=$! own=0 largest=0 processes=0 most=0 v n c
  local -A seen=()
  while kill -0 "$pid" 2>/dev/null; do
    v=$(hwm "$pid")
    [ -n "$v" ] && [ "$v" -gt "$own" ] && own=$v
    for c in $(pgrep -P "$pid"); do
      v=$(hwm "$c")
      [ -n "$v" ] && [ "$v" -gt "$largest" ] && largest=$v
      if [ -z "${seen[$c]:-}" ]; then
        seen[$c]=1
        processes=$((processes + 1))
        n=$(grep -c '^SOLUTION' "$(readlink "/proc/$c/cwd" 2>/dev/null)/part.pqi" 2>/dev/null || true)
        [ -n "$n" ] && [ "$n" -gt "$most" ] && most=$n
      fi
    done
    sleep 0.02
  done
  wait "$pid" || true
  echo "$own $largest $processes $most"
}
sel=$(sed -n 's/^ *-file *//p' "$TEMPLATE" | tr -d '\r')
printf '%-34s %12s %12s %20s %18s\n' "" solutions "own MiB" "largest PHREEQC MiB" "solutions/input"
rm -rf "${dir:?}/single"/*
read -r kib seconds < <(cd "$dir/single" && peak_memory "$phreeqc" ../grid.pqi grid.out "$database" 2>/dev/null)
solutions=$(grep -c '^SOLUTION' "$dir/grid.pqi")
awk -v n="$solutions" -v k="$kib" \
  'BEGIN { printf "%-34s %12d %12s %20.1f %18d\n", "phreeqc on the output", n, "", k / 1024, n }'
for grid_options in "$sweep" "$large"; do
  rm -rf "$dir/grid.run"
  read -r own largest processes most < <(watch_run "$PHPEGEN" $(run_phreeqc "$grid_options" 2))
  solutions=$(sed -n 's/^\([0-9]*\) of [0-9]* grid points written.*/\1/p' "$WORK/stdout.txt")
  awk -v n="$solutions" -v o="$own" -v l="$largest" -v p="$processes" -v m="$most" \
    'BEGIN { printf "%-34s %12d %12.1f %20.1f %18s\n", "phpegen --run-phreeqc --jobs 2", n, o / 1024, l / 1024, m " (" p - 1 " runs)" }'
  if [ "$grid_options" = "$sweep" ]; then
    # The joined results are named after the output; one PHREEQC process writes the template's.
    if cmp -s "$dir/grid.sel" "$dir/single/$sel"; then
      same="the joined grid.sel is byte for byte the one PHREEQC process's $sel"
    else
      same="the joined grid.sel DIFFERS from the one PHREEQC process's $sel"
    fi
  fi
done
echo "(runs: the PHREEQC processes the sampling saw, besides the quick check; $same)"
rm -rf "$dir"
