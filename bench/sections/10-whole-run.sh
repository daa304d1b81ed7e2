# The whole run against a plain write of the same bytes, on the reference grid: pH 0 to 14 in
# steps of 0.01, pe -20 to 20 in steps of 0.02 (1401 x 2001 points, 442 MB of output).
# phpegen: checks, template read, sweep, write, fsync, close and rename into place, process start
# included. Plain write: dd copies a finished output (in the page cache) in 1 MiB blocks into a new
# file in the same folder and fsyncs it before closing, as the run does.
# Before each timed run the output is removed, the disk flushed and left half a second to settle.
source=$WORK/source.pqi
out=$WORK/out.pqi
"$PHPEGEN" --template "$TEMPLATE" --output "$source" $(grid 0.01 0.02) | tee "$WORK/counts.txt"
bytes=$(stat -c %s "$source")
points=$(sed -n 's/^[0-9]* of \([0-9]*\) grid points.*/\1/p' "$WORK/counts.txt")
echo "output $bytes bytes"

compare whole-run --prepare "rm -f $(q "$out"); sync; sleep 0.5" \
  -n "plain write (dd, fsync)" \
  "dd if=$(q "$source") of=$(q "$out") bs=1M conv=fsync status=none" \
  -n "phpegen (whole run)" \
  "$(q "$PHPEGEN") --template $(q "$TEMPLATE") --output $(q "$out") $(grid 0.01 0.02)"
rm -f "$source" "$out"

run=$(median_of "$RESULTS/whole-run.json" 2)
awk -v s="$run" -v b="$bytes" -v p="$points" \
  'BEGIN { printf "phpegen: %.0f MB/s, %.2f M grid points/s (median)\n", b / s / 1e6, p / s / 1e6 }'
