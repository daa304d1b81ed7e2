# The checks the command-line tests share; sourced by them. run keeps the program's standard
# output, standard error and exit status in out.txt, err.txt and rc.txt of the current folder.
passed=0
failed=0

check() { # name, then a command that must succeed
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
    echo "  stdout: $(cat out.txt 2>/dev/null)" >&2
    echo "  stderr: $(cat err.txt 2>/dev/null)" >&2
  fi
}
run() { "$PHPEGEN" "$@" >out.txt 2>err.txt; echo $? >rc.txt; }
rc() { [ "$(cat rc.txt)" = "$1" ]; }
stdout_is() { [ "$(cat out.txt)" = "$1" ]; }
stderr_is() { [ "$(cat err.txt)" = "$1" ]; }
stdout_has() { grep -qF -- "$1" out.txt; }
stderr_has() { grep -qF -- "$1" err.txt; }

finish() { # the summary, and the test's exit status
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
