# Peak resident memory of phpegen (as /usr/bin/time -v reads it) at grid sizes a hundredfold
# apart, and of a --dry-run of the reference grid, which loads the same libraries but writes
# nothing: the difference is what the run itself holds.
out=$WORK/memory.pqi
sweeps=("0.1 0.2" "0.01 0.02")
[ "$LARGE" = 1 ] && sweeps+=("0.001 0.02")
printf '%-8s %-8s %14s %14s %10s %10s\n' "pH step" "pe step" "grid points" "output bytes" \
  "peak MiB" "seconds"
for sweep in "${sweeps[@]}" dry; do
  if [ "$sweep" = dry ]; then
    set -- 0.01 0.02
    read -r kib seconds < <(peak_memory "$PHPEGEN" --dry-run --template "$TEMPLATE" \
      --output "$out" $(grid "$1" "$2"))
    bytes="(dry run)"
  else
    set -- $sweep
    read -r kib seconds < <(peak_memory "$PHPEGEN" --template "$TEMPLATE" --output "$out" \
      $(grid "$1" "$2"))
    bytes=$(stat -c %s "$out")
    rm -f "$out"
    [ "$sweep" = "0.01 0.02" ] && cp "$WORK/time.txt" "$WORK/reference-time.txt"
  fi
  points=$(sed -n 's/^[0-9]* of \([0-9]*\) grid points.*/\1/p' "$WORK/stdout.txt")
  awk -v a="$1" -v b="$2" -v p="$points" -v o="$bytes" -v k="$kib" -v s="$seconds" \
    'BEGIN { printf "%-8s %-8s %14s %14s %10.1f %10.2f\n", a, b, p, o, k / 1024, s }'
done
echo
echo "/usr/bin/time -v on the reference grid:"
grep -E "Maximum resident|Elapsed" "$WORK/reference-time.txt" | sed 's/^\t*/  /'
