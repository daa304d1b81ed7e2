/*
 * Holds the table of every command-line option and turns it into the texts users see: the --help
 * and --help-all screens, the man page in roff, and the suggestions for a mistyped option. The
 * table is built once, on first use, by makeTable, whose range defaults come from a default
 * RunParameters and whose scheduler names come from runner::kSchedulers, so the texts follow those
 * values. helpText and manPage walk the same groups in kGroups order, with the same usage lines,
 * environment and exit statuses, so both give the same content in two layouts. firstUnknownOption
 * checks the arguments against the table, and unknownOptionMessage then names the first unknown
 * one and, through nearestWords and editDistance, the options it is close to.
 */
#include "options.h"

#include "cluster.h"
#include "refine_job.h"
#include "run.h"
#include "run_folder.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace phpegen {

namespace {

constexpr std::size_t kWidth = 80;      // of a line of --help
// 80 - 28 leaves 52 characters for each line of an option's text, and termLines keeps a term on
// the text's first line only while the term ends at least two spaces before this column.
constexpr std::size_t kTextColumn = 28; // where the options' texts start

// Case folding byte by byte; each char passes through unsigned char because std::tolower takes
// only values an unsigned char can hold. The suggestions use it to ignore case, so --PH-min is 0
// edits from ph-min.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "a, b or c"
std::string listed(const std::vector<std::string>& items, std::string_view prefix = {}) {
    // Each item gets the prefix, and the items are joined by commas with "or" before the last:
    // {"x", "y"} with prefix "--" gives "--x or --y"; one item stands alone, and none gives an
    // empty string.
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += i + 1 == items.size() ? " or " : ", ";
        out += std::string(prefix) + items[i];
    }
    return out;
}

// Builds the option table; each entry gives, in order, the long name, its short letters, the
// value's placeholder (empty for a switch), the group, a one-line summary, the longer details, the
// default as text, and the fixed words the value may take where it is one of a set.
std::vector<OptionSpec> makeTable() {
    // A default RunParameters supplies the ranges' defaults, so the values printed are the ones it
    // holds.
    const RunParameters d;
    std::vector<std::string> schedulers;
    // The scheduler names come from runner::kSchedulers, so --scheduler's summary and its set of
    // words follow that list.
    for (const runner::Scheduler& s : runner::kSchedulers)
        schedulers.emplace_back(s.name);
    using G = OptionGroup;
    // Each pH and pe range option takes a value shown as X and names its default in the summary
    // too: range("ph-min", "Lowest pH", d.pH_min) gives "Lowest pH (default " followed by that
    // value and ").".
    auto range = [](const char* name, const char* what, const std::string& value) {
        return OptionSpec{
            name, "", "X", G::Grid, std::string(what) + " (default " + value + ").", "", value, {}};
    };
    // Within a group, the order here is the order in --help, --help-all and the man page; the
    // groups themselves appear in kGroups order, wherever their entries stand in this list.
    return {
        {"template",
         "",
         "FILE",
         G::Grid,
         "The PHREEQC template to read: a SOLUTION block with a pH and a pe line, and a "
         "SELECTED_OUTPUT block.",
         "With --diagram, the template the results were made with: results without a temp "
         "column whose run folder records no temperature are drawn at its temperature.",
         "",
         {}},
        {"output",
         "",
         "FILE",
         G::Grid,
         "The PHREEQC input to write: the template's head once for every grid point inside the "
         "band, then its tail.",
         "An existing file is replaced only by a complete new one; a run that fails or is "
         "stopped leaves it as it was.",
         "",
         {}},
        range("ph-min", "Lowest pH", d.pH_min),
        range("ph-max", "Highest pH", d.pH_max),
        range("ph-delta", "pH step", d.pH_delta),
        range("pe-min", "Lowest pe", d.pe_min),
        range("pe-max", "Highest pe", d.pe_max),
        range("pe-delta", "pe step", d.pe_delta),
        {"x",
         "",
         "AXIS",
         G::Grid,
         "The grid's inner axis instead of pH: pH, pe, temp or log:ELEMENT (such as log:Fe); "
         "with --y and the ranges --x-min ... --y-delta.",
         "temp sets the temp line of the template's SOLUTION block (which must have one), "
         "log:ELEMENT the amount on the element's line of it, as 10^x in that line's units, the "
         "rest of the line kept. Only pH over pe has a band; other axes keep every point. "
         "Without --x and --y the grid is pH over pe from the --ph-* and --pe-* options.",
         "",
         {}},
        {"y",
         "",
         "AXIS",
         G::Grid,
         "The grid's outer axis instead of pe, as --x; a range of one value (--y-min = --y-max) "
         "makes a line.",
         "",
         "",
         {}},
        {"x-min", "", "X", G::Grid, "Lowest value of the --x axis.", "", "", {}},
        {"x-max", "", "X", G::Grid, "Highest value of the --x axis.", "", "", {}},
        {"x-delta", "", "X", G::Grid, "Step of the --x axis.", "", "", {}},
        {"y-min", "", "X", G::Grid, "Lowest value of the --y axis.", "", "", {}},
        {"y-max", "", "X", G::Grid, "Highest value of the --y axis.", "", "", {}},
        {"y-delta", "", "X", G::Grid, "Step of the --y axis.", "", "", {}},
        {"band",
         "",
         "BAND",
         G::Grid,
         "The band the grid's points lie in: \"fixed\" (the default) or \"water\".",
         "fixed: from pe = -1.1429 pH + 21.714 down to pe = -1.1429 pH + 0.7143. water: between "
         "water's stability lines (O2/H2O and H2O/H2 at 1 atm) at the template's temperature, "
         "from the database (--database, else PHREEQC_DATABASE; with --run-phreeqc, else the "
         "phreeqc.dat beside the PHREEQC in use).",
         "fixed",
         {"fixed", "water"}},
        {"dry-run",
         "",
         "",
         G::Grid,
         "Make every check, read the template and print the counts and the output's size; write "
         "nothing.",
         "",
         "",
         {}},
        {"plot",
         "",
         "FILE",
         G::Grid,
         "Draw the grid on the pe-pH plane into FILE, PNG or SVG by its suffix.",
         "Needs neither --template nor --output (with --band water, the template for its "
         "temperature); with --output, the run comes first. With --diagram, draw the diagram "
         "into FILE: PNG, SVG or PDF.",
         "",
         {}},

        {"run-phreeqc",
         "",
         "",
         G::Phreeqc,
         "After writing the output, run PHREEQC on it in parts, on every core, and join the "
         "results beside it.",
         "The results are what one PHREEQC run on the output would write; solutions that do not "
         "converge are listed in a -failures.tsv file beside them. The same command again reuses "
         "the parts already finished.",
         "",
         {}},
        {"phreeqc",
         "",
         "EXE",
         G::Phreeqc,
         "The PHREEQC program (default: the PHREEQC environment variable, else phreeqc from "
         "PATH, else the one scripts/phreeqc.sh built in phpegen's checkout).",
         "That build is .local/phreeqc/phreeqc, looked for from the folder of phpegen's own "
         "program upward.",
         "",
         {}},
        {"database",
         "",
         "DB",
         G::Phreeqc,
         "The PHREEQC database (default: the PHREEQC_DATABASE environment variable, else the "
         "phreeqc.dat beside the PHREEQC in use).",
         "Beside PHREEQC: database/phreeqc.dat next to the program or in the folder above it, or "
         "share/doc/phreeqc/database of an installed release; without any, PHREEQC's own "
         "default. The run folder records the database a run used, with its checksum. For "
         "PHREEQC, for --band water, and with --diagram for the minerals' formulas and water's "
         "lines where the results' run folder records none or the one it records is gone.",
         "",
         {}},
        {"jobs",
         "",
         "N",
         G::Phreeqc,
         "PHREEQC processes at once with --run-phreeqc (default: the number of cores).",
         "",
         "",
         {}},
        {"part-size",
         "",
         "K",
         G::Phreeqc,
         "At most K solutions in each part (default " + std::to_string(runner::kDefaultPartSize) +
             ").",
         "",
         "",
         {}},
        {"part-timeout",
         "",
         "SECONDS",
         G::Phreeqc,
         "End a PHREEQC that shows no progress for SECONDS, record its part as failed and go on "
         "(default: never).",
         "With --run-phreeqc or --split; the cluster scripts take PHPEGEN_PART_TIMEOUT over it.",
         "",
         {}},
        {"keep-reports",
         "",
         "",
         G::Phreeqc,
         "Keep PHREEQC's long report of every part, not only of the parts that failed.",
         "",
         "",
         {}},
        {"refine",
         "",
         "N",
         G::Phreeqc,
         "Run the grid, then N times (up to " + std::to_string(runner::kMaxRefineLevels) +
             ") halve both steps where the fields change.",
         "Each level halves the steps inside the cells whose corners differ in field or did not "
         "converge, and runs PHREEQC on the new points only; the solutions are numbered on the "
         "finest grid. Needs --run-phreeqc or --split; with --split the run folder gets the first "
         "level's parts, and each --join writes the next level's.",
         "",
         {}},
        {"write-finest-grid",
         "",
         "",
         G::Phreeqc,
         "With --refine: write the whole finest grid to the output first, as a run without "
         "--refine writes its grid.",
         "Without it the output is written when the last level is joined and holds the solutions "
         "the levels computed, in solution order, so that one PHREEQC run on it writes the joined "
         "results.",
         "",
         {}},

        {"split",
         "",
         "",
         G::Cluster,
         "After writing the output, write its parts and the scripts to run them on a cluster into "
         "the run folder beside it.",
         "A SLURM job array, GNU parallel's commands and the files of the other schedulers (see "
         "--scheduler); --join joins the results afterwards.",
         "",
         {}},
        {"scheduler", "", "NAME", G::Cluster,
         "With --split: write the files of only this scheduler: " + listed(schedulers) +
             " (default: all).",
         "", "", schedulers},
        {"submit",
         "",
         "",
         G::Cluster,
         "With --split: run the scheduler's submit command in the run folder and print what it "
         "says (the job ids).",
         "The scheduler is the one of --scheduler, else SLURM.",
         "",
         {}},
        {"join",
         "",
         "RUNFOLDER",
         G::Cluster,
         "Join the results of the parts in RUNFOLDER, as --run-phreeqc does, and report the parts "
         "missing or failed.",
         "",
         "",
         {}},

        {"diagram",
         "",
         "FILE",
         G::Diagram,
         "Read PHREEQC's selected output FILE and draw its pe-pH diagram (--plot), write the table "
         "behind it (--table) or its boundaries (--boundaries).",
         "Rows are placed by their pH and pe; a file without them by its solution numbers on the "
         "grid the results were made on: the run folder's beside them, else the range options. "
         "A number that grid does not write inside its band is an error.",
         "",
         {}},
        {"map",
         "",
         "MAP",
         G::Diagram,
         "\"predominance\" (the default) for the species of largest molality at each point, or a "
         "COLUMN of the file as a colour map.",
         "A colour map shows m_ columns on log10 (see --scale).",
         "predominance",
         {}},
        {"species",
         "",
         "LIST",
         G::Diagram,
         "The m_ columns whose species compete, separated by commas (default: every m_ column).",
         "",
         "",
         {}},
        {"minerals",
         "",
         "LIST",
         G::Diagram,
         "The si_ columns whose fields are drawn, separated by commas, \"all\", or \"none\" "
         "(default: every si_ column where the database is known).",
         "Without a database the diagram is drawn without them, and a note says how to give one. "
         "The stable mineral at a point is the saturated one (SI >= 0) with the largest SI per "
         "atom of the diagram's element in its formula, from the PHASES of the database: the one "
         "the run used (its run folder beside the results), else --database, else "
         "PHREEQC_DATABASE.",
         "",
         {}},
        {"element",
         "",
         "EL",
         G::Diagram,
         "The element the diagram is of (default: the one the species share, H and O left out).",
         "Species count their atoms of it; minerals their SI per atom.",
         "",
         {}},
        {"species-under-minerals",
         "",
         "",
         G::Diagram,
         "With mineral fields: the aqueous species everywhere, the mineral fields tinted and "
         "outlined "
         "over them.",
         "Without it the mineral fields are filled with the minerals' colours.",
         "",
         {}},
        {"eh", "", "", G::Diagram, "Eh in volts up instead of pe.", "", "", {}},
        {"scale",
         "",
         "SCALE",
         G::Diagram,
         "With a column map: \"linear\" or \"log10\" (default: log10 for m_ columns, linear "
         "otherwise).",
         "",
         "",
         {"linear", "log10"}},
        {"table",
         "",
         "FILE",
         G::Diagram,
         "Write the grid behind the picture to FILE as CSV: pH, pe (Eh), the predominant species "
         "or the column's value, and the mineral fields.",
         "",
         "",
         {}},
        {"boundaries",
         "",
         "FILE",
         G::Diagram,
         "With a predominance map: write the lines between the fields to FILE as CSV.",
         "Columns line,field_1,field_2,pH,pe: one row per vertex in order along each line, placed "
         "between the grid points where the fields' weighted molalities (minerals: SI per atom) "
         "are equal.",
         "",
         {}},
        {"solubility",
         "",
         "LEVELS",
         G::Diagram,
         "With --minerals: contour lines of log10 of the element's solubility at these levels in "
         "mol/kgw, separated by commas (-8,-6,-4,-2).",
         "The solubility is the dissolved total in equilibrium with the most stable mineral, "
         "computed from the same results. The table gains log_solubility, the boundaries rows "
         "with field_1 solubility and field_2 the level; --map solubility shows it as a column "
         "map.",
         "",
         {}},
        {"total",
         "",
         "TOTAL",
         G::Diagram,
         "With a predominance map: the whole diagram at another total of the element, from the "
         "same results, in mol/kgw (1e-4) or with its unit (0.1mmol/kgw, 100umol/kgw).",
         "Good while the element stays a trace: a note says where the total is more than 5 % of "
         "the ionic strength or binds that share of a ligand.",
         "",
         {}},

        {"title",
         "",
         "TEXT",
         G::Diagram,
         "With --plot: the figure's title (default: the system and its conditions, its elements "
         "and its temperature).",
         "",
         "",
         {}},
        {"no-title", "", "", G::Diagram, "With --plot: no title above the figure.", "", "", {}},
        {"legend",
         "",
         "WHERE",
         G::Diagram,
         "With --plot: the legend \"outside\" under the diagram (the default), \"inside\" it, or "
         "\"none\".",
         "The legend names only what the diagram's own labels do not: water's lines, the grid's "
         "band where it is not water's, the points that did not converge.",
         "outside",
         {"outside", "inside", "none"}},
        {"size",
         "",
         "SIZE",
         G::Diagram,
         "With --plot: the figure's size, such as 85x70mm (mm, cm, in, or px at --dpi; default "
         "85x80mm, a journal's single column).",
         "Text keeps its size in points whatever the figure's size; SVG and PDF are drawn at the "
         "size itself.",
         "85x80mm",
         {}},
        {"dpi",
         "",
         "N",
         G::Diagram,
         "With --plot: the resolution of a PNG in dots per inch (default 300).",
         "",
         "300",
         {}},
        {"font-size",
         "",
         "PT",
         G::Diagram,
         "With --plot: the size of the figure's text in points (default 8; the title a point "
         "larger, small names and the caption not under 7).",
         "",
         "8",
         {}},
        {"view-ph",
         "",
         "RANGE",
         G::Diagram,
         "With --plot: show only the pH RANGE of the diagram, such as 2:12 (LOW:HIGH).",
         "",
         "",
         {}},
        {"view-pe",
         "",
         "RANGE",
         G::Diagram,
         "With --plot: show only the pe RANGE of the diagram, such as -10:15 (also with --eh, "
         "where it is shown in volts).",
         "",
         "",
         {}},

        {"samples",
         "",
         "FILE",
         G::Diagram,
         "Draw the samples of FILE (CSV with a line of names: name,pH,pe or name,pH,Eh_V) on the "
         "figure, each a marker with its name, and add them to --table.",
         "The table's rows for them give the field each falls in: the predominant species, the "
         "stable mineral, and whether it lies inside water's lines. Bad lines are named and "
         "skipped; a file without a good line draws nothing (exit status 1).",
         "",
         {}},

        {"help", "?h", "", G::Program, "Print the options with a line each.", "", "", {}},
        {"help-all",
         "",
         "",
         G::Program,
         "Print every option in full, the environment and the exit statuses.",
         "",
         "",
         {}},
        {"version", "v", "", G::Program, "Print the version.", "", "", {}},
    };
}

// Words of text set in lines of at most width characters, each after indent spaces.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width) {
    // Splits at single spaces, so two spaces in a row make an empty word, which is dropped. Every
    // line ends in a newline, and an empty text gives an empty string.
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view word = text.substr(start, end - start);
        // A word moves to a new line when the line so far, a space and the word would pass width:
        // with indent 28 and width 80, 52 characters fit. Only a line that already holds a word is
        // flushed, so a word longer than the room still goes alone onto its own line rather than
        // being cut.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        if (!word.empty())
            line += (line.empty() ? "" : " ") + std::string(word);
        // Steps past the space that ended the word; after the last word end is text.size(), so
        // start passes the end and the loop stops.
        start = end + 1;
    }
    if (!line.empty())
        out += std::string(indent, ' ') + line + "\n";
    return out;
}

// "-?, -h, --help" or "--ph-min X"
std::string optionForm(const OptionSpec& o) {
    // Short letters come first, each with its own dash; a switch, whose placeholder is empty,
    // shows no value after its name.
    std::string form;
    for (const char c : o.shortNames)
        form += std::string("-") + c + ", ";
    form += "--" + o.name;
    if (!o.value.empty())
        form += " " + o.value;
    return form;
}

// The order of the sections in --help, --help-all and the man page.
constexpr OptionGroup kGroups[] = {OptionGroup::Grid, OptionGroup::Phreeqc, OptionGroup::Cluster,
                                   OptionGroup::Diagram, OptionGroup::Program};

// What holds for every option of a group, before them in --help-all and the man page.
std::string_view groupNote(OptionGroup group) {
    // The Program group has no note; helpText and manPage test for the empty text and leave the
    // note out rather than print an empty paragraph.
    switch (group) {
    case OptionGroup::Grid:
        return "Each range option takes the text the window's field would hold, with the same "
               "default. Every option with a value is written --name value or --name=value; a "
               "value that starts with -- only as --name=--value.";
    case OptionGroup::Phreeqc:
        return "These go with --run-phreeqc, and all but --jobs with --split too; --database "
               "also with --band water and --diagram.";
    case OptionGroup::Cluster:
        return "--join needs nothing but the run folder, which records the rest.";
    case OptionGroup::Diagram:
        return "These go with --diagram only; --diagram takes the range options, --plot, "
               "--database and --template besides, and none of a generation.";
    case OptionGroup::Program:
        return "";
    }
    // Reached only for a value outside the enumerators, which the switch does not name.
    return "";
}

// Used by helpText, wrapped to 80 columns, and by the man page's DESCRIPTION, so both say the
// same.
constexpr std::string_view kDescription =
    "Writes a PHREEQC input that defines one solution for every point of a pe-pH grid inside "
    "the stability band of water, from a template with a SOLUTION block and a SELECTED_OUTPUT "
    "block; runs PHREEQC on it in parts, on every core or on a cluster, and draws the pe-pH "
    "diagram of PHREEQC's results. Without arguments, phpegen opens its window.";

// One form per line, printed indented by two spaces under "Usage:" in --help and as unfilled lines
// in the man page's SYNOPSIS.
const std::vector<std::string> kUsage = {
    "phpegen --template FILE --output FILE [OPTION...]",
    "phpegen --plot FILE [OPTION...]",
    "phpegen --diagram FILE [--plot FILE] [--table FILE] [OPTION...]",
    "phpegen --join RUNFOLDER",
    "phpegen",
};

// The environment and the exit statuses, as (name, text).
const std::vector<std::pair<std::string, std::string>> kEnvironment = {
    {"PHREEQC", "The PHREEQC program, where --phreeqc names none (ahead of PATH)."},
    {"PHREEQC_DATABASE", "The PHREEQC database, where --database names none (ahead of the "
                         "phreeqc.dat beside PHREEQC)."},
    {"TMPDIR", "The folder PHREEQC is first tried in, once, before a run (default: /tmp)."},
    {"PHPEGEN_PART_TIMEOUT",
     "In the cluster scripts that --split writes: the seconds without progress after which a "
     "PHREEQC is ended, in place of --part-timeout's."},
    {"QT_QPA_PLATFORM", "The platform --plot draws on (default: offscreen)."},
};
// Printed only by --help-all and in the man page, each status as a term with its text.
const std::vector<std::pair<std::string, std::string>> kExitStatus = {
    {"0", "Done: also a PHREEQC run in which every solution converged."},
    {"1", "Refused or failed: a check of the ranges or the files, a solution that did not "
          "converge, a part missing. An existing output is left as it was."},
    {"2", "A wrong command line."},
};

// The lines of a term and its text: the text after the term where it fits, else below it.
std::string termLines(const std::string& term, const std::string& text) {
    // Two leading spaces indent the term. When the term and at least two spaces fit before column
    // 28, the text's first line, stripped of its 28 spaces of indent, follows on the term's line:
    // "  --ph-min X" is 12 characters, so 16 spaces pad it to 28. A longer term stands alone, and
    // the text starts on the next line.
    std::string out = "  " + term;
    // A term without text is a line by itself.
    if (text.empty())
        return out + "\n";
    const std::string body = wrapped(text, kTextColumn, kWidth);
    if (out.size() + 2 <= kTextColumn)
        return out + std::string(kTextColumn - out.size(), ' ') + body.substr(kTextColumn);
    return out + "\n" + body;
}

// Roff text: backslashes and dashes escaped, and a line that would start with a control
// character kept as text.
std::string roff(std::string_view text) {
    // Escapes for roff: a backslash becomes \e, the printable backslash, and each hyphen \-, so
    // that option names such as --ph-min print as the characters one types on a command line.
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line that starts with . or ' would be read as a request; \& in front, a character of no
    // width, makes it text. Only the first character is checked, so this covers texts that are a
    // single line.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

// Dynamic programming over a table of (|a|+1) by (|b|+1) entries, where d[i][j] is the cost of
// turning the first i characters of a into the first j of b; the first column and row count
// deletions and insertions alone.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // Optimal string alignment: insertions, deletions, replacements and swaps of neighbours.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // A matching pair carries the diagonal over at no cost; otherwise a replacement costs
            // one.
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbours in swapped order cost one, counted from two steps back: "eh" against
            // "he" gives 1, where insertions, deletions and replacements alone would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

// Built on the first call and kept for the program's life; C++ runs the initialisation of a
// function-local static once, even across threads. The pointers findOption returns point into it
// and so stay valid.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = makeTable();
    return table;
}

// Exact, case-sensitive match on the long name without its dashes; nullptr when none matches, as
// for "PH-min" or a short letter.
const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& o : optionTable())
        if (o.name == name)
            return &o;
    return nullptr;
}

// Section headings of --help and the man page's .SS lines; the final return covers values outside
// the enumerators.
std::string_view groupTitle(OptionGroup group) {
    switch (group) {
    case OptionGroup::Grid:
        return "Writing the grid";
    case OptionGroup::Phreeqc:
        return "Running PHREEQC";
    case OptionGroup::Cluster:
        return "On a cluster";
    case OptionGroup::Diagram:
        return "Drawing PHREEQC's results";
    case OptionGroup::Program:
        return "Help";
    }
    return "";
}

// Builds --help (all false) or --help-all (all true) from the same parts: usage, description, then
// each group's title, note and options. With all, each option's details follow its summary after a
// space, and the environment, the exit statuses and two closing notes are added; without it, one
// line points to --help-all.
std::string helpText(bool all) {
    std::string out = "Usage:\n";
    for (const std::string& line : kUsage)
        out += "  " + line + "\n";
    out += "\n" + wrapped(kDescription, 0, kWidth);
    for (const OptionGroup group : kGroups) {
        out += "\n" + std::string(groupTitle(group)) + ":\n";
        if (!groupNote(group).empty())
            out += wrapped(groupNote(group), 2, kWidth) + "\n";
        // Options come in table order within each group; the whole table is walked once per group.
        for (const OptionSpec& o : optionTable())
            if (o.group == group)
                out +=
                    termLines(optionForm(o),
                              all && !o.details.empty() ? o.summary + " " + o.details : o.summary);
    }
    if (all) {
        out += "\nEnvironment:\n";
        for (const auto& [name, text] : kEnvironment)
            out += termLines(name, text);
        out += "\nExit status:\n";
        for (const auto& [status, text] : kExitStatus)
            out += termLines(status, text);
        out += "\n" + wrapped("A run stopped by a signal (Ctrl-C) ends every PHREEQC, leaves no "
                              "file half-written and then ends by that signal.",
                              0, kWidth);
        out += "\n" + wrapped("man phpegen gives the same; the manual's page on the command line "
                              "(command-line.md) gives examples.",
                              0, kWidth);
    } else {
        out += "\n" + wrapped("phpegen --help-all explains every option, the environment and the "
                              "exit statuses.",
                              0, kWidth);
    }
    return out;
}

std::string manPage(std::string_view version) {
    std::string out =
        ".TH PHPEGEN 1 \"\" \"phpegen " + roff(version) + "\" \"User Commands\"\n.nh\n.ad l\n";
    // Written as roff directly, not through roff(), so its hyphens are escaped by hand; the \-
    // after the name is the separator that the NAME section of a man page uses.
    out += ".SH NAME\nphpegen \\- write PHREEQC inputs for a pe\\-pH grid, run PHREEQC on them "
           "and draw the diagram\n";
    // .nf keeps each usage line on its own line until .fi turns filling back on.
    out += ".SH SYNOPSIS\n.nf\n";
    for (const std::string& line : kUsage)
        out += roff(line) + "\n";
    // The description passes through roff() like every text from the table, so its dashes and any
    // leading dot are escaped.
    out += ".fi\n.SH DESCRIPTION\n" + roff(kDescription) + "\n.SH OPTIONS\n";
    for (const OptionGroup group : kGroups) {
        out += ".SS \"" + roff(groupTitle(group)) + "\"\n";
        if (!groupNote(group).empty())
            out += roff(groupNote(group)) + "\n";
        for (const OptionSpec& o : optionTable()) {
            if (o.group != group)
                continue;
            // .TP takes the next line as the tag and the lines after it as the indented paragraph,
            // so the whole option form is built on one line: the short letters and the long name
            // in bold, the value in italic, each dash escaped.
            out += ".TP\n";
            for (const char c : o.shortNames)
                out += "\\fB\\-" + roff(std::string(1, c)) + "\\fR, ";
            out += "\\fB\\-\\-" + roff(o.name) + "\\fR";
            if (!o.value.empty())
                out += " \\fI" + roff(o.value) + "\\fR";
            // The man page always gives the details, as --help-all does, on the line after the
            // tag.
            out += "\n" + roff(o.summary);
            if (!o.details.empty())
                out += " " + roff(o.details);
            out += "\n";
        }
    }
    // The environment variables and the exit statuses become tagged paragraphs, the name or status
    // in bold.
    out += ".SH ENVIRONMENT\n";
    for (const auto& [name, text] : kEnvironment)
        out += ".TP\n.B " + roff(name) + "\n" + roff(text) + "\n";
    out += ".SH EXIT STATUS\n";
    for (const auto& [status, text] : kExitStatus)
        out += ".TP\n.B " + roff(status) + "\n" + roff(text) + "\n";
    // Written as roff directly, so "half\-written" escapes its hyphen by hand.
    out += ".PP\nA run stopped by a signal ends every PHREEQC, leaves no file half\\-written and "
           "then ends by that signal.\n";
    out += ".SH SEE ALSO\nThe manual, in share/phpegen/manual beside the program or in the "
           "window's Help; its page command\\-line.md gives examples.\n";
    return out;
}

// Returns the candidates closest to the typed word, compared in lower case, or none. The allowed
// edit distance is a third of the word's length, at least 1 and at most 3: "tempalte", 8 letters,
// allows 2 and is 1 edit from "template". All candidates at the smallest distance are kept, in
// their order and with their own case.
std::vector<std::string> nearestWords(std::string_view typed,
                                      const std::vector<std::string>& candidates) {
    const std::string word = lower(typed);
    // An empty word, as from "---" once its dashes are stripped, suggests nothing.
    if (word.empty())
        return {};
    // One typo in a short word, up to three in a long one.
    const std::size_t allowed = std::clamp<std::size_t>(word.size() / 3, 1, 3);
    std::vector<std::string> nearest;
    // Starts one past the limit, so the first candidate that passes both tests sets it.
    std::size_t best = allowed + 1;
    for (const std::string& c : candidates) {
        const std::size_t distance = editDistance(word, lower(c));
        // Less than half of either word changed: "ex" is no typo of "eh".
        if (distance > allowed || 2 * distance >= std::min(word.size(), c.size()))
            continue;
        // A closer candidate drops all those found before it; one at the same distance joins them.
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        if (distance == best)
            nearest.push_back(c);
    }
    // More than three equally close candidates are too many to offer, and then nothing is offered
    // at all, not even a prefix match.
    if (!nearest.empty())
        return nearest.size() <= 3 ? nearest : std::vector<std::string>{};
    // A name cut short: "--temp".
    if (word.size() >= 2)
        for (const std::string& c : candidates)
            if (lower(c).starts_with(word))
                nearest.push_back(c);
    // Prefix matches are tried only when no candidate was near enough: a word of two letters or
    // more that begins a candidate, as "temp" begins "template" although they are 4 edits apart;
    // more than three matches again give none.
    return nearest.size() <= 3 ? nearest : std::vector<std::string>{};
}

// Gives "Did you mean --template?" with prefix "--", or "Did you mean --x or --y?" for two; an
// empty string when nearestWords finds nothing, which unknownOptionMessage tests before adding it.
std::string didYouMean(std::string_view typed, const std::vector<std::string>& candidates,
                       std::string_view prefix) {
    const std::vector<std::string> nearest = nearestWords(typed, candidates);
    return nearest.empty() ? std::string() : "Did you mean " + listed(nearest, prefix) + "?";
}

// Scans from arguments[1], arguments[0] being the program's name, and returns the first argument
// that names no option, or nullopt; only the names are checked here, not the values or which
// options go together.
std::optional<std::string> firstUnknownOption(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Every argument after "--" is left unchecked, even one that starts with a dash.
        if (arg == "--")
            break;
        if (arg.size() < 2 || arg[0] != '-')
            continue; // a value or a stray argument
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            // The name runs from after "--" to "=" or the end: "--ph-min=3" gives "ph-min". With
            // no "=", equals is npos, equals - 2 wraps to a huge count, and substr takes the rest.
            const OptionSpec* option = findOption(std::string_view(arg).substr(2, equals - 2));
            // An unknown name comes back without its value: "--phmin=3" gives "--phmin"; "--=3",
            // whose name is empty, comes back whole.
            if (!option)
                return equals > 2 ? arg.substr(0, equals) : arg;
            // A value given as the next argument is skipped unchecked, so "--pe-min -5" does not
            // report -5; with "=" the value sits inside the argument and nothing is skipped.
            if (!option->value.empty() && equals == std::string::npos)
                ++i; // its value, whatever it looks like
            continue;
        }
        // Letters after one dash: each the short name of an option without a value.
        for (const char c : std::string_view(arg).substr(1)) {
            // Letters are checked one by one against the options that take no value: "-hv" passes,
            // while "-x" comes back whole, x being no short letter; a negative number standing
            // alone, such as "-5", comes back too.
            const bool known =
                std::any_of(optionTable().begin(), optionTable().end(), [c](const OptionSpec& o) {
                    return o.value.empty() && o.shortNames.find(c) != std::string::npos;
                });
            if (!known)
                return arg;
        }
    }
    return std::nullopt;
}

// Suggests long names only, after stripping every leading dash: "-x" becomes "x", 0 edits from the
// option x, and gives "Unknown option '-x'. Did you mean --x?".
std::string unknownOptionMessage(std::string_view typed) {
    std::vector<std::string> names;
    for (const OptionSpec& o : optionTable())
        names.push_back(o.name);
    // find_first_not_of gives npos for a text made only of dashes; taking the minimum with the
    // size turns that into an empty name, which brings no hint.
    const std::string_view name =
        typed.substr(std::min(typed.find_first_not_of('-'), typed.size()));
    const std::string hint = didYouMean(name, names, "--");
    // The typed text is quoted as given, dashes and all, and the hint, when there is one, follows
    // after a space.
    return "Unknown option '" + std::string(typed) + "'." + (hint.empty() ? "" : " " + hint);
}

} // namespace phpegen
