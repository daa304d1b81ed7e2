# phpegen --dry-run (checks, template read, counts; process start included) on grids from 2.8
# million to 1.6 billion points: the counts take a constant time per line of the shorter axis.
sweeps=("0.01 0.02" "0.0001 0.02" "0.01 0.0005" "0.0001 0.005" "0.00035 0.001")
args=()
for sweep in "${sweeps[@]}"; do
  set -- $sweep
  args+=(-n "pH step $1, pe step $2"
         "$(q "$PHPEGEN") --dry-run --template $(q "$TEMPLATE") --output $(q "$WORK/never.pqi") $(grid "$1" "$2")")
done
# The largest grids' outputs (hundreds of gigabytes) fit few disks: the dry run then refuses them
# for want of room after the same work (checks, template read, counts and size), so a refusal is
# timed as well (-i).
compare dry-run -i "${args[@]}"
