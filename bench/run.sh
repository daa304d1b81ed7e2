#!/usr/bin/env bash
# The benchmark: whole runs of phpegen against a plain write of the same bytes (hyperfine), peak
# memory (/usr/bin/time -v), --dry-run across grid sizes (hyperfine), and what only a measurement
# inside the process shows (phpegen_bench, Google Benchmark).
#
#   bash bench/run.sh [--runs N] [--only NAME[,NAME...]] [--dir D] [--large] [--quick]
#
#   --runs N   timed runs of each command (default 10; 3 with --quick)
#   --only     sections to run, by name: whole-run, memory, dry-run, engine, diagram, totals, phreeqc, refine
#              (default: all)
#   --dir D    folder for the outputs (default $TMPDIR or /tmp); the reference grid writes about
#              450 MB there, twice; the scratch folder made there is removed at the end
#   --large    memory also on a grid ten times the reference (4.5 GB of output)
#   --quick    few runs and short in-process timings: shows that everything works
#
# Builds phpegen and phpegen_bench (Release) in $BUILD_DIR (default build-bench), unless $PHPEGEN
# and $PHPEGEN_BENCH name programs already built. Installs hyperfine and time when they are
# missing. Exports go to $BUILD_DIR/bench-results (or $RESULTS): one JSON and one Markdown file
# per comparison, and engine.json.
#
# Each section is a file bench/sections/NN-NAME.sh, run in the order of NN with the helpers of
# bench/lib.sh; a new comparison is a new file there (see docs/dev/performance.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

runs=""
only=""
dir=${TMPDIR:-/tmp}
LARGE=0
QUICK=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --large) LARGE=1; shift ;;
    --quick) QUICK=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/run.sh: unknown option $1; see --help" >&2; exit 2 ;;
  esac
done
if [ "$QUICK" = 1 ]; then RUNS=${runs:-3}; WARMUP=1; else RUNS=${runs:-10}; WARMUP=2; fi

names=()
for section in bench/sections/*.sh; do
  name=$(basename "$section" .sh)
  names+=("${name#[0-9][0-9]-}")
done
for want in ${only//,/ }; do
  case " ${names[*]} " in *" $want "*) ;; *)
    echo "bench/run.sh: no section named $want; the sections: ${names[*]}" >&2; exit 2 ;;
  esac
done

# What the build needs, and the measuring tools (hyperfine, /usr/bin/time), from the
# distribution's packages.
bash scripts/deps.sh --test hyperfine time

build=${BUILD_DIR:-build-bench}
if [ -z "${PHPEGEN:-}" ] || [ -z "${PHPEGEN_BENCH:-}" ]; then
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPHPEGEN_BUILD_TESTS=OFF \
      -DPHPEGEN_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j 2 --target phpegen phpegen_bench phpegen_make_results \
    phpegen_diagram_bench phpegen_boundary_accuracy >/dev/null
  PHPEGEN=$root/$build/app/phpegen
  PHPEGEN_BENCH=$root/$build/bench/phpegen_bench
  PHPEGEN_MAKE_RESULTS=$root/$build/bench/phpegen_make_results
  PHPEGEN_DIAGRAM_BENCH=$root/$build/bench/phpegen_diagram_bench
  PHPEGEN_BOUNDARY_ACCURACY=$root/$build/bench/phpegen_boundary_accuracy
fi
PHPEGEN_MAKE_RESULTS=${PHPEGEN_MAKE_RESULTS:-$(dirname "$PHPEGEN_BENCH")/phpegen_make_results}
PHPEGEN_DIAGRAM_BENCH=${PHPEGEN_DIAGRAM_BENCH:-$(dirname "$PHPEGEN_BENCH")/phpegen_diagram_bench}
PHPEGEN_BOUNDARY_ACCURACY=${PHPEGEN_BOUNDARY_ACCURACY:-$(dirname "$PHPEGEN_BENCH")/phpegen_boundary_accuracy}
RESULTS=${RESULTS:-$build/bench-results}
mkdir -p "$RESULTS"
RESULTS=$(cd "$RESULTS" && pwd)
TEMPLATE=$root/examples/fe-template.pqi
WORK=$(mktemp -d "$dir/phpegen-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export PHPEGEN PHPEGEN_BENCH PHPEGEN_MAKE_RESULTS PHPEGEN_DIAGRAM_BENCH PHPEGEN_BOUNDARY_ACCURACY
export TEMPLATE WORK RUNS WARMUP QUICK LARGE RESULTS

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/^Mem:/ {print $2}') GiB"
echo "kernel:  $(uname -sr); folder $WORK ($(stat -f -c %T "$WORK"))"
for section in bench/sections/*.sh; do
  name=$(basename "$section" .sh)
  name=${name#[0-9][0-9]-}
  case ",${only:-$name}," in *",$name,"*) ;; *) continue ;; esac
  echo
  echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  (source bench/lib.sh && source "$section")
done
echo
echo "(load average at the end $(cut -d' ' -f1-3 /proc/loadavg); exports in $RESULTS)"
