// The batch command line as one value: what it asks for, every usage check made, before anything
// is read or written. batch.cpp runs that value.
#pragma once

#include "diagram.h"
#include "figure_settings.h"
#include "phreeqc_batch.h"
#include "run.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace phpegen {

// --help or --version: a text for standard output, and exit status 0.
struct ShowText {
    std::string text;
};

// A command line that cannot run as written: a message, and exit status 2.
struct UsageError {
    std::string text;
};

// The grid: written from the template (--output), drawn (--plot), or both; then PHREEQC on the
// output (--run-phreeqc) or its parts for a cluster (--split).
struct GenerationJob {
    RunParameters params;
    bool output = false; // --output was given (an empty name too: the run then says it is missing)
    bool dryRun = false;
    std::optional<std::string> plot;
    PhreeqcRequest phreeqc;
};

// --diagram: PHREEQC's selected output drawn (--plot), its table written (--table), or its size
// told.
struct DiagramJob {
    std::string results;             // the bytes given, as every path here
    results::DiagramRequest request; // all but solutionGrid
    RunParameters ranges;            // the grid that rows without pH and pe are placed on
    bool eh = false;
    // The aqueous species drawn under the mineral fields (--species-under-minerals), rather than
    // the fields filled with the minerals' colours.
    bool speciesUnderMinerals = false;
    // --database: the minerals' formulas and water's lines, when the run records none (else
    // PHREEQC_DATABASE, chosen when the job runs).
    std::string database;
    // --template: the temperature of results without a temp column whose run folder records none.
    std::string templatePath;
    std::optional<std::string> plot;
    // With --plot: the figure's title, legend, size, text and view.
    results::FigureSettings figure;
    // --samples: the user's samples, drawn on the figure and added to the table.
    std::string samples;
    std::optional<std::string> table;
    // --boundaries: the lines between the predominance map's fields, as CSV.
    std::optional<std::string> boundaries;
    // --solubility: the log10 levels of the solubility's contour lines; --map solubility: the
    // solubility as the map; --total: the total the diagram is drawn at, in mol/kgw.
    std::vector<double> solubilityLevels;
    bool solubilityMap = false;
    std::optional<double> total;
    // Whether a range option was given: then the diagram spans the ranges' grid where no run
    // folder beside the results tells the grid.
    bool rangesGiven = false;
};

// --join RUNFOLDER.
struct JoinJob {
    std::string runFolder;
};

using Command = std::variant<ShowText, UsageError, GenerationJob, DiagramJob, JoinJob>;

// Reads the command line, the program's name first, as the bytes given (argv): file names are
// taken unchanged.
Command parseCommandLine(const std::vector<std::string>& arguments);

// Whether argv holds an option, alone or as --name=value: for what must be known before the
// application is made.
bool hasOption(int argc, char** argv, const char* name);

} // namespace phpegen
