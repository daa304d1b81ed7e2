/*
 * Estimates how far each vertex of a boundary line between two aqueous species lies from where the
 * two species, weighted by their atoms of the requested element, are really equal, as PHREEQC
 * computes them. measureBoundaryAccuracy reads the database and the vertex table and keeps only
 * vertices whose two fields are aqueous species containing the element. It then builds an input
 * from the template's first SOLUTION block, with three solutions per vertex, and runs PHREEQC
 * through the shell in the work folder. It reads the selected output back and turns each vertex's
 * three rows into a distance. Any failure sets result.error and returns the result as it stands.
 */
#include "boundary_accuracy.h"

#include "phreeqc_input.h"
#include "thermo_database.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace phpegen {
namespace {

using Row = std::map<std::string, double>;

// Wraps the text in single quotes for the shell and turns each inner quote into '\'' so that, for
// example, it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An unreadable file gives an empty text, which the caller then reports as having no SOLUTION
// block.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The template's first SOLUTION block without its heading and its pH and pe lines: the lines
// each reference solution repeats under its own number, pH and pe.
std::vector<std::string> solutionLines(const std::string& text, bool& found) {
    // Lines before the first SOLUTION keyword are skipped, and the heading line itself is never
    // copied; copying stops at the next PHREEQC keyword.
    std::vector<std::string> out;
    found = false;
    for (const LogicalLine& l : logicalLines(text)) {
        const auto w = words(l.text);
        if (w.empty())
            continue;
        const std::string first = lowerCase(w[0]);
        if (!found) {
            found = first == "solution";
            continue;
        }
        if (isPhreeqcKeyword(first))
            break;
        // Both the plain and the dashed forms of pH and pe are dropped, because each reference
        // solution sets its own.
        if (first != "ph" && first != "pe" && first != "-ph" && first != "-pe")
            out.push_back(l.text);
    }
    return out;
}

// The rows of a selected output file by their columns' names.
std::vector<Row> readSelected(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> names;
    std::vector<Row> rows;
    const auto split = [](const std::string& line) {
        std::vector<std::string> out;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) {
            // Each tab-separated field is trimmed of spaces and carriage returns; an all-blank
            // field becomes empty, which strtod reads as 0.
            const auto a = f.find_first_not_of(" \r"), b = f.find_last_not_of(" \r");
            out.push_back(a == std::string::npos ? "" : f.substr(a, b - a + 1));
        }
        return out;
    };
    for (std::string line; std::getline(in, line);) {
        const auto fields = split(line);
        if (names.empty()) {
            names = fields;
            continue;
        }
        Row row;
        // Fields beyond the heading's count are ignored, and text that is not a number is stored
        // as 0.
        for (std::size_t k = 0; k < fields.size() && k < names.size(); ++k)
            row[names[k]] = std::strtod(fields[k].c_str(), nullptr);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool isBasis(const AqueousSpecies& sp) {
    // A species counts as basis when its own name appears on the left of its reaction.
    for (const ReactionTerm& t : sp.reaction.left)
        if (t.species == sp.name)
            return true;
    return false;
}

// The basis species that the species' reactions come down to (H+ and e- apart: pH and pe).
void collectBasis(const ThermoDatabase& db, const std::string& name, std::set<std::string>& basis) {
    // The set doubles as the visited mark for basis species; species the database lacks are passed
    // over silently.
    if (name == "H+" || name == "e-" || basis.count(name))
        return;
    const AqueousSpecies* sp = db.aqueous(name);
    if (!sp)
        return;
    if (isBasis(*sp)) {
        basis.insert(name);
        return;
    }
    // Every species on either side of a derived reaction is followed, except the species itself.
    for (const auto* side : {&sp->reaction.left, &sp->reaction.right})
        for (const ReactionTerm& t : *side)
            if (t.species != name)
                collectBasis(db, t.species, basis);
}

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

} // namespace

std::string BoundaryAccuracy::where() const {
    if (measured.empty())
        return "no vertex";
    const BoundaryVertex& v = measured[worstIndex];
    return v.fieldA + " | " + v.fieldB + " at pH " + number(v.pH) + ", pe " + number(v.pe);
}

BoundaryAccuracy measureBoundaryAccuracy(const AccuracyRequest& request) {
    BoundaryAccuracy result;
    const DatabaseRead read = readThermoDatabase(request.database);
    if (!read.database) {
        result.error = read.error;
        return result;
    }
    const ThermoDatabase& database = *read.database;

    // The vertices between two aqueous species.
    {
        std::ifstream in(request.lines);
        std::string line;
        if (!in || !std::getline(in, line)) {
            result.error = "cannot read the lines " + request.lines;
            return result;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The heading must match exactly, once a trailing carriage return is stripped.
        if (line != "line,field_1,field_2,pH,pe") {
            result.error = request.lines + ": the heading is not line,field_1,field_2,pH,pe";
            return result;
        }
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::vector<std::string> f;
            std::stringstream s(line);
            for (std::string x; std::getline(s, x, ',');)
                f.push_back(x);
            char* end = nullptr;
            BoundaryVertex v;
            bool ok = f.size() == 5;
            if (ok) {
                v.pH = std::strtod(f[3].c_str(), &end);
                // Both numbers must use their whole field, so text such as 7x or an empty field
                // rejects the row and stops the measurement.
                ok = *end == '\0';
                v.pe = std::strtod(f[4].c_str(), &end);
                ok = ok && *end == '\0';
            }
            if (!ok) {
                result.error = request.lines + ": not a row line,field_1,field_2,pH,pe: " + line;
                return result;
            }
            v.fieldA = f[1];
            v.fieldB = f[2];
            const auto weighed = [&](const std::string& s) {
                const auto n = atomsOf(s, request.element);
                return database.aqueous(s) && n && *n > 0;
            };
            // Vertices touching a non-aqueous field, or a species without the element, are only
            // counted in leftOut.
            if (weighed(v.fieldA) && weighed(v.fieldB))
                result.measured.push_back(v);
            else
                ++result.leftOut;
        }
    }
    if (result.measured.empty()) {
        result.error = request.lines + ": no vertex of a line between two aqueous species";
        return result;
    }

    bool found = false;
    const std::vector<std::string> solution = solutionLines(readText(request.templ), found);
    if (!found) {
        result.error = request.templ + ": no SOLUTION block";
        return result;
    }
    std::set<std::string> species, basis;
    for (const BoundaryVertex& v : result.measured)
        species.insert({v.fieldA, v.fieldB});
    for (const std::string& s : species)
        collectBasis(database, s, basis);
    std::string molalities, activities;
    for (const std::string& s : species) {
        molalities += " " + s;
        activities += " " + s;
    }
    // Basis species are needed only for their activities, which la reads through the la_ columns.
    for (const std::string& s : basis)
        if (!species.count(s))
            activities += " " + s;

    constexpr double h = 0.01;
    // Molalities cover the boundary species and activities cover those species plus their basis,
    // so that weighted and la find each m_ and la_ column they read.
    std::string input = "SELECTED_OUTPUT 1\n    -file ref.sel\n    -reset false\n    -pH true\n"
                        "    -pe true\n    -molalities" +
                        molalities + "\n    -activities" + activities + "\n";
    int n = 0;
    for (const BoundaryVertex& v : result.measured)
        for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, std::pair{h, 0.0}, std::pair{0.0, h}}) {
            char head[128];
            std::snprintf(head, sizeof head, "SOLUTION %d\n    pH %.17g\n    pe %.17g\n", ++n,
                          v.pH + dx, v.pe + dy);
            input += head;
            for (const std::string& l : solution)
                input += "    " + l + "\n";
        }
    input += "END\n";
    const std::string dir = request.workDir.empty() ? "." : request.workDir;
    std::ofstream(dir + "/ref.pqi", std::ios::binary) << input;
    // Removing any earlier output ensures the rows read afterwards come from this PHREEQC run.
    std::remove((dir + "/ref.sel").c_str());
    const std::string command = "cd " + shellQuoted(dir) + " && " + shellQuoted(request.phreeqc) +
                                " ref.pqi ref.out " + shellQuoted(request.database) +
                                " >ref.txt 2>&1";
    if (std::system(command.c_str()) != 0) {
        result.error = "PHREEQC failed on the reference solutions: see " + dir + "/ref.txt and " +
                       dir + "/ref.out";
        return result;
    }
    const std::vector<Row> rows = readSelected(dir + "/ref.sel");
    if (rows.size() != 3 * result.measured.size()) {
        result.error = dir + "/ref.sel: " + std::to_string(rows.size()) + " rows for " +
                       std::to_string(3 * result.measured.size()) + " reference solutions";
        return result;
    }

    const auto value = [&](const Row& row, const std::string& column) {
        const auto it = row.find(column);
        if (it == row.end())
            throw std::runtime_error(dir + "/ref.sel: no column " + column);
        return it->second;
    };
    // log10 activity of a species from the database's reactions down to the basis species, whose
    // activities (and H+'s and the electron's, from pH and pe) PHREEQC gives.
    const std::function<double(const std::string&, const Row&)> la = [&](const std::string& s,
                                                                         const Row& row) {
        if (s == "H+")
            return -value(row, "pH");
        if (s == "e-")
            return -value(row, "pe");
        const AqueousSpecies* sp = database.aqueous(s);
        if (!sp)
            throw std::runtime_error(request.database + ": no species " + s);
        if (isBasis(*sp))
            return value(row, "la_" + s);
        // log K at 25 degrees plus the left terms' log activities, less those on the right other
        // than the species itself.
        double v = sp->logK.at(25.0);
        for (const ReactionTerm& t : sp->reaction.left)
            v += t.coefficient * la(t.species, row);
        for (const ReactionTerm& t : sp->reaction.right)
            if (t.species != s)
                v -= t.coefficient * la(t.species, row);
        return v;
    };
    // log10 of atoms x molality: the activity from log K, less PHREEQC's log10 activity
    // coefficient of the species there.
    const auto weighted = [&](const std::string& s, const Row& row) {
        // Dividing PHREEQC's own activity by its molality gives the species' activity coefficient.
        const double logGamma = value(row, "la_" + s) - std::log10(value(row, "m_" + s));
        // For example, with 2 atoms, la = -3 and log gamma = -0.1, the result is log10 2 - 3 +
        // 0.1, about -2.70.
        return std::log10(*atomsOf(s, request.element)) + la(s, row) - logGamma;
    };
    try {
        for (std::size_t k = 0; k < result.measured.size(); ++k) {
            BoundaryVertex& v = result.measured[k];
            const auto f = [&](std::size_t r) {
                return weighted(v.fieldA, rows[3 * k + r]) - weighted(v.fieldB, rows[3 * k + r]);
            };
            const double f0 = f(0);
            // This is one Newton step along each axis, using a forward difference for the slope;
            // for example, f0 = 0.02 and f(1) = 0.03 give a slope of 1 and dpH = 0.02.
            const double dpH = std::abs(f0 / ((f(1) - f0) / h));
            const double dpe = std::abs(f0 / ((f(2) - f0) / h));
            // If f(2) = 0.12, the pe slope is 10 and dpe = 0.002, so the smaller step, 0.002, is
            // kept as the distance.
            v.distance = std::min(dpH, dpe);
            // The negated test also lets a NaN distance take the worst place.
            if (!(v.distance <= result.worst)) {
                result.worst = v.distance;
                result.worstIndex = k;
            }
        }
    } catch (const std::exception& e) {
        // A missing column or species stops the loop; distances already computed and the worst
        // found so far remain in the result.
        result.error = e.what();
    }
    return result;
}

} // namespace phpegen
