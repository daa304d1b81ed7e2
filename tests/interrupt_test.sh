#!/usr/bin/env bash
# Interrupting a batch run through the real program: SIGINT, SIGTERM and SIGHUP while the output
# is being written leave no temporary file, keep an existing output as it was, and end the program
# the way the signal ends it. Needs PHPEGEN (the program) and EXAMPLES (the bundled templates).
set -u
: "${PHPEGEN:?}" "${EXAMPLES:?}"
case $PHPEGEN in */* | /*) PHPEGEN=$(realpath "$PHPEGEN") ;; esac
EXAMPLES=$(realpath "$EXAMPLES")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

old=$'an earlier output\r\nkept byte for byte\r\n'
for sig in INT TERM HUP; do
  printf '%s' "$old" >out.pqi
  # 56 million grid points, gigabytes of output: the run is still writing when the signal comes.
  # Job control gives the background run the usual SIGINT handling (a script's background jobs
  # would otherwise ignore it); the file size limit keeps the disk safe should the signal be lost.
  set -m
  (
    ulimit -f 1048576
    exec "$PHPEGEN" --template "$EXAMPLES/fe-template.pqi" --output out.pqi \
      --ph-min 0 --ph-max 14 --ph-delta 0.001 --pe-min -20 --pe-max 20 --pe-delta 0.01
  ) >stdout.txt 2>stderr.txt &
  pid=$!
  set +m

  tmp=""
  for _ in $(seq 1 600); do
    tmp=$(find . -maxdepth 1 -name '.out.pqi.*.tmp' -size +0 -printf '%f\n' | head -n 1)
    [ -n "$tmp" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$tmp" ] || fail "$sig: the run never wrote to a temporary file ($(cat stderr.txt))"

  kill -s "$sig" "$pid"
  wait "$pid"
  rc=$?
  expected=$((128 + $(kill -l "$sig")))
  [ "$rc" = "$expected" ] || fail "$sig: exit status $rc, expected $expected ($(cat stderr.txt))"
  [ "$(ls -A)" = "$(printf 'out.pqi\nstderr.txt\nstdout.txt')" ] ||
    fail "$sig: files left behind: $(ls -A | tr '\n' ' ')"
  [ "$(cat out.pqi)" = "$(printf '%s' "$old")" ] || fail "$sig: the existing output changed"
  [ ! -s stdout.txt ] || fail "$sig: an interrupted run reported success: $(cat stdout.txt)"
done

[ "$failed" = 0 ] && echo "interrupt tests passed"
exit "$failed"
