#!/usr/bin/env bash
# Interrupting a batch run through the real program: SIGINT, SIGTERM and SIGHUP while the output
# is being written, or while the template is awaited, leave no temporary file, keep an existing
# output as it was, and end the program the way the signal ends it. SIGKILL, which no program can
# catch, leaves nothing behind either; a refined run interrupted in any level goes on to the
# results of a run never interrupted. Needs PHPEGEN (the program) and EXAMPLES (the bundled
# templates); FAKE_PHREEQC (the stand-in PHREEQC) and DATA (tests/data) for the refined run.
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
# Whether the run has its temporary file open in this folder (named or not): it is writing.
writing() {
  [ -n "$(find /proc/"$1"/fd -lname "$work/*" ! -lname "$work/std*" -print -quit 2>/dev/null)" ]
}

for sig in INT TERM HUP KILL; do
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

  started=""
  for _ in $(seq 1 600); do
    writing "$pid" && started=1 && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$started" ] || fail "$sig: the run never wrote to a temporary file ($(cat stderr.txt))"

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

# The same signals while the template is awaited: a FIFO without a writer keeps the program waiting
# to open it, and a writer that stalls after one line keeps it waiting to read.
mkfifo tpl.fifo
waits() { # pid: whether it sleeps in the kernel waiting for the FIFO
  local wchan
  wchan=$(cat "/proc/$1/wchan" 2>/dev/null) || return 1
  case $wchan in
  *wait_for_partner* | *pipe_read* | *fifo*) return 0 ;;
  "" | 0) sleep 1 && return 0 ;; # the kernel does not say; a second is plenty to get there
  esac
  return 1
}
for phase in open read; do
  for sig in INT TERM HUP; do
    printf '%s' "$old" >out.pqi
    writer=""
    if [ "$phase" = read ]; then
      (
        exec 3>tpl.fifo
        printf 'TITLE t\n' >&3
        exec sleep 600
      ) &
      writer=$!
    fi
    set -m
    "$PHPEGEN" --template tpl.fifo --output out.pqi >stdout.txt 2>stderr.txt &
    pid=$!
    set +m
    for _ in $(seq 1 200); do
      waits "$pid" && break
      sleep 0.05
    done
    kill -s "$sig" "$pid"
    wait "$pid"
    rc=$?
    [ -n "$writer" ] && kill "$writer" && wait "$writer" 2>/dev/null
    expected=$((128 + $(kill -l "$sig")))
    [ "$rc" = "$expected" ] || fail "$sig while waiting to $phase the template: exit status $rc, expected $expected ($(cat stderr.txt))"
    [ "$(cat stderr.txt)" = 'The run was cancelled; nothing was written to "out.pqi", which was left as it was.' ] ||
      fail "$sig while waiting to $phase the template: said $(cat stderr.txt)"
    [ "$(ls -A)" = "$(printf 'out.pqi\nstderr.txt\nstdout.txt\ntpl.fifo')" ] ||
      fail "$sig while waiting to $phase the template: files left behind: $(ls -A | tr '\n' ' ')"
    [ "$(cat out.pqi)" = "$(printf '%s' "$old")" ] || fail "$sig, $phase: the existing output changed"
  done
done

# A refined run interrupted in each of its four levels by each signal, SIGKILL too, and then run
# again with the same command: it goes on from the levels and parts finished, and its results
# and output are byte for byte those of a run never interrupted. With the stand-in PHREEQC
# (FAKE_PHREEQC, and DATA for its template), where they are given.
if [ -n "${FAKE_PHREEQC:-}" ] && [ -n "${DATA:-}" ]; then
  printf 'a database\n' >fake.dat
  refined=(--template "$DATA/mn.pqi" --ph-min 0 --ph-max 14 --ph-delta 2 --pe-min -20 --pe-max 20
    --pe-delta 4 --run-phreeqc --refine 3 --jobs 2 --part-size 20)
  export PHREEQC=$FAKE_PHREEQC PHREEQC_DATABASE=$PWD/fake.dat FAKE_PHREEQC_SPECIES=1
  "$PHPEGEN" "${refined[@]}" --output whole.pqi >/dev/null 2>&1 || fail "refined: the whole run failed"
  for sig in INT TERM HUP KILL; do
    for level in 1 2 3 4; do
      rm -rf cut.pqi cut.sel cut-failures.tsv cut.run
      set -m
      FAKE_PHREEQC_DELAY_MS=10 "$PHPEGEN" "${refined[@]}" --output cut.pqi >stdout.txt 2>stderr.txt &
      pid=$!
      set +m
      # Once a part of the level has finished, the signal comes.
      for _ in $(seq 1 600); do
        [ -n "$(find cut.run -path "cut.run/level-$level*/part-*/done" -print -quit 2>/dev/null)" ] &&
          break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
      done
      kill -s "$sig" "$pid"
      wait "$pid"
      rc=$?
      expected=$((128 + $(kill -l "$sig")))
      [ "$rc" = "$expected" ] ||
        fail "refined, $sig in level $level: exit status $rc, expected $expected ($(cat stderr.txt))"
      if [ "$sig" != KILL ]; then
        grep -q "Cancelled in level $level:" stderr.txt ||
          fail "refined, $sig in level $level: said $(cat stderr.txt)"
      fi
      "$PHPEGEN" "${refined[@]}" --output cut.pqi >stdout.txt 2>stderr.txt ||
        fail "refined, $sig in level $level: the run again failed ($(cat stderr.txt))"
      cmp -s cut.sel whole.sel || fail "refined, $sig in level $level: other results than the whole run's"
      cmp -s cut.pqi whole.pqi || fail "refined, $sig in level $level: another output than the whole run's"
    done
  done
fi

[ "$failed" = 0 ] && echo "interrupt tests passed"
exit "$failed"
