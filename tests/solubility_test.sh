#!/usr/bin/env bash
# The solubility lines and the diagram at another total, through the real program: the usage
# errors and what one stored run gives (always), then against real PHREEQC where it is installed
# (as phreeqc_env.sh finds it; in CI it must be): every vertex of
# the solubility's lines is where PHREEQC, run there at that total, finds the stable mineral at
# saturation; the diagram at another total is the one PHREEQC gives at it; and where the notes
# say the totals stop holding, they do.
# Needs PHPEGEN (the program), DATA (tests/data) and EXAMPLES (examples).
set -u
: "${PHPEGEN:?}" "${DATA:?}" "${EXAMPLES:?}"
# shellcheck source=tests/phreeqc_env.sh
source "$(dirname "${BASH_SOURCE[0]}")/phreeqc_env.sh"
unset PHREEQC PHREEQC_DATABASE
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# shellcheck source=tests/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/cli_checks.sh"
fe="$DATA/fe-species-ph0-14x1-pe-20-20x2.sel"
formulas="$DATA/formulas.dat"

# Usage errors: exit status 2, nothing written
for args in "--minerals none --solubility -6" "--minerals all --solubility x" "--minerals all --solubility -6,,-4" \
            "--minerals none --map solubility" "--total 0" "--total abc" "--total 1e-4furlongs" "--total -1e-4" \
            "--map m_Fe+2 --total 1e-4" "--total 1e-4 --output x.pqi"; do
  # shellcheck disable=SC2086
  run --diagram "$fe" --database "$formulas" --table usage.csv $args
  check "usage: $args: exit 2" rc 2
  check "usage: $args: nothing written" test ! -e usage.csv
done
run --diagram "$fe" --minerals none --solubility -6
check "usage: --solubility needs minerals" stderr_has "--solubility is the solubility of the element's minerals; it does not go with '--minerals none'"
run --template x.pqi --output y.pqi --total 1e-4
check "usage: --total belongs to --diagram" stderr_has "option '--total' belongs to --diagram"

# One stored run: at its own total the diagram is the run's, point for point
run --diagram "$fe" --database "$formulas" --minerals all --table own.csv
run --diagram "$fe" --database "$formulas" --minerals all --table same.csv --total 1e-5
check "own total: exit 0" rc 0
check "own total: the table unchanged" cmp -s own.csv same.csv
run --diagram "$fe" --database "$formulas" --minerals all --table same.csv --total 0.01mmol/kgw
check "own total in mmol/kgw: the table unchanged" cmp -s own.csv same.csv
run --diagram "$fe" --database "$formulas" --minerals all --solubility -8,-6,-4 --table s.csv \
  --boundaries s-lines.csv --plot s.png
check "solubility: exit 0" rc 0
check "solubility: the table's column" [ "$(head -n 1 s.csv)" = "pH,pe,predominant,minerals,log_solubility,status" ]
# Where the stable mineral is saturated at 1e-5 mol/kgw, the solubility is below the total.
# shellcheck disable=SC2016 # awk's fields
check "solubility: below the total in the mineral fields" awk -F, 'NR > 1 && $4 != "" && $5 != "" && $5 > -5 + 1e-9 { bad = 1 } END { exit bad }' s.csv
# shellcheck disable=SC2016
check "solubility: above it outside them" awk -F, 'NR > 1 && $4 == "" && $5 != "" && $5 < -5 - 1e-9 { bad = 1 } END { exit bad }' s.csv
check "solubility: rows of the lines" grep -q '^[0-9]*,solubility,-6,' s-lines.csv
run --diagram "$fe" --database "$formulas" --minerals all --map solubility --table m.csv
check "solubility map: its column" [ "$(head -n 1 m.csv)" = "pH,pe,log_solubility,minerals,status" ]
check "solubility map: the same values" [ "$(cut -d, -f3 m.csv | tail -n +2)" = "$(cut -d, -f5 s.csv | tail -n +2)" ]
run --diagram "$fe" --database "$formulas" --map solubility --minerals all --boundaries b.csv
check "solubility map: no boundaries" rc 2

if ! have_phreeqc; then
  cannot_test "no PHREEQC here (set PHREEQC and PHREEQC_DATABASE, or build it: scripts/phreeqc.sh): the solubility and the totals against PHREEQC are not tested" ||
    failed=$((failed + 1))
  finish
  exit
fi
export PHREEQC=$real_phreeqc PHREEQC_DATABASE=$real_database

# A template made from an example: its element's total, its background, the totals and the ionic
# strength the limits are checked with, and its minerals (none: no saturation indices).
# make_template EXAMPLE OUT ELEMENT TOTAL CARBONATE(mmol) SALT(mmol) ANION "MINERALS": the
# background salt Na and ANION (Cl, or N(5) for nitrate, which binds no iron).
make_template() {
  local minerals=${8:+    -saturation_indices $8}
  awk -v el="$3" -v total="$4" -v c="$5" -v salt="$6" -v anion="$7" -v minerals="$minerals" '
    $1 == el && !done_el { print "    " el " " total " mol/kgw"; done_el = 1; next }
    $1 == "C(4)" { print "    C(4) " c; next }
    $1 == "Na" { print "    Na " salt; next }
    $1 == "Cl" { print "    " anion " " salt; next }
    $1 == "-file" { print "    -file t.sel"; next }
    $1 == "-totals" { print "    -totals " el " C Cl"; print "    -ionic_strength true"; next }
    $1 == "-saturation_indices" { if (minerals != "") print minerals; next }
    { print }' "$1" >"$2"
}
# grid NAME TEMPLATE PH_MAX PE_MIN PE_MAX: runs PHREEQC on a grid of 0.25 steps from pH 0.
grid() {
  run --template "$2" --output "$1.pqi" --ph-min 0 --ph-max "$3" --ph-delta 0.25 --pe-min "$4" \
    --pe-max "$5" --pe-delta 0.25 --run-phreeqc
  check "$1: PHREEQC ran" [ -s "$1.sel" ]
}
# worst_si TEMPLATE ELEMENT "MINERAL:ATOMS ..." LINES: runs PHREEQC at every vertex of the
# solubility's lines with the element's total set to the line's level and prints the largest
# |largest SI per atom| found, and the number of vertices.
worst_si() {
  local names="" m
  for m in $3; do names="$names ${m%%:*}"; done
  awk -v el="$2" -v names="$names" '
    FNR == NR { if ($1 ~ /^SOLUTION/) { inside = 1; next }
                if ($1 ~ /^[A-Z_]+$/) inside = 0
                if (inside && $1 != "pH" && $1 != "pe" && $1 != el && $1 !~ /^#/) body = body $0 "\n"
                next }
    FNR == 1 { FS = ","; next }
    $2 == "solubility" { printf "SOLUTION %d\n    pH %s\n    pe %s\n%s    %s %.10g mol/kgw\n", ++n, $4, $5, body, el, 10 ^ $3 }
    END { printf "SELECTED_OUTPUT 1\n    -file si.sel\n    -reset false\n    -saturation_indices%s\nEND\n", names }
  ' "$1" "$4" >vertices.pqi
  rm -f si.sel
  "$PHREEQC" vertices.pqi vertices.out "$PHREEQC_DATABASE" >/dev/null 2>&1
  awk -v minerals="$3" '
    BEGIN { n = split(minerals, m, " "); for (k = 1; k <= n; k++) { split(m[k], p, ":"); atoms[k] = p[2] } }
    NR > 1 { best = -1e9; for (k = 1; k <= n; k++) if ($k / atoms[k] > best) best = $k / atoms[k]
             if (best < 0) best = -best; if (best > worst) worst = best; count++ }
    END { printf "%.4f %d\n", worst, count }' si.sel
}
# The field of each point of a table: its stable mineral, else its species; "pH pe field".
fields() {
  awk -F, 'NR == 1 { minerals = $4 == "minerals"; next }
           $NF != "not computed" && $NF != "did not converge" {
             split(minerals ? $4 : "", m, " "); print $1, $2, (m[1] != "" ? m[1] : $3) }' "$1"
}
lacks() { ! grep -qF -- "$1" err.txt; }

# The solubility's lines of 1e-6 and 1e-4 mol/kgw, every vertex against PHREEQC at that total:
# iron with hematite and goethite, manganese with its oxides (in 10 mmol/kgw carbonate, which its
# species do not bind much of at 1e-4 mol/kgw).
make_template "$EXAMPLES/iron.pqi" fe.pqi Fe 1e-5 1 10 Cl "Hematite Goethite"
grid fe-run fe.pqi 14 -16 22
run --diagram fe-run.sel --minerals all --solubility -6,-4 --boundaries fe-lines.csv
check "iron lines: no note of a limit" [ ! -s err.txt ]
read -r worst count < <(worst_si fe.pqi Fe "Hematite:2 Goethite:1" fe-lines.csv)
echo "iron: $count vertices, SI per atom within $worst of 0"
check "iron lines: vertices" [ "$count" -gt 100 ]
check "iron lines: every vertex within 0.02 of saturation (worst $worst)" awk -v w="$worst" 'BEGIN { exit !(w <= 0.02) }'

# The same from refined results: a grid of 1.0 refined twice down to 0.25, the lines drawn
# through the inferred points' interpolated scores.
run --template fe.pqi --output fe-refined.pqi --ph-min 0 --ph-max 14 --ph-delta 1 --pe-min -16 \
  --pe-max 22 --pe-delta 1 --refine 2 --run-phreeqc
check "refined: PHREEQC ran" [ -s fe-refined.sel ]
run --diagram fe-refined.sel --minerals all --solubility -6,-4 --boundaries refined-lines.csv
read -r worst count < <(worst_si fe.pqi Fe "Hematite:2 Goethite:1" refined-lines.csv)
echo "iron, refined: $count vertices, SI per atom within $worst of 0"
check "refined lines: vertices" [ "$count" -gt 100 ]
check "refined lines: every vertex within 0.02 of saturation (worst $worst)" awk -v w="$worst" 'BEGIN { exit !(w <= 0.02) }'

oxides="Pyrolusite Hausmannite Manganite Pyrochroite"
make_template "$EXAMPLES/manganese.pqi" mn.pqi Mn 1e-5 10 10 Cl "$oxides"
grid mn-run mn.pqi 14 -16 22
run --diagram mn-run.sel --minerals all --solubility -6,-4 --boundaries mn-lines.csv
check "manganese lines: no note of a limit" [ ! -s err.txt ]
read -r worst count < <(worst_si mn.pqi Mn "Pyrolusite:1 Hausmannite:3 Manganite:1 Pyrochroite:1" mn-lines.csv)
echo "manganese: $count vertices, SI per atom within $worst of 0"
check "manganese lines: vertices" [ "$count" -gt 100 ]
check "manganese lines: every vertex within 0.02 of saturation (worst $worst)" awk -v w="$worst" 'BEGIN { exit !(w <= 0.02) }'

# The limit, honestly: in 1 mmol/kgw carbonate, manganese's carbonate complexes at 1e-4 mol/kgw
# bind a tenth of it. The note says so, and the line is indeed off there.
make_template "$EXAMPLES/manganese.pqi" mnc.pqi Mn 1e-5 1 10 Cl "$oxides"
grid mnc-run mnc.pqi 14 -16 22
run --diagram mnc-run.sel --minerals all --solubility -4 --boundaries mnc-lines.csv
check "manganese in little carbonate: the note" stderr_has "Note: At 0.0001 mol/kgw Mn its species bind up to"
check "manganese in little carbonate: the note names carbon" stderr_has "of the C total (0.001 mol/kgw at its lowest)"
read -r worst count < <(worst_si mnc.pqi Mn "Pyrolusite:1 Hausmannite:3 Manganite:1 Pyrochroite:1" mnc-lines.csv)
echo "manganese in 1 mmol/kgw carbonate at 1e-4: SI per atom up to $worst off"
check "manganese in little carbonate: the line is off where the note says (worst $worst)" awk -v w="$worst" 'BEGIN { exit !(w > 0.02) }'
run --diagram mnc-run.sel --minerals all --solubility -6 --boundaries mnc-lines.csv
check "manganese in little carbonate at 1e-6: no note" [ ! -s err.txt ]

# The diagram at 1e-4 mol/kgw from a run at 1e-8, against PHREEQC run at 1e-4: the fields agree
# at 99.5 % of the points or more, and differ only beside a boundary (a neighbour of the point
# lies in another field in either diagram).
make_template "$EXAMPLES/iron.pqi" fe8.pqi Fe 1e-8 1 10 Cl "Hematite Goethite"
make_template "$EXAMPLES/iron.pqi" fe4.pqi Fe 1e-4 1 10 Cl "Hematite Goethite"
grid fe8-run fe8.pqi 14 -16 22
grid fe4-run fe4.pqi 14 -16 22
run --diagram fe8-run.sel --minerals all --total 1e-4 --table at4.csv --plot at4.png
check "total: exit 0" rc 0
check "total: says the total drawn and the run's" stdout_has "Drawn at Fe total 0.0001 mol/kgw, computed from a run at 1e-08"
run --diagram fe4-run.sel --minerals all --table run4.csv
fields at4.csv >at4.txt
fields run4.csv >run4.txt
compare() { # predicted, computed: "points differing share crossed"
  awk '
    FNR == NR { a[$1 " " $2] = $3; next }
    { b[$1 " " $2] = $3 }
    END {
      for (p in b) {
        if (!(p in a)) continue
        n++
        if (a[p] == b[p]) continue
        d++
        split(p, x, " ")
        crossed = 0
        for (di = -0.25; di <= 0.25; di += 0.25)
          for (dj = -0.25; dj <= 0.25; dj += 0.25) {
            q = (x[1] + di) " " (x[2] + dj)
            if ((q in a && a[q] != a[p]) || (q in b && b[q] != b[p])) crossed = 1
          }
        if (!crossed) lone++
      }
      printf "%d %d %.4f %d\n", n, d, (n - d) / n, lone
    }' "$1" "$2"
}
read -r points differ share lone < <(compare at4.txt run4.txt)
echo "total 1e-4 from 1e-8: $differ of $points points differ from PHREEQC at 1e-4 ($share equal)"
check "total: points compared" [ "$points" -gt 4000 ]
check "total: 99.5 % equal ($share)" awk -v s="$share" 'BEGIN { exit !(s >= 0.995) }'
check "total: differences only beside a boundary ($lone elsewhere)" [ "$lone" = 0 ]

# A total where the dimer Fe2(OH)2+4 holds a field: 0.02 mol/kgw from a run at 1e-6, against the
# run at 0.02, in 0.5 mol/kgw NaNO3 (whose ionic strength 0.02 mol/kgw Fe changes little, and
# which binds no iron). Every point of the dimer's field in either lies within one grid step of
# the other's.
make_template "$EXAMPLES/iron.pqi" d6.pqi Fe 1e-6 1 500 "N(5)" ""
make_template "$EXAMPLES/iron.pqi" d2.pqi Fe 0.02 1 500 "N(5)" ""
grid d6-run d6.pqi 6 -4 20
grid d2-run d2.pqi 6 -4 20
near() { # the dimer's points of $1, and those with none of $2's within a step
  awk '
    FNR == NR { if ($3 == "Fe2(OH)2+4") a[$1 " " $2] = 1; next }
    $3 == "Fe2(OH)2+4" { b[$1 " " $2] = 1 }
    END {
      for (p in a) {
        split(p, x, " ")
        ok = 0
        for (di = -0.25; di <= 0.25; di += 0.25)
          for (dj = -0.25; dj <= 0.25; dj += 0.25)
            if (((x[1] + di) " " (x[2] + dj)) in b) ok = 1
        if (!ok) far++
        n++
      }
      printf "%d %d\n", n, far
    }' "$1" "$2"
}
dimer_check() { # NAME: compares d6-run at 0.02 with d2-run; prints "dimer points, far ones"
  run --diagram d6-run.sel --total 0.02 --table "$1-at.csv"
  run --diagram d2-run.sel --table "$1-run.csv"
  fields "$1-at.csv" >"$1-at.txt"
  fields "$1-run.csv" >"$1-run.txt"
  read -r n1 far1 < <(near "$1-at.txt" "$1-run.txt")
  read -r n2 far2 < <(near "$1-run.txt" "$1-at.txt")
  echo "$((n1 + n2)) $((far1 + far2))"
}
run --diagram d6-run.sel --total 0.02
check "dimer in 0.5 mol/kgw NaNO3: no note of the ionic strength" lacks "of the ionic strength"
read -r n far < <(dimer_check salt)
echo "dimer at 0.02 from 1e-6 in 0.5 mol/kgw NaNO3: $n points of its field, $far beyond a step"
check "dimer in 0.5 mol/kgw NaNO3: a field" [ "$n" -gt 20 ]
check "dimer in 0.5 mol/kgw NaNO3: within one step of PHREEQC's ($far beyond)" [ "$far" = 0 ]

# The limit, honestly: in 10 mmol/kgw NaCl, 0.02 mol/kgw Fe raises the ionic strength eightfold;
# the note says so, and the dimer's field is indeed elsewhere.
make_template "$EXAMPLES/iron.pqi" d6.pqi Fe 1e-6 1 10 Cl ""
make_template "$EXAMPLES/iron.pqi" d2.pqi Fe 0.02 1 10 Cl ""
grid d6-run d6.pqi 6 -4 20
grid d2-run d2.pqi 6 -4 20
run --diagram d6-run.sel --total 0.02
check "dimer in 10 mmol/kgw NaCl: the note" stderr_has "Note: 0.02 mol/kgw Fe is more than 5 % of the ionic strength"
read -r n far < <(dimer_check fresh)
echo "dimer at 0.02 from 1e-6 in 10 mmol/kgw NaCl: $far of $n points beyond a step"
check "dimer in 10 mmol/kgw NaCl: off as the note says ($far beyond a step)" [ "$far" -gt 5 ]

finish
