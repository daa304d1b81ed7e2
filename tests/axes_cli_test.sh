#!/usr/bin/env bash
# Grids on other axes through the real program: the usage errors (always), then against real
# PHREEQC where it is installed (as phreeqc_env.sh finds it; in CI it must be): a pH-temperature
# grid of iron, whose rows at 25, 90 and 150 degrees are those single PHREEQC runs of the
# template at those temperatures give, and whose diagram's predominant species there is the one
# of the largest molality in them.
# Needs PHPEGEN (the program).
set -u
: "${PHPEGEN:?}"
# shellcheck source=tests/phreeqc_env.sh
source "$(dirname "${BASH_SOURCE[0]}")/phreeqc_env.sh"
unset PHREEQC PHREEQC_DATABASE
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# shellcheck source=tests/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/cli_checks.sh"

cat >fe-t.pqi <<'PQI'
TITLE Fe pH-T
SOLUTION 1
    temp      25
    units     mmol/kgw
    pH        7.0
    pe        -2
    Fe        0.01
    Na        10
    Cl        10
SELECTED_OUTPUT 1
    -file                 fe_t.sel
    -reset                false
    -solution             true
    -pH                   true
    -pe                   true
    -temperature          true
    -molalities           Fe+2 FeOH+ Fe(OH)2 Fe(OH)3-
END
PQI

# Usage errors: exit status 2, nothing written
for args in "--x temp" "--x pH --y temp --x-min 2 --x-max 12 --x-delta 1" \
            "--x pH --y temp --x-min 2 --x-max 12 --x-delta 1 --y-min 25 --y-max 50 --y-delta 25 --ph-min 3" \
            "--x-min 2"; do
  # shellcheck disable=SC2086
  run --template fe-t.pqi --output usage.pqi $args
  check "usage: $args: exit 2" rc 2
  check "usage: $args: nothing written" test ! -e usage.pqi
done
run --template fe-t.pqi --output o.pqi --x pH --y Eh --x-min 2 --x-max 3 --x-delta 1 --y-min 0 --y-max 1 --y-delta 1
check "an unknown axis is refused" stderr_has "The y axis is \"Eh\", which is no axis."
check "an unknown axis: nothing written" test ! -e o.pqi

if ! have_phreeqc; then
  cannot_test "no PHREEQC here (set PHREEQC and PHREEQC_DATABASE, or build it: scripts/phreeqc.sh): the axes against PHREEQC are not tested" ||
    failed=$((failed + 1))
  finish
  exit
fi
export PHREEQC=$real_phreeqc PHREEQC_DATABASE=$real_database

run --template fe-t.pqi --output pht.pqi --x pH --x-min 6 --x-max 12 --x-delta 1 \
    --y temp --y-min 25 --y-max 150 --y-delta 5 --run-phreeqc
check "pH-T: PHREEQC ran" [ -s pht.sel ]
check "pH-T: the run folder records the axes" grep -qx "axes	pH	temp" pht.run/phpegen-run.txt
run --diagram pht.sel --minerals none --table pht.csv
check "pH-T: the table's columns are the axes" [ "$(head -c 13 pht.csv)" = "pH,temp,predo" ]
for t in 25 90 150; do
  sed "s/temp      25/temp      $t/; s/pH        7.0/pH        9/; s/fe_t.sel/one.sel/" fe-t.pqi >one.pqi
  "$PHREEQC" one.pqi one.out "$PHREEQC_DATABASE" >/dev/null 2>&1
  one=$(tail -n 1 one.sel | awk '{$1 = ""; print}')
  grid=$(awk -v t="$t" 'NR > 1 && $2 == 9 && $4 == t { $1 = ""; print }' pht.sel)
  check "pH-T at $t degrees: the grid's row is PHREEQC's own" [ -n "$one" ] && [ "$one" = "$grid" ]
  largest=$(tail -n 1 one.sel | awk '{ best = 5; for (i = 6; i <= 8; i++) if ($i > $best) best = i
                                       split("Fe+2 FeOH+ Fe(OH)2 Fe(OH)3-", n); print n[best - 4] }')
  check "pH-T at $t degrees: the predominant species is $largest" grep -qx "9,$t,$largest,computed" pht.csv
done
check "pH-T: the predominant species moves with the temperature" \
  [ "$(grep -c '^9,\(25\|150\),Fe+2,' pht.csv)" = 1 ]

# pH against log Fe: the amount written is 10^x in the line's units, and hematite's field begins
# where a single PHREEQC run at that amount finds it saturated, and one step lower does not.
sed 's/^    -molalities .*/&\n    -saturation_indices   Hematite/' fe-t.pqi >fe-log.pqi
run --template fe-log.pqi --output log.pqi --x pH --x-min 6 --x-max 8 --x-delta 1 \
    --y log:Fe --y-min -6 --y-max 0 --y-delta 0.5 --run-phreeqc
check "pH-log Fe: 10^-5.5 written in three digits, the line's spacing kept" grep -q "^Fe        3\\.16e-06.$" log.pqi
run --diagram log.sel --table log.csv
edge=$(awk -F, '$1 == 7 && $4 ~ /Hematite/ { print $2; exit }' log.csv)
check "pH-log Fe: hematite's field at pH 7 begins on the grid" [ -n "$edge" ]
si_at() { # log10 of the amount in mmol/kgw: PHREEQC's own saturation index of hematite at pH 7
  amount=$(awk -v x="$1" 'BEGIN { printf "%.15g", 10 ^ x }')
  sed "s/pH        7.0/pH        7/; s/Fe        0.01/Fe        $amount/; s/fe_t.sel/si.sel/" fe-log.pqi >si.pqi
  "$PHREEQC" si.pqi si.out "$PHREEQC_DATABASE" >/dev/null 2>&1
  tail -n 1 si.sel | awk '{ print $NF }'
}
check "pH-log Fe: saturated at the field's edge ($edge)" awk -v s="$(si_at "$edge")" 'BEGIN { exit !(s >= 0) }'
check "pH-log Fe: undersaturated a step below it" awk -v s="$(si_at "$(awk -v e="$edge" 'BEGIN { print e - 0.5 }')")" 'BEGIN { exit !(s < 0) }'

finish
