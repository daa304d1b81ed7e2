// How exact the boundaries are on a coarse grid, against the chemistry itself: an iron template
// (1e-6 mol/kgw Fe, every iron species of the database) run by real PHREEQC on a 0.5 grid through
// phpegen's own command line (--run-phreeqc, then --diagram --boundaries). At every vertex of a
// line between two species the reference comes from the database's log K, the activities of the
// basis species and each species' activity coefficient that PHREEQC computes at that very
// vertex (a solution of its own there): f = log10(n_A m_A) - log10(n_B m_B), which is 0 on the
// boundary. The vertex's distance from the boundary along pH or along pe is |f| over f's change
// per unit, and must be within 0.03. Skipped without PHREEQC and its database.
#include "test_support.h"
#include "thermo_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace phpegen {
namespace {

const std::vector<std::string> kSpecies{
    "Fe+2",       "FeOH+",      "Fe(OH)2", "Fe(OH)3-", "FeCl+",   "FeCO3",
    "FeHCO3+",    "Fe+3",       "FeOH+2",  "Fe(OH)2+", "Fe(OH)3", "Fe(OH)4-",
    "Fe2(OH)2+4", "Fe3(OH)4+5", "FeCl+2",  "FeCl2+",   "FeCl3"};
const std::vector<std::string> kBasis{"Fe+2", "Cl-", "CO3-2", "H2O", "Na+"};

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += " " + n;
    return out;
}

std::string solutionBlock(int number, double pH, double pe) {
    char head[128];
    std::snprintf(head, sizeof head, "SOLUTION %d\n    pH %.17g\n    pe %.17g\n", number, pH, pe);
    return std::string(head) + "    temp 25\n    units mmol/kgw\n    Fe 0.001\n    Na 10\n"
                               "    Cl 10\n    C(4) 1\n";
}

std::string findProgram() {
    if (const char* p = std::getenv("PHREEQC"); p && *p)
        return p;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && std::filesystem::exists(dir + "/phreeqc"))
                return dir + "/phreeqc";
    }
    return {};
}

// The rows of a selected output file by their columns' names.
std::vector<std::map<std::string, double>> readSelected(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> names;
    std::vector<std::map<std::string, double>> rows;
    const auto split = [](const std::string& line) {
        std::vector<std::string> out;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) {
            const auto a = f.find_first_not_of(' '), b = f.find_last_not_of(' ');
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
        std::map<std::string, double> row;
        for (std::size_t k = 0; k < fields.size() && k < names.size(); ++k)
            row[names[k]] = std::strtod(fields[k].c_str(), nullptr);
        rows.push_back(std::move(row));
    }
    return rows;
}

struct Vertex {
    std::string a, b;
    double pH, pe;
};

TEST(BoundaryAccuracy, IronLinesOnAHalfStepGridLieWithin003OfTheDatabasesBoundaries) {
    const std::string phreeqc = findProgram();
    const char* dbEnv = std::getenv("PHREEQC_DATABASE");
    const std::string db = dbEnv && *dbEnv ? dbEnv : PHPEGEN_PHREEQC_DATABASE;
    if (phreeqc.empty() || !std::filesystem::exists(phreeqc))
        GTEST_SKIP() << "no PHREEQC: set PHREEQC or put phreeqc on PATH";
    if (!std::filesystem::exists(db))
        GTEST_SKIP() << "no PHREEQC database: set PHREEQC_DATABASE";
    const DatabaseRead read = readThermoDatabase(db);
    ASSERT_TRUE(read.database) << read.error;
    const ThermoDatabase& database = *read.database;

    test::TempDir dir;
    dir.write("fe.pqi", "TITLE Fe species, 1e-6 mol/kgw\n" + solutionBlock(1, 7.0, 4.0) +
                            "SELECTED_OUTPUT 1\n    -file fe.sel\n    -reset false\n"
                            "    -pH true\n    -pe true\n    -molalities" +
                            join(kSpecies) + "\nEND\n");
    const std::string cd =
        "cd '" + dir.path().string() + "' && PHREEQC='" + phreeqc + "' '" + PHPEGEN_PROGRAM + "' ";
    ASSERT_EQ(std::system((cd +
                           "--template fe.pqi --output grid.pqi --ph-min 0 --ph-max 14 "
                           "--ph-delta 0.5 --pe-min -20 --pe-max 20 --pe-delta 0.5 "
                           "--run-phreeqc --database '" +
                           db + "' >run.txt 2>&1")
                              .c_str()),
              0)
        << test::readFile(dir.file("run.txt"));
    ASSERT_EQ(std::system((cd + "--diagram grid.sel --boundaries lines.csv --database '" + db +
                           "' >diagram.txt 2>&1")
                              .c_str()),
              0)
        << test::readFile(dir.file("diagram.txt"));

    // The vertices, each with the offsets that give f's change per unit of pH and of pe.
    std::vector<Vertex> vertices;
    {
        std::ifstream in(dir.file("lines.csv"));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "line,field_1,field_2,pH,pe");
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream s(line);
            for (std::string x; std::getline(s, x, ',');)
                f.push_back(x);
            ASSERT_EQ(f.size(), 5u) << line;
            vertices.push_back({f[1], f[2], std::stod(f[3]), std::stod(f[4])});
        }
    }
    ASSERT_GT(vertices.size(), 20u);
    constexpr double h = 0.01;
    std::string input = "SELECTED_OUTPUT 1\n    -file ref.sel\n    -reset false\n    -pH true\n"
                        "    -pe true\n    -molalities" +
                        join(kSpecies) + "\n    -activities" + join(kSpecies) + join(kBasis) + "\n";
    int n = 0;
    for (const Vertex& v : vertices)
        for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, std::pair{h, 0.0}, std::pair{0.0, h}})
            input += solutionBlock(++n, v.pH + dx, v.pe + dy);
    input += "END\n";
    dir.write("ref.pqi", input);
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && '" + phreeqc +
                           "' ref.pqi ref.out '" + db + "' >ref.txt 2>&1")
                              .c_str()),
              0)
        << test::readFile(dir.file("ref.txt"));
    const auto rows = readSelected(dir.file("ref.sel"));
    ASSERT_EQ(rows.size(), 3 * vertices.size());

    // log10 activity of a species from the database's reactions down to the basis species, whose
    // activities (and H+'s and the electron's, from pH and pe) PHREEQC gives.
    const std::function<double(const std::string&, const std::map<std::string, double>&)> la =
        [&](const std::string& s, const std::map<std::string, double>& row) -> double {
        if (s == "H+")
            return -row.at("pH");
        if (s == "e-")
            return -row.at("pe");
        const AqueousSpecies* sp = database.aqueous(s);
        if (!sp)
            ADD_FAILURE() << "no species " << s;
        if (!sp)
            return NAN;
        for (const ReactionTerm& t : sp->reaction.left)
            if (t.species == s)
                return row.at("la_" + s); // a basis species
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
    const auto weighted = [&](const std::string& s, const std::map<std::string, double>& row) {
        const double logGamma = row.at("la_" + s) - std::log10(row.at("m_" + s));
        return std::log10(*atomsOf(s, "Fe")) + la(s, row) - logGamma;
    };
    double worst = 0.0;
    std::string where;
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        const Vertex& v = vertices[k];
        const auto f = [&](std::size_t r) {
            return weighted(v.a, rows[3 * k + r]) - weighted(v.b, rows[3 * k + r]);
        };
        const double f0 = f(0);
        const double dpH = std::abs(f0 / ((f(1) - f0) / h));
        const double dpe = std::abs(f0 / ((f(2) - f0) / h));
        const double d = std::min(dpH, dpe);
        EXPECT_LE(d, 0.03) << v.a << " | " << v.b << " at pH " << v.pH << ", pe " << v.pe;
        if (!(d <= worst)) {
            worst = d;
            where = v.a + " | " + v.b + " at pH " + std::to_string(v.pH) + ", pe " +
                    std::to_string(v.pe);
        }
    }
    std::printf("Worst of %zu vertices: %.4g (pH or pe) from the boundary, %s\n", vertices.size(),
                worst, where.c_str());
}

} // namespace
} // namespace phpegen
