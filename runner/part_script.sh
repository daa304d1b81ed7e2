set -u
me=@SCRIPT@
phreeqc=${PHREEQC:-@PROGRAM_WORD@}
database=${PHREEQC_DATABASE:-@DATABASE_WORD@}
keep_reports=@KEEP@
# PHREEQC is ended when what it prints has not grown for this many seconds (0: never).
part_timeout=${PHPEGEN_PART_TIMEOUT:-@TIMEOUT@}
case $part_timeout in
  '' | *[!0-9]*)
    echo "$me: PHPEGEN_PART_TIMEOUT must be a whole number of seconds, not \"$part_timeout\"" >&2
    exit 2 ;;
esac
parts=@PARTS@

# A task's number counts from PHPEGEN_PART_OFFSET (set by a submission in chunks, where the
# scheduler takes fewer tasks at once than there are parts).
if [ $# -ge 1 ]; then
  part=$1 offset=0
else
  part=@TASK_NUMBER@ offset=${PHPEGEN_PART_OFFSET:-0}
fi
case $part:$offset in
  :* | *: | *[!0-9:]*)
    echo "$me: give the part's number, 1 to $parts, @TASK_WORDS@" >&2
    exit 2 ;;
esac
part=$((10#$part + 10#$offset))
if [ "$part" -lt 1 ] || [ "$part" -gt "$parts" ]; then
  echo "$me: there is no part $part; the parts are 1 to $parts" >&2
  exit 2
fi

# The run folder: this script's own folder, or (under a scheduler that runs a copy of the script)
# the folder it was submitted from, or the run folder in that.
run_dir=
for dir in "$(cd -- "$(dirname -- "$0")" && pwd)" "@SUBMIT_FOLDER@" \
           "@SUBMIT_FOLDER@/"@RUN_WORD@; do
  if [ -f "$dir/@MANIFEST@" ]; then
    run_dir=$dir
    break
  fi
done
if [ -z "$run_dir" ]; then
  echo "$me: cannot find the run folder; run the script from it" >&2
  exit 2
fi
program=$(command -v -- "$phreeqc") || {
  echo "$me: cannot find PHREEQC \"$phreeqc\"; set PHREEQC to its path" >&2
  exit 1
}
# Paths given relative to where the script was started, made absolute before it changes folder.
case $program in /*) ;; *) program=$PWD/$program ;; esac
if [ -z "$database" ] || [ ! -r "$database" ] || [ -d "$database" ]; then
  echo "$me: cannot read the database \"$database\"; set PHREEQC_DATABASE to its path" >&2
  exit 1
fi
case $database in /*) ;; *) database=$PWD/$database ;; esac

folder=$(printf '%s/part-%0@WIDTH@d' "$run_dir" "$part")
# A link is never followed: clearing it would remove the files of the folder it points to.
if [ -L "$folder" ]; then
  echo "$me: $folder is a link; remove it and run phpegen with --split again" >&2
  exit 1
fi
# One run of this part at a time: the part's lock, beside its folder.
if command -v flock >/dev/null 2>&1; then
  # Either step failing means the part is not ours to run.
  # shellcheck disable=SC2015
  exec 9>>"$folder.lock" && flock -n 9 || {
    echo "$me: part $part is being run by another task (it holds $folder.lock)" >&2
    exit 1
  }
elif mkdir -- "$folder.lock.d" 2>/dev/null; then
  trap 'rmdir -- "$folder.lock.d"' EXIT
else
  echo "$me: part $part is being run by another task (or one that ended left $folder.lock.d)" >&2
  exit 1
fi
cd -- "$folder" || exit 1
part_dir=$PWD
# What an earlier run of this part left; its input and the offsets of its solutions stay.
for entry in ./* ./.[!.]*; do
  [ -e "$entry" ] || continue
  case $entry in ./@INPUT@ | ./@OFFSETS@) ;; *) rm -rf -- "$entry" ;; esac
done

# PHREEQC on the input in the current folder, then the done record; code is its exit status (124
# when it was ended for showing no progress), status how it ended for the record.
run_phreeqc() {
@FOLDERS@  "$program" @INPUT@ @REPORT@ "$database" </dev/null >@SCREEN@ 2>&1 &
  pid=$!
  ended=
  if [ "$part_timeout" -gt 0 ]; then
    size=-1
    still=0
    while kill -0 "$pid" 2>/dev/null; do
      sleep 1
      now=$(wc -c <@SCREEN@)
      if [ "$now" != "$size" ]; then
        size=$now
        still=0
      else
        still=$((still + 1))
      fi
      if [ "$still" -ge "$part_timeout" ]; then
        kill "$pid" 2>/dev/null
        ended="ended by $me: no progress for $part_timeout s"
        break
      fi
    done
  fi
  wait "$pid"
  code=$?
  status=$code
  if [ -n "$ended" ]; then
    code=124
    status=$ended
  fi
  if [ "$status" = 0 ] && [ "$keep_reports" = 0 ]; then
    rm -f @REPORT@
  fi
@DONE_RECORD@
}

# The solution PHREEQC stopped on: the last of its ERROR lines that names an initial solution.
stopped_on() {
  dd if=@SCREEN@ bs=4194304 count=1 2>/dev/null | tr '\r' '\n' | awk '
    { sub(/^[ \t]+/, "") }
    substr($0, 1, 6) != "ERROR:" { next }
    {
      line = tolower($0); at = 0
      while ((i = index(substr(line, at + 1), "initial solution")) > 0) at += i
      if (at == 0) next
      rest = substr(line, at + 16); sub(/^[ \t]+/, "", rest)
      if (match(rest, /^[0-9]+/) && substr(rest, 1, RLENGTH) + 0 > 0) n = substr(rest, 1, RLENGTH) + 0
    }
    END { if (n) print n }'
}

# The part, and after each solution PHREEQC stops on, the rest of the part in after-N: its input
# from the solution after N to the end, cut from the part's input at that solution's offset.
# What precedes the first solution's copy (phpegen's notes, the PRINT block) leads every rest.
# A rest that has ended keeps its rows, screen output and done record, not its input: a part
# with many stops would otherwise keep as many rests, growing with their square.
first=$(awk 'NR == 1 { print $1; exit }' @OFFSETS@ 2>/dev/null)
lead=$(awk 'NR == 1 { print $2; exit }' @OFFSETS@ 2>/dev/null)
ended() { # this run's input removed where it is a rest
  [ "$PWD" = "$part_dir" ] || rm -f -- @INPUT@
}
while :; do
  run_phreeqc
  [ "$status" != 0 ] || { ended; exit 0; }
  stopped=$(stopped_on)
  [ -n "$stopped" ] && [ -n "$first" ] && [ "$stopped" -ge "$first" ] || exit "$code"
  next=$(awk -v n="$stopped" 'found { print $1, $2; exit } $1 == n { found = 1 }
                              END { if (!found) print "none" }' "$part_dir/@OFFSETS@")
  case $next in
    none) exit "$code" ;; # not a solution of this part: PHREEQC failed
    '') ended; exit 0 ;;  # the part's last solution
  esac
  ended
  first=${next% *}
  offset=${next#* }
  cd -- "$part_dir" && rm -rf -- "after-$stopped" && mkdir -- "after-$stopped" &&
    cd -- "after-$stopped" || exit 1
  { head -c "$lead" "$part_dir/@INPUT@"
    tail -c +$((offset + 1)) "$part_dir/@INPUT@"
  } >@INPUT@ || exit 1
done
