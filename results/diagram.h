// The pe-pH diagram behind a selected output file: every row placed on the grid by its pH and pe
// (or by its solution number), and at each point what the map shows: the predominant species,
// the value of one column, and the mineral fields it lies in. Points without a row stay blank.
#pragma once

#include "grid.h"
#include "selected_output.h"
#include "solution_totals.h"
#include "water_band.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace phpegen::results {

enum class Scale { Linear, Log10 };

struct DiagramRequest {
    // What the map shows at each point. Code that depends on the kind switches over it without
    // a default, so that the compiler names every place a new kind must touch.
    enum class Map { Predominance, Column };
    Map map = Map::Predominance;
    // Predominance among these columns; none named: every m_ column.
    std::vector<std::string> species;
    // Map::Column: the column shown, and its scale (none: log10 for m_ columns, else linear).
    std::string column;
    std::optional<Scale> scale;
    // The si_ columns whose fields are drawn; allMinerals: every si_ column.
    std::vector<std::string> minerals;
    bool allMinerals = false;
    // Every si_ column where the minerals can be drawn, and none otherwise: the default. Without
    // a database, or with one that does not give their formulas, the diagram is drawn without
    // mineral fields and a note says why and how to give one (databaseHint).
    bool mineralsWhereKnown = false;
    // The grid of the range fields, for files without pH and pe columns: their rows are placed
    // by their solution numbers.
    std::optional<Grid> solutionGrid;
    // The element the diagram is of ("Fe"); empty: the one the competing species share.
    std::string element;
    // The PHREEQC database whose PHASES give the minerals' formulas: read when minerals are
    // drawn. Empty: none known; drawing minerals then fails with databaseHint, which says how to
    // give one ("Give it with --database or ...").
    std::string databasePath;
    std::string databaseHint;
    // The grid the results were computed on, when known (the run folder beside them, or the
    // range options given): the diagram spans it whole, also where rows are missing, and the
    // points inside its band without a row are "not computed".
    std::optional<Grid> grid;
    // The points where PHREEQC did not converge (the failures file beside the results).
    struct Point {
        double pH = 0.0;
        double pe = 0.0;
    };
    std::vector<Point> failed;
    // The PHREEQC database water's stability lines are computed from; empty: none are drawn,
    // and a note says so.
    std::string database;
    // The temperature of the results in degrees Celsius where their rows give none (no temp
    // column): the one their run folder records, else their template's, with a note to give
    // when it is taken (none: no note). No temperature: 25 degrees is assumed, and a note says so
    // and how to give one (temperatureHint, the end of a sentence: "give the template with ...").
    std::optional<double> temperature;
    std::string temperatureNote;
    std::string temperatureHint;
    // Notes on what was found beside the results, put first among the diagram's notes.
    std::vector<std::string> notes;
    // The results of a refined run: 0 for none, else its levels of refinement beyond the first.
    // The grid is then the finest level's; rows lie only on the points computed, and a point of
    // the band without a row takes its field from the smallest cell around it, of 2, 4, ...,
    // 2^refineLevels finest steps, whose corners were computed ("inferred"): their field where
    // they agree, else the one of the largest scores interpolated in the cell.
    int refineLevels = 0;
    // The totals of the template's SOLUTION block and their units, for the figure's caption;
    // none when no template is known.
    std::vector<SolutionTotal> solutionTotals;
    std::string solutionUnits;
    // Only the fields: no scores are kept (Diagram::speciesScores, mineralScores stay empty), as
    // for choosing a refined run's cells, which needs the least memory a point can take.
    bool fieldsOnly = false;
};

// Whether a map of this kind shows fields, the species that predominates at each point (a
// predominance map), rather than one column's values.
constexpr bool showsFields(DiagramRequest::Map map) {
    switch (map) {
    case DiagramRequest::Map::Predominance:
        return true;
    case DiagramRequest::Map::Column:
        return false;
    }
    return false;
}

// The most memory the arrays of a diagram's grid points may take.
std::int64_t diagramGridBudget();

// One axis of the diagram: count values first, first + step, ...
struct DiagramAxis {
    double first = 0.0;
    double step = 0.0; // 0 when the axis has a single value
    std::int64_t count = 0;
    // The value of the file's rows at each index (NaN where no row has it): the numbers the
    // table gives, as PHREEQC wrote them.
    std::vector<double> written;
    double value(std::int64_t i) const { return first + static_cast<double>(i) * step; }
    double last() const { return value(count - 1); }
};

// The volts of Eh per unit of pe at a temperature in degrees Celsius: ln(10) R T / F,
// 0.05916 V at 25 degrees.
double ehPerPe(double celsius);

struct Diagram {
    std::string path;
    Heading heading; // the file's first heading
    DiagramAxis pH;
    DiagramAxis pe;
    bool bySolution = false; // rows were placed by solution number

    std::int64_t points() const { return pH.count * pe.count; }
    std::int64_t index(std::int64_t i, std::int64_t j) const { return j * pH.count + i; }

    // Per point, at index(pH index, pe index):
    std::vector<std::uint8_t> present; // 1 where a row lies
    // Predominance: the species with the largest molality times its atoms of the element (index
    // into fieldKeys), -1 where none is above 0. Empty for a column map.
    std::vector<std::int16_t> field;
    // The winner's molality, or the column's value; NaN where there is none.
    std::vector<double> value;
    // The stable mineral at the point: of those with a saturation index >= 0 and atoms of the
    // element, the largest saturation index per atom of the element; -1 for none. Its saturation
    // index; and every mineral with a saturation index >= 0, as bits (mineralWords words per
    // point). Empty when no minerals were asked for.
    std::vector<std::int16_t> mineral;
    std::vector<double> mineralSI;
    std::vector<std::uint64_t> saturated;
    std::size_t mineralWords = 0;
    // The scores the boundaries between fields are placed by (boundaries.h), at each point the
    // largest, largest first, an unused place with key -1: of the species, log10 of molality
    // times atoms of the element (as field is chosen; none where the molality is 0), speciesWidth
    // of them in speciesScores (empty for a column map); of the minerals that hold the element,
    // saturation index per atom, mineralWidth of them in mineralScores (empty without minerals).
    // Every species and mineral is kept where that takes less than about 128 MB for the rows the
    // file can hold; else the largest, at least kMinScores: a field meets its neighbours' fields,
    // which come next at its edge.
    static constexpr std::size_t kMinScores = 4;
    std::size_t speciesWidth = 0;
    std::size_t mineralWidth = 0;
    struct Score {
        std::int16_t key = -1; // index into fieldKeys or mineralKeys
        float value = 0.0f;
    };
    std::vector<Score> speciesScores;
    std::vector<Score> mineralScores;
    // 1 where a refined run's point without a row takes its field from the cell around it
    // (DiagramRequest::refineLevels); empty for other results.
    std::vector<std::uint8_t> inferred;
    std::int64_t inferredCount = 0;
    // Of those, the points whose smallest computed cell has corners that differ in the fields
    // drawn (fewer species or minerals than the run refined by): their fields come from the
    // scores interpolated in that cell, coarser than the finest grid.
    std::int64_t coarseInferredCount = 0;
    // The element held at each point by species size, for its solubility and the diagram at
    // other totals (solubility.h): the distinct atoms of the element in a species (heldAtoms, 1
    // first), and per point and size the atoms times molality of its species, in mol/kgw
    // (heldAtoms.size() per point); the part of the row's total that no species column holds
    // counts as held by one atom. Empty for a column map.
    std::vector<double> heldAtoms;
    std::vector<float> held;
    // log10 of the element's solubility at each point (NaN where none), when asked for: the
    // table's log_solubility column. Empty otherwise.
    std::vector<double> logSolubility;
    // The total the diagram is drawn at, in mol/kgw, when it is not the run's (solubility.h's
    // atTotal); NaN: the run's own. runTotalMin and runTotalMax are then the run's.
    double drawnTotal = std::numeric_limits<double>::quiet_NaN();
    double runTotalMin = std::numeric_limits<double>::quiet_NaN();
    double runTotalMax = std::numeric_limits<double>::quiet_NaN();
    // The row's temperature in degrees Celsius; empty without a temp column.
    std::vector<float> temperature;
    // 1 where PHREEQC did not converge and no row lies; empty when no failures were given.
    std::vector<std::uint8_t> failed;
    std::int64_t failedCount = 0;

    // The band of the grid the results were computed on, when it is known.
    std::optional<Band> gridBand;
    // Water's stability lines at axisTemperature, from the database; none without one (a note
    // says why).
    std::optional<WaterLines> water;

    // What the results hold at a point (pH index i, pe index j): a row, a field taken from the
    // computed cell around it (refined results), a failure, no row although the grid's band
    // holds it, or nothing asked for there.
    enum class Status { Computed, Inferred, DidNotConverge, NotComputed, NotInGrid };
    Status statusAt(std::int64_t i, std::int64_t j) const;
    // The pH and pe of a point as the table gives them: the rows' own, else the grid's.
    double pHAt(std::int64_t i) const;
    double peAt(std::int64_t j) const;
    // The points the table lists: those with a status other than NotInGrid.
    std::int64_t tablePoints() const;

    DiagramRequest::Map map = DiagramRequest::Map::Predominance;
    std::vector<std::string> fieldKeys; // the species' columns, as in the heading's keys
    std::string valueKey;               // the column shown (Map::Column)
    Scale scale = Scale::Linear;
    std::vector<std::string> mineralKeys;

    // The element the diagram is of (empty when the species share none and none was named), and
    // the atoms of it in each species (fieldKeys; 1 each without an element) and each mineral's
    // formula (mineralKeys).
    std::string element;
    std::vector<double> fieldAtoms;
    std::vector<double> mineralAtoms;
    std::vector<std::string> mineralFormulas;
    // The database the minerals' formulas came from; empty when none was read.
    std::string database;
    // The species of the map that are 0 (absent) at every row: they have no field.
    std::vector<std::string> emptySpecies;
    // The element's total in mol/kgw, from the column named as the element: the lowest and the
    // highest of the rows. NaN without such a column.
    double totalMin = std::numeric_limits<double>::quiet_NaN();
    double totalMax = std::numeric_limits<double>::quiet_NaN();
    // The ionic strength (mu column): the lowest and the highest of the rows; NaN without it.
    double muMin = std::numeric_limits<double>::quiet_NaN();
    double muMax = std::numeric_limits<double>::quiet_NaN();
    // DiagramRequest's, for the caption.
    std::vector<SolutionTotal> solutionTotals;
    std::string solutionUnits;

    // The temperature of the Eh axis: the rows' own, the mean where the rows differ; without a
    // temp column DiagramRequest::temperature, else 25 degrees (temperatureAssumed).
    double axisTemperature = 25.0;
    bool temperatureVaries = false;
    bool temperatureAssumed = false;

    // The temperature at a point (an index as above): its row's, or axisTemperature where the
    // row gives none.
    double temperatureAt(std::size_t point) const;
    // Eh in volts of a pe at a point, at temperatureAt(point).
    double ehAt(std::size_t point, double pe) const;
    // Whether a mineral (an index into mineralKeys) is saturated (SI >= 0) at a point.
    bool saturatedAt(std::size_t point, std::size_t mineral) const {
        return saturated[point * mineralWords + mineral / 64] >> (mineral % 64) & 1;
    }

    // What reading found.
    std::int64_t rows = 0;          // rows read
    std::int64_t placed = 0;        // rows placed on the grid
    std::int64_t offGrid = 0;       // rows whose pH or pe lies off the grid
    std::int64_t duplicates = 0;    // rows on a point that an earlier row took
    std::int64_t otherSections = 0; // rows under a heading without the columns needed
    std::int64_t longRows = 0;      // rows with more fields than their heading names, placed
    std::int64_t shortRows = 0;     // rows ending before a column the diagram reads, left out
    std::vector<std::string> notes; // these counts told in words, when not 0
};

// A species' or mineral's name as a label: the column key without "m_" or "si_".
std::string labelOf(const std::string& key);

// The bytes a grid point of a diagram takes in its arrays: present and value; for a predominance
// map the field, speciesWidth scores and heldAtoms amounts; with minerals the mineral, its SI,
// mineralWords words of saturated minerals and mineralWidth scores; a temperature.
std::int64_t bytesPerPoint(DiagramRequest::Map map, std::int64_t speciesWidth,
                           std::int64_t heldAtoms, bool minerals, std::int64_t mineralWords,
                           std::int64_t mineralWidth, bool temperature);

// What a diagram's conditions and its figure's caption both write, numbers as numberText writes
// them; a part not known is empty.
struct ConditionParts {
    std::string drawnFrom;   // "computed from a run at 1e-05" where drawn at another total
    std::string temperature; // "25 °C", "mean 31.5 °C" where the rows' temperatures differ
    std::string database;    // "database phreeqc.dat": the database's file name
};
ConditionParts conditionParts(const Diagram& d,
                              const std::function<std::string(double)>& numberText);

// The conditions of the diagram in one line: the element's total, the temperature, the database
// ("Fe total 1e-05 mol/kgw, 25 °C, database phreeqc.dat"); what is not known is left out.
std::string conditionsOf(const Diagram& diagram);

struct DiagramOutcome {
    std::optional<Diagram> diagram;
    std::string error; // naming the file and the line where it went wrong
    bool cancelled = false;
};

// Progress: bytes read and the file's size; false stops the reading.
using ReadProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Reads the file, checks the request against its columns and places every row.
DiagramOutcome readDiagram(const std::string& path, const DiagramRequest& request,
                           const ReadProgress& progress = {});
DiagramOutcome readDiagram(SelectedOutputReader& reader, const DiagramRequest& request,
                           const ReadProgress& progress = {});

// The first heading of a file, for choosing what to show; empty with error set when the file
// cannot be read or is no selected output.
Heading readHeading(const std::string& path, std::string& error);

} // namespace phpegen::results
