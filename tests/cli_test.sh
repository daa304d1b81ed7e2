#!/usr/bin/env bash
# The batch command line through the real program: exit status, messages, files.
# Needs PHPEGEN (the program) and EXAMPLES (the folder of bundled templates).
set -u
: "${PHPEGEN:?}" "${EXAMPLES:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
tpl="$EXAMPLES/fe-template.pqi"
# shellcheck source=tests/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/cli_checks.sh"
# shellcheck source=tests/phreeqc_env.sh
source "$(dirname "${BASH_SOURCE[0]}")/phreeqc_env.sh"

# A run with the defaults
run --template "$tpl" --output out.pqi
check "defaults: exit 0" rc 0
check "defaults: counts line" stdout_is "188 of 231 grid points written to out.pqi"
check "defaults: nothing on stderr" stderr_is ""
check "defaults: 188 solutions" [ "$(grep -c '^SOLUTION ' out.pqi)" = 188 ]
check "defaults: CR LF line ends" [ "$(grep -c $'\r$' out.pqi)" = "$(wc -l <out.pqi)" ]
check "no temporary file left" [ "$(ls -A)" = "$(printf 'err.txt\nout.pqi\nout.txt\nrc.txt')" ]

# Both option forms, negative values included
run --template "$tpl" --output a.pqi --pe-min -4 --pe-max=16 --ph-min=2 --ph-max 12
check "option forms give the same file" cmp -s a.pqi out.pqi

# A finer grid
run --template "$tpl" --output fine.pqi --ph-min 0 --ph-max 14 --ph-delta 0.5 --pe-min=-1 --pe-max 1 --pe-delta 0.1
check "fine grid: exit 0" rc 0
check "fine grid: pe values are clean decimals" \
  [ "$(grep '^pe ' fine.pqi | sort -u | tr -d '\r' | tr '\n' '|')" = "pe   0 |pe   0.1 |pe   0.2 |pe   0.3 |pe   0.4 |pe   0.5 |pe   0.6 |pe   0.7 |pe   0.8 |pe   0.9 |pe   1 |pe  -0.1 |pe  -0.2 |pe  -0.3 |pe  -0.4 |pe  -0.5 |pe  -0.6 |pe  -0.7 |pe  -0.8 |pe  -0.9 |pe  -1 |" ]

# Dry run: counts, no file
run --template "$tpl" --output dry.pqi --dry-run
check "dry run: exit 0" rc 0
check "dry run: counts and size" stdout_is "188 of 231 grid points would be written to dry.pqi, 55.4 kB"
check "dry run: no file" [ ! -e dry.pqi ]

# The band between water's stability lines: at 25 degrees with phreeqc.dat, pe <= 20.78 - pH and
# pe >= -0.03 - pH; counted by hand on the default grid, pH 2 to 12 (19, 20, 21, 20, 19, 18, 17,
# 16, 15, 14 and 13 points) = 192.
run --template "$tpl" --output dry.pqi --dry-run --band water --database /nonexistent/x.dat
check "water band, no database: exit 1" rc 1
check "water band, no database: names it" stderr_has '/nonexistent/x.dat'
run --template "$tpl" --output dry.pqi --band wet
check "--band wet: usage error" rc 2
check "--band wet: says what it takes" stderr_has "--band takes \"fixed\" or \"water\", not 'wet'"
run --template "$tpl" --output dry.pqi --dry-run --band fixed
check "--band fixed: the default's counts" stdout_is "188 of 231 grid points would be written to dry.pqi, 55.4 kB"
if [ -n "${DATABASE:-}" ] && [ -f "$DATABASE" ]; then
  run --template "$tpl" --output dry.pqi --dry-run --band water --database "$DATABASE"
  check "water band: exit 0" rc 0
  check "water band: the hand count" stdout_has "192 of 231 grid points would be written to dry.pqi"
  PHREEQC_DATABASE=$DATABASE run --template "$tpl" --output w.pqi --band water --plot w.svg
  check "water band from PHREEQC_DATABASE: written" [ "$(grep -c '^SOLUTION ' w.pqi)" = 192 ]
  check "water band: the preview names its lines" grep -q "grid band: water" w.svg
  run --template "$tpl" --output p.pqi --plot p.svg
  check "fixed band: the preview names it" grep -q "grid band (fixed)" p.svg
else
  cannot_test "water band counts: no PHREEQC database (DATABASE)" || failed=$((failed + 1))
fi

# Refusals: every message, in order, and the output keeps its bytes
printf 'precious\n' >kept.pqi
run --ph-min 12 --ph-max 2 --pe-min=5 --pe-max 5 --output '*.*'
check "refused: exit 1" rc 1
check "refused: four messages in order" stderr_is "$(printf 'Error: pH_min >=pH_max\nError: pe_min >=pe_max\nError: In_File missing\nError: Out_File missing')"
run --template "$tpl" --output kept.pqi --ph-max 11 --ph-delta 2
check "missed maximum: exit 1" rc 1
check "missed maximum: names 10 and 12" stderr_has "pH_max is \"11\", which the pH sweep from 2 in steps of 2 does not meet: it passes 10 and then 12."
run --template "$tpl" --output kept.pqi --ph-min abc
check "not a number: names the field" stderr_has 'Error: pH_min is "abc", which is not a number.'
run --template missing.pqi --output kept.pqi
check "missing template: reason" stderr_has 'Error: Cannot read the template file "missing.pqi": No such file or directory.'
cp "$tpl" tpl.pqi
run --template ./tpl.pqi --output tpl.pqi
check "same file: refused" stderr_has "are the same file"
check "same file: template intact" cmp -s tpl.pqi "$tpl"
check "refusals keep the output" [ "$(cat kept.pqi)" = precious ]

# Usage errors, help and version
run --template "$tpl" --output x.pqi --bogus
check "unknown option: exit 2" rc 2
check "unknown option: named" stderr_has "bogus"
run stray
check "stray argument: exit 2" rc 2
# A value left out: the next option is not taken as the value, whichever option it is.
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  run --template "$tpl" $args
  check "$name: exit 2" rc 2
  check "$name: names the option" stderr_has "${args%% *}"
  check "$name: nothing written" [ ! -e ./--dry-run -a ! -e ./-- -a ! -e x.pqi ]
done <<'EOF'
output then a flag|--output --dry-run
range then a range|--pe-min --pe-max 3 --output x.pqi
output then the end of options|--output --
value missing at the end|--output
EOF
run --template "$tpl" --output --dry-run
check "option as value: says which and what" stderr_has "option '--output' needs a value, not the option '--dry-run'"
run --template "$tpl" --output=--dry-run --dry-run
check "value with -- given with =: taken" stdout_is "188 of 231 grid points would be written to --dry-run, 55.4 kB"
run --template "$tpl" --pe-min -4 --pe-max=-1 --output neg.pqi
check "negative values: taken" rc 0
run --help
check "help: exit 0" rc 0
check "help: lists --pe-delta" grep -q -- "--pe-delta" out.txt
# --help-all prints help, also among the options of a run, and runs nothing.
run --template "$tpl" --output all.pqi --help-all
check "help-all: exit 0" rc 0
check "help-all: the exit statuses" stdout_has "Exit status:"
check "help-all: nothing written" [ ! -e all.pqi ]
# A mistyped option or word names the nearest one.
run --template "$tpl" --output x.pqi --ph-mn 3
check "typo: exit 2" rc 2
check "typo: the nearest option" stderr_has "Unknown option '--ph-mn'. Did you mean --ph-min?"
check "typo: nothing written" [ ! -e x.pqi ]
run --template "$tpl" --output x.pqi --band wter
check "typo in a word: the nearest word" stderr_has "not 'wter'. Did you mean water?"
run --version
check "version: exit 0" rc 0
check "version: prints it" grep -q "^phpegen [0-9]" out.txt

# Counts grouped by thousands in every line, the same whatever the locale
run --template "$tpl" --output big.pqi --dry-run --ph-min 0 --ph-max 14 --ph-delta 0.05 --pe-min=-20 --pe-max 20 --pe-delta 0.1
check "large grid: counts grouped" stdout_is "58,760 of 112,681 grid points would be written to big.pqi, 17.6 MB"
run --plot big.png --ph-min 0 --ph-max 14 --ph-delta 0.05 --pe-min=-20 --pe-max 20 --pe-delta 0.1
check "large grid plotted: counts grouped" stdout_is "Plotted the grid to big.png: 58,760 of 112,681 grid points would be written"

# Number text does not follow the locale
mkdir -p "$work/locales"
if command -v localedef >/dev/null && localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" 2>/dev/null; then
  if [ "$(env LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 /usr/bin/printf '%.1f' 1.5 2>/dev/null)" = "1,5" ]; then
    env LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 "$PHPEGEN" --template "$tpl" --output de.pqi \
      --ph-min 0 --ph-max 14 --ph-delta 0.5 --pe-min=-1 --pe-max 1 --pe-delta 0.1 >/dev/null 2>&1
    check "German locale: same bytes" cmp -s de.pqi fine.pqi
    env LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 "$PHPEGEN" --plot de.png --ph-min 0 --ph-max 14 \
      --ph-delta 0.05 --pe-min=-20 --pe-max 20 --pe-delta 0.1 >de.txt 2>&1
    check "German locale: counts grouped as elsewhere" grep -q ": 58,760 of 112,681 grid points" de.txt
  else
    echo "skipped: the German locale made here does not take effect"
  fi
else
  echo "skipped: cannot make a German locale here (localedef)"
fi

# The grid as a picture, without a window or a template
run --plot grid.png
check "plot: exit 0" rc 0
check "plot: names the file and the counts" stdout_is "Plotted the grid to grid.png: 188 of 231 grid points would be written"
check "plot: a PNG" [ "$(head -c 4 grid.png | tail -c 3)" = PNG ]
run --template "$tpl" --plot grid.svg --ph-min 0 --ph-max 14 --ph-delta 0.001 --pe-min=-10 --pe-max 20 --pe-delta 0.001
check "plot, large grid: SVG with the counts grouped" grep -q "280,505,708 of 420,044,001 grid points would be written" grid.svg
run --template "$tpl" --output both.pqi --plot both.png
check "plot and output: both written" test -s both.pqi -a -s both.png
check "plot and output: both named" grep -q "^Plotted the grid to both.png" out.txt
check "plot and output: the points written" grep -q "grid points written$" out.txt
printf 'precious\n' >kept.png
run --plot kept.png --pe-delta 0
check "plot refused: exit 1" rc 1
check "plot refused: Run's message" stderr_has "Error: pe_delta"
check "plot refused: old picture kept" [ "$(cat kept.png)" = precious ]
run --plot grid.jpg
check "plot, unknown format: exit 1" rc 1
check "plot, unknown format: no file" [ ! -e grid.jpg ]

# Outputs and images that are no regular file are refused before anything is written
mkdir folder.pqi folder.png
run --template "$tpl" --output folder.pqi
check "output is a folder: exit 1" rc 1
check "output is a folder: says so at once" stderr_is 'Error: Cannot write the output file "folder.pqi": Is a directory, not a regular file. Nothing was written. Choose a new file name for the output, or a regular file to replace.'
check "output is a folder: nothing written into it" [ -z "$(ls -A folder.pqi)" ]
mkfifo pipe.pqi
run --template "$tpl" --output pipe.pqi
check "output is a named pipe: refused" stderr_has "Is a named pipe (FIFO), not a regular file"
check "output is a named pipe: still one" [ -p pipe.pqi ]
# A link to the program's own standard output, here a pipe (as /dev/stdout would be).
ln -s /proc/self/fd/1 stdout.pqi
"$PHPEGEN" --template "$tpl" --output stdout.pqi 2>err.txt | cat >out.txt
check "output is standard output, a pipe: refused" stderr_has "Is a named pipe (FIFO)"
check "output is standard output: the link stays" [ -L stdout.pqi ]
if mknod null.pqi c 1 3 2>/dev/null; then
  run --template "$tpl" --output null.pqi
  check "output is a character device: refused" stderr_has "Is a character device, not a regular file"
  check "output is a character device: still one" [ -c null.pqi ]
else
  echo "skipped: cannot make a device node here (mknod needs root)"
fi
run --plot folder.png
check "image is a folder: exit 1" rc 1
check "image is a folder: named" stderr_is 'Error: Cannot write the image "folder.png": Is a directory, not a regular file.'
mkfifo pipe.svg
run --plot pipe.svg
check "image is a named pipe: refused" stderr_has "Is a named pipe (FIFO)"
check "image is a named pipe: still one" [ -p pipe.svg ]

# Every check of the command line, the image's name included, comes before the output is written
printf 'precious\n' >kept.pqi
for image in grid.txt folder.png pipe.svg; do
  run --template "$tpl" --output kept.pqi --plot "$image"
  check "bad image $image with an output: exit 1" rc 1
  check "bad image $image with an output: the output untouched" [ "$(cat kept.pqi)" = precious ]
done

# Links are followed: the file they name is replaced, and they stay links
printf 'old\n' >real.pqi
ln -s real.pqi link.pqi
run --template "$tpl" --output link.pqi
check "link: exit 0" rc 0
check "link: still a link" [ -L link.pqi ]
check "link: its file replaced" cmp -s real.pqi out.pqi
mkdir -p sub
ln -s ../made.pqi sub/dangling.pqi
run --template "$tpl" --output sub/dangling.pqi
check "dangling link: its file made beside it, as its text says" cmp -s made.pqi out.pqi
check "dangling link: still a link" [ -L sub/dangling.pqi ]
printf 'old\n' >real.svg
ln -s real.svg link.svg
run --plot link.svg
check "image through a link: still a link" [ -L link.svg ]
check "image through a link: its file replaced" grep -q "<svg" real.svg

# A run that is done is done, even when nobody reads its report line
mkfifo gone
exec 3<>gone 4>gone # a pipe whose reader then goes away
exec 3<&-
"$PHPEGEN" --template "$tpl" --output unread.pqi >&4 2>err.txt
echo $? >rc.txt
exec 4>&-
check "closed standard output: exit 0" rc 0
check "closed standard output: the output written" cmp -s unread.pqi out.pqi
"$PHPEGEN" --template "$tpl" --output unread2.pqi | true
check "phpegen | true: exit 0" [ "${PIPESTATUS[0]}" = 0 ]

# File names of any bytes pass through unchanged: one that is no valid UTF-8 is not made U+FFFD
ff=$'\xff'
cp "$tpl" "t$ff.pqi"
run --template "t$ff.pqi" --output "g$ff.pqi" --plot "g$ff.svg"
check "0xFF names: exit 0" rc 0
check "0xFF names: the output under its own bytes" cmp -s "g$ff.pqi" out.pqi
check "0xFF names: the image under its own bytes" grep -q "<svg" "g$ff.svg"
check "0xFF names: named as given" stdout_has "188 of 231 grid points written to g$ff.pqi"
check "0xFF names: no U+FFFD name" [ -z "$(ls | grep $'\xef\xbf\xbd')" ]
run --template "t$ff.pqi" --output "s$ff.pqi" --split
check "0xFF names: the run folder beside the output" [ -f "s$ff.run/phpegen-run.txt" ]
run --join "s$ff.run"
check "0xFF names: the run folder joined" stdout_has "0 of 188 solutions computed"

# A run in parts: names its manifest cannot keep, and names that would collide, are refused before
# anything is written; a part size of any size makes one part at most
tab=$'\t' nl=$'\n'
refused_name() { # name, message, then the options
  local name=$1 message=$2
  shift 2
  run --template "$tpl" --split "$@"
  check "$name: exit 2" rc 2
  check "$name: says which" stderr_has "$message"
  check "$name: nothing written" [ -z "$(ls | grep '^names')" ]
}
refused_name "line end in the output" '--output: the file name "names\x0a.pqi" holds a line end' \
  --output "names$nl.pqi"
refused_name "tab in --phreeqc" '--phreeqc: the program "phree\x09qc" holds a tab' \
  --output names.pqi --phreeqc "phree${tab}qc"
refused_name "tab in --database" '--database: the file "db\x09.dat" holds a tab' \
  --output names.pqi --database "db$tab.dat"
sed 's/fe_sweep.sel/fe\tsweep.sel/' "$tpl" >tabbed.pqi
run --template tabbed.pqi --output tabbed-out.pqi --split
check "tab in -file: exit 1" rc 1
check "tab in -file: says which" stderr_has "The template's selected output file (-file) \"fe\x09sweep.sel\" holds a tab"
check "tab in -file: no run folder" [ ! -e tabbed-out.run ]
cp "$tpl" t.run
cp "$tpl" f-failures.tsv
printf 'x\n' >busy.run
mkdir -p mine.run && printf 'x\n' >mine.run/keep
while IFS='|' read -r name template output message; do
  run --template "$template" --output "$output" --split
  check "$name: exit 1" rc 1
  check "$name: says why" stderr_has "$message"
  check "$name: nothing written" [ ! -e "$output" ]
done <<EOF2
output named .run|$tpl|x.run|The output "x.run" would be its own run folder
run folder over the template|t.run|t.pqi|The run folder of the output, "t.run", would replace the template
failures file over the template|f-failures.tsv|f.pqi|The failures file of the output, "f-failures.tsv", would replace the template
a file where the run folder goes|$tpl|busy.pqi|Cannot make the run folder "busy.run": a file of that name is there
a folder phpegen did not make|$tpl|mine.pqi|"mine.run" is there and phpegen did not make it
EOF2
check "collisions: template, file and folder kept" \
  [ "$(cat t.run f-failures.tsv busy.run mine.run/keep)" = "$(cat "$tpl" "$tpl"; printf 'x\nx')" ]
run --template "$tpl" --output big.pqi --split --part-size 9223372036854775807
check "largest part size: exit 0" rc 0
check "largest part size: one part" stdout_has "188 solutions in 1 part written to big.run"
check "largest part size: one task" grep -q -- "--array=1-1" big.run/slurm-array.sh
run --template "$tpl" --output none.pqi --pe-min 30 --pe-max 40 --split
check "no solution to run: exit 1" rc 1
check "no solution to run: says so" stderr_has "there is no solution for PHREEQC to compute"
check "no solution to run: no run folder" [ ! -e none.run ]

# The diagram of PHREEQC's results (real PHREEQC output in $DATA)
if [ -n "${DATA:-}" ]; then
  iron="$DATA/fe-species-ph0-14x1-pe-20-20x2.sel"
  run --diagram "$iron" --plot d.png --table d.csv --minerals none
  check "diagram: exit 0" rc 0
  check "diagram: says what it drew and wrote" stdout_is "$(printf 'Drew the diagram to d.png: Fe–O–H, 25 °C; 156 rows on a grid of 15 pH by 18 pe values\nWrote the table to d.csv: 156 points')"
  check "diagram: a PNG" [ "$(head -c 4 d.png | tail -c 3)" = PNG ]
  check "diagram: table heading" [ "$(head -n 1 d.csv)" = "pH,pe,predominant,status" ]
  check "diagram: Fe+2 at pH 4, pe 0" grep -qx "4,0,Fe+2,computed" d.csv
  check "diagram: one line a row" [ "$(wc -l <d.csv)" = 157 ]
  # The lines between the fields, one row per vertex
  run --diagram "$iron" --boundaries b.csv
  check "boundaries: exit 0" rc 0
  check "boundaries: says what it wrote" stdout_has "Wrote the boundaries to b.csv: "
  check "boundaries: heading" [ "$(head -n 1 b.csv)" = "line,field_1,field_2,pH,pe" ]
  check "boundaries: Fe+2 meets Fe+3" grep -q "^[0-9]*,Fe+2,Fe+3," b.csv
  check "boundaries: no picture, no table" [ ! -e b.png ]
  printf 'precious\n' >kept-lines.csv
  run --diagram "$iron" --table same.csv --boundaries ./same.csv
  check "boundaries and table in one file: refused" stderr_has "--table and --boundaries name the same file"
  run --diagram "$iron" --boundaries "$iron"
  check "boundaries over the results: refused" stderr_has "is the selected output file the diagram is drawn from"
  run --diagram "$iron" --boundaries kept-lines.csv --species m_Fe+9
  check "boundaries: a failed reading keeps the file" [ "$(cat kept-lines.csv)" = precious ]
  run --diagram "$iron" --minerals all --eh --table e.csv --database "$DATA/formulas.dat"
  check "diagram, Eh and minerals: table heading" [ "$(head -n 1 e.csv)" = "pH,pe,Eh_V,predominant,minerals,status" ]
  check "diagram, Eh and minerals: a row" grep -qx "8,4,0.236637,Fe(OH)3,Hematite Fe(OH)3(a) Goethite,computed" e.csv
  run --diagram "$iron" --map=m_Fe+2 --minerals si_Siderite --plot c.svg --database "$DATA/formulas.dat"
  check "diagram, column map: exit 0" rc 0
  check "diagram, column map: its colour bar" grep -q ">log₁₀ m(Fe²⁺)<" c.svg
  check "diagram, column map: the mineral" grep -q ">Siderite<" c.svg
  # Minerals need the database for their formulas: an error that says how to give one.
  PHREEQC_DATABASE= run --diagram "$iron" --minerals all --table m.csv
  check "diagram, minerals without a database: exit 1" rc 1
  check "diagram, minerals without a database: says how" stderr_has "Give it with --database DB or the PHREEQC_DATABASE environment variable"
  check "diagram, minerals without a database: no table" [ ! -e m.csv ]
  # By default the minerals are drawn where the database is known; without one the diagram is
  # drawn without them and a note says how to give one; --minerals none leaves them out.
  run --diagram "$iron" --table m.csv --database "$DATA/formulas.dat"
  check "diagram, minerals by default: the table has them" [ "$(head -n 1 m.csv)" = "pH,pe,predominant,minerals,status" ]
  PHREEQC_DATABASE= run --diagram "$iron" --table m2.csv
  check "diagram, minerals by default without a database: drawn" rc 0
  check "diagram, minerals by default without a database: no minerals" [ "$(head -n 1 m2.csv)" = "pH,pe,predominant,status" ]
  check "diagram, minerals by default without a database: a note says how" stderr_has "are left out. Give it with --database DB"
  run --diagram "$iron" --table m3.csv --database "$DATA/formulas.dat" --minerals none
  check "diagram, --minerals none" [ "$(head -n 1 m3.csv)" = "pH,pe,predominant,status" ]
  PHREEQC_DATABASE="$DATA/formulas.dat" run --diagram "$DATA/mn-minerals-ph5.8-13.8x0.8-pe-8.2-19.8x1.sel" --minerals all --species MnO4-,Mn+2 --table mn.csv
  check "diagram, the stable mineral first" grep -qx "9.8,9.8,Mn+2,Pyrolusite Hausmannite Manganite Rhodochrosite,computed" mn.csv
  check "diagram, a species 0 everywhere is said" stderr_has "MnO4- (column \"m_MnO4-\") is 0 in every row"
  run --diagram "$iron" --element C --table c.csv
  check "diagram, --element C: only carbonate species" [ "$(cut -d, -f3 c.csv | sort -u | tr '\n' ' ')" = "FeCO3 FeHCO3+ predominant " ]
  run --diagram "$iron" --map=m_Fe+2 --scale linear --plot s.svg
  check "diagram, --scale linear: exit 0" rc 0
  check "diagram, --scale linear: its colour bar" grep -q ">m(Fe²⁺)<" s.svg
  check "diagram, --scale linear: no log10" test "$(grep -c ">log₁₀ m(Fe" s.svg)" = 0
  run --diagram "$iron" --plot d.pdf
  check "diagram: a PDF" [ "$(head -c 4 d.pdf)" = "%PDF" ]
  # The figure for a paper: its size on the page at a dpi, its title and caption from the
  # template, the legend's place, a view, and each mistake named.
  png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3*256+$4 "x" $7*256+$8 }'; }
  run --diagram "$iron" --template "$DATA/fe-species.pqi" --database "$DATA/formulas.dat" --plot f85.png --size 85x70mm
  check "figure: 85x70mm at 300 dpi" [ "$(png_size f85.png)" = 1004x827 ]
  run --diagram "$iron" --plot f600.png --size 3x2in --dpi 600 --minerals none
  check "figure: 3x2in at 600 dpi" [ "$(png_size f600.png)" = 1800x1200 ]
  run --diagram "$iron" --template "$DATA/fe-species.pqi" --database "$DATA/formulas.dat" --plot fig.svg --size 85x70mm --font-size 9
  check "figure: SVG at its size" grep -q 'width="84.9[0-9]*mm" height="69.9[0-9]*mm"\|width="85mm" height="70mm"' fig.svg
  check "figure: the title, no file name" grep -q ">Fe–O–H–Na–Cl–C, 25 °C<" fig.svg
  check "figure: no file name anywhere" test "$(grep -c 'fe-species' fig.svg)" = 0
  check "figure: the template's totals in the caption" grep -q "Fe 0.01, Na 10, Cl 10, C(4) 1 mmol/kgw" fig.svg
  check "figure: the conventions in the caption" grep -q ">Boundaries at equal Fe atoms in solution;" fig.svg
  check "figure: minus signs on the axis" grep -q ">−10<" fig.svg
  check "figure: a fallback list of fonts" grep -q "font-family=\"DejaVu Sans,'Noto Sans'" fig.svg
  check "figure: the legend names the band, no species" test "$(grep -c '>grid band<' fig.svg)-$(grep -c '(mineral)<' fig.svg)" = 1-0
  check "figure: the minerals by default" grep -q ">Hematite<" fig.svg
  run --diagram "$iron" --plot t.svg --title "Iron at 25 °C" --legend none
  check "figure: --title" grep -q ">Iron at 25 °C<" t.svg
  check "figure: --legend none" test "$(grep -c '>grid band<' t.svg)" = 0
  run --diagram "$iron" --plot nt.svg --no-title --minerals none
  check "figure: --no-title" test "$(grep -c '>Fe–O–H, 25' nt.svg)" = 0
  run --diagram "$iron" --plot v.svg --view-ph 2:6 --view-pe -5:5 --minerals none
  check "figure: the view's ticks" grep -q ">3<" v.svg
  check "figure: outside the view no tick" test "$(grep -c '>10<' v.svg)" = 0
  for bad in "--size 85mm|has no x between" "--size 85x70|has no unit" "--size 0x70mm|above 0" \
             "--size 5000x70mm|larger than 2 m" "--dpi 10|--dpi takes dots per inch" \
             "--font-size big|--font-size takes points" "--legend left|--legend takes outside, inside or none" \
             "--view-ph 12:2|is no range" "--title A --no-title|opposite things"; do
    IFS='|' read -r opts why <<<"$bad"
    # shellcheck disable=SC2086
    run --diagram "$iron" --plot bad.png $opts
    check "figure: $opts refused" rc 2
    check "figure: $opts says why" stderr_has "$why"
    check "figure: $opts writes nothing" [ ! -e bad.png ]
  done
  # The user's samples: markers with names on the figure, rows in the table with the field each
  # falls in; bad lines named and skipped; a file without a good line draws nothing.
  printf 'name,pH,pe\nWell 1,4,0\n"Spring, north",8,4\nbad,abc,1\nshort,7\nDeep,20,1\nOff,13.5,30\n' >samples.csv
  PHREEQC_DATABASE= run --diagram "$iron" --minerals none --samples samples.csv --plot smp.svg --table smp.csv
  check "samples: exit 0" rc 0
  check "samples: the bad pH named" stderr_has "samples.csv line 4: pH \"abc\" is no pH between -2 and 16; skipped."
  check "samples: the short line named" stderr_has "samples.csv line 5: has 2 fields of 3; skipped."
  check "samples: the pH out of range named" stderr_has "samples.csv line 6: pH \"20\""
  check "samples: counted" stdout_has "Wrote the table to smp.csv: 156 points and 3 samples"
  check "samples: their rows" [ "$(tail -n 3 smp.csv)" = "$(printf '4,0,Fe+2,sample Well 1\n8,4,Fe(OH)3,"sample Spring, north"\n13.5,30,,"sample Off, off the diagram"')" ]
  check "samples: their names drawn" grep -q ">Spring, north<" smp.svg
  check "samples: in the legend" grep -q ">samples (3)<" smp.svg
  if [ -n "${DATABASE:-}" ] && [ -f "$DATABASE" ]; then
    run --diagram "$iron" --minerals none --samples samples.csv --table smpw.csv --database "$DATABASE"
    check "samples: inside water's lines" grep -qx "4,0,Fe+2,\"sample Well 1, inside water's lines\"" smpw.csv
    # With Eh and the solubility's column, in a locale whose decimal sign is a comma where one can
    # be made: the samples' rows have the header's fields, numbers with a point.
    locale_env=()
    [ -d "$work/locales/de_DE.UTF-8" ] && locale_env=(env LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8)
    "${locale_env[@]}" "$PHPEGEN" --diagram "$iron" --solubility -6 --eh --samples samples.csv \
      --table smps.csv --database "$DATABASE" >/dev/null 2>&1
    fields() { sed 's/"[^"]*"//g' | awk -F, '{ print NF }' | sort -u; }
    check "samples: the solubility's table has log_solubility" grep -q ',log_solubility,status$' smps.csv
    check "samples: their rows have the header's fields" [ "$(tail -n 3 smps.csv | fields)" = "$(head -n 1 smps.csv | fields)" ]
    check "samples: Eh with a decimal point" grep -q '^8,4,0\.[0-9]*,Fe(OH)3,' smps.csv
  fi
  printf 'name,pH,Eh_V\nbad,1,x\n' >none.csv
  printf 'kept' >kept.svg
  run --diagram "$iron" --samples none.csv --plot kept.svg
  check "samples: no good line: exit 1" rc 1
  check "samples: no good line: said" stderr_has "has no good line of samples; nothing is drawn"
  check "samples: no good line: the picture kept" [ "$(cat kept.svg)" = kept ]
  printf 'pH,pe\n4,0\n' >nohead.csv
  run --diagram "$iron" --samples nohead.csv --table nh.csv
  check "samples: no name column: refused" stderr_has "has no line of names with name, pH and pe (or Eh_V)"
  run --diagram "$iron" --samples samples.csv
  check "samples: without --plot or --table refused" rc 2
  run --diagram "$iron" --table nofig.csv --dpi 600
  check "figure: --dpi without --plot refused" stderr_has "'--dpi' sets the figure's picture; it needs --plot"
  run --diagram "$iron"
  check "diagram alone: the counts" stdout_is "$iron: 156 rows on a grid of 15 pH by 18 pe values"
  # A run joined by phpegen, where every point at pH 12 failed (fe-charge-run, real PHREEQC): the
  # diagram spans the grid asked for, hatches the failures and the table says which they are.
  charge="$DATA/fe-charge-run/fe_charge.sel"
  PHREEQC_DATABASE= run --diagram "$charge" --plot f.svg --table f.csv
  check "failed points: exit 0" rc 0
  check "failed points: the whole grid" stdout_has "90 rows on a grid of 11 pH by 11 pe values"
  check "failed points: every point in the table" stdout_has "Wrote the table to f.csv: 96 points"
  check "failed points: status column" [ "$(head -n 1 f.csv)" = "pH,pe,predominant,status" ]
  check "failed points: 90 computed" [ "$(grep -c ',computed$' f.csv)" = 90 ]
  check "failed points: the 6 at pH 12" [ "$(grep '^12,' f.csv | grep -c ',did not converge$')" = 6 ]
  check "failed points: in the legend" grep -q ">did not converge (6 points)<" f.svg
  check "failed points: the grid band named" grep -q ">grid band<" f.svg
  check "failed points: no database, a note" stderr_has "Water's stability lines are not drawn"
  if [ -n "${DATABASE:-}" ] && [ -f "$DATABASE" ]; then
    run --diagram "$charge" --plot w.svg --database "$DATABASE"
    check "water lines: named" grep -q "O₂/H₂O" w.svg
    check "water lines: in the legend at 25 degrees" grep -q "water's stability lines (25 °C)" w.svg
    check "water lines: 25 degrees assumed, the one note" stderr_is "Note: The results give no temperature (no temp column, and no run folder or template records one): water's lines and Eh are drawn at 25 °C. Write it with -temperature true in SELECTED_OUTPUT, or give their template with --template FILE."
  fi
  # Usage errors
  while IFS='|' read -r name args; do
    # shellcheck disable=SC2086
    run $args
    check "$name: exit 2" rc 2
  done <<EOF2
map without diagram|--map m_Fe+2 --plot x.png
table without diagram|--template $tpl --output x.pqi --table x.csv
species with a column map|--diagram $iron --map frac --species m_Fe+2
diagram without its file|--diagram --plot x.png
species without a name|--diagram $iron --species ,,, --plot x.png
minerals without a name|--diagram $iron --minerals ,,, --plot x.png
scale of no kind|--diagram $iron --map m_Fe+2 --scale cubic --plot x.png
scale of a predominance map|--diagram $iron --scale log10 --plot x.png
scale without diagram|--template $tpl --output x.pqi --scale log10
boundaries of a column map|--diagram $iron --map m_Fe+2 --boundaries x.csv
boundaries without diagram|--template $tpl --output x.pqi --boundaries x.csv
jobs in hex|--template $tpl --output x.pqi --run-phreeqc --jobs 0x10
jobs with an exponent|--template $tpl --output x.pqi --run-phreeqc --jobs 1e3
refine with two signs|--template $tpl --output x.pqi --run-phreeqc --refine +-1
dpi with a unit|--diagram $iron --plot x.png --dpi 300dpi
EOF2
  check "usage errors: nothing written" [ ! -e x.png -a ! -e x.csv -a ! -e x.pqi ]
  run --template "$tpl" --output plus.pqi --split --part-size +50 --dry-run
  check "a number with its plus sign: taken" stdout_has "in 4 parts for a cluster"
  # Refusals keep every file as it was
  printf 'precious\n' >kept.csv
  printf 'precious\n' >kept.png
  run --diagram "$iron" --species m_Fe+9 --plot kept.png --table kept.csv
  check "unknown species: exit 1" rc 1
  check "unknown species: named with the columns" stderr_has 'has no column "m_Fe+9". Its m_ columns are: m_Fe+2, m_FeOH+'
  run --diagram missing.sel --table kept.csv
  check "missing file: named with the reason" stderr_is 'Error: Cannot read the selected output file "missing.sel": No such file or directory.'
  run --diagram "$tpl" --table kept.csv
  check "no selected output: says so" stderr_has "this is not a selected output file"
  run --diagram "$iron" --plot kept.jpg --table kept.csv
  check "unknown image format: exit 1" rc 1
  check "unknown image format: checked before the table" [ ! -e kept.jpg ]
  run --diagram "$iron" --plot new.png --table folder.pqi
  check "table is a folder: named, before anything is drawn" stderr_is 'Error: Cannot write the table "folder.pqi": Is a directory, not a regular file.'
  check "table is a folder: no image either" [ ! -e new.png ]
  cp "$iron" own.sel
  run --diagram own.sel --table ./own.sel
  check "table over its own results: refused" stderr_has "is the selected output file the diagram is drawn from"
  check "table over its own results: results kept" cmp -s own.sel "$iron"
  { cat "$iron"; printf '           1\t          14\t'; } >cut.sel
  run --diagram cut.sel --table kept.csv
  check "last row cut after a tab: refused" stderr_has "the file is cut short"
  printf 'soln\tm_A\t\n500\t1e-3\t\n' >beyond.sel
  run --diagram beyond.sel --plot kept.png --table kept.csv
  check "no row on the grid: exit 1" rc 1
  check "no row on the grid: says so" stderr_has 'Error: Line 2 of "beyond.sel": solution 500 is not one the grid writes inside its band, the grid of pH 2 to 12 by 1 and pe -4 to 16 by 1 (solutions 1 to 231, 188 of them inside its band).'
  # Results without a temp column: the temperature of the template given beside them.
  run --diagram "$iron" --template "$tpl"
  check "diagram with template: exit 0" rc 0
  check "diagram with template: its temperature, a note" stderr_has "water's lines and Eh are drawn at 25 °C, the temperature of the template"
  check "refusals keep the outputs" [ "$(cat kept.csv kept.png)" = "$(printf 'precious\nprecious')" ]
else
  echo "skipped: the diagram (no DATA folder given)"
fi

finish
