#!/usr/bin/env bash
# Builds the benchmark (Release) and runs it; the options go to phpegen_bench (see --help), e.g.
#   bash bench/run.sh --repeat 9
# The outputs go to a temporary folder in $TMPDIR (or /tmp), or in the folder given with --dir:
# the reference grid writes about 450 MB there, and the folder is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPHPEGEN_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target phpegen_bench >/dev/null
args=()
# The real program too, for its peak memory and its --dry-run, when it builds here.
if cmake --build "$build" -j 2 --target phpegen >/dev/null 2>&1 && [ -x "$build/app/phpegen" ]; then
  args+=(--phpegen "$build/app/phpegen")
else
  echo "(phpegen itself is not built in $build: its memory is not measured)"
fi

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/^Mem:/ {print $2}') GiB"
echo "kernel:  $(uname -sr); load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/phpegen_bench" ${args[@]+"${args[@]}"} "$@"

# The same peak memory as /usr/bin/time reports it, for the reference grid.
case " $* " in *" --help "* | *" -h "* | *" --only "*) exit 0 ;; esac
if [ ${#args[@]} -gt 0 ] && [ -x /usr/bin/time ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/phpegen-bench-time-XXXXXX")
  trap 'rm -rf "$dir"' EXIT
  echo
  echo "== /usr/bin/time -v $build/app/phpegen on the reference grid"
  /usr/bin/time -v "$build/app/phpegen" --template examples/fe-template.pqi --output "$dir/out.pqi" \
    --ph-min=0 --ph-max=14 --ph-delta=0.01 --pe-min=-20 --pe-max=20 --pe-delta=0.02 2>&1 |
    grep -E "written|Elapsed|Maximum resident"
fi
