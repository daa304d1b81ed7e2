// Makes a large selected output file for the diagram's benchmark from a small real one: a row for
// every point of a finer pe-pH grid inside the band, numbered as phpegen numbers solutions, with
// pH and pe as PHREEQC writes them (%12g) and every other field copied from the row of the
// source nearest to it. So the file has the source's columns and looks like its diagram.
//
//   phpegen_make_results SOURCE.sel OUT.sel PH_STEP PE_STEP   (pH 0 to 14, pe -20 to 20)
#include "grid.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    return fields;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: phpegen_make_results SOURCE.sel OUT.sel PH_STEP PE_STEP\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::string heading;
    if (!std::getline(in, heading)) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    // The source's rows by their pH and pe, in hundredths; every field after pe kept as text.
    std::map<std::pair<long, long>, std::string> rows;
    std::vector<long> pHs, pes;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = split(line);
        if (f.size() < 3)
            continue;
        const long pH = std::lround(std::atof(f[1].c_str()) * 100);
        const long pe = std::lround(std::atof(f[2].c_str()) * 100);
        std::string rest;
        for (std::size_t k = 3; k < f.size(); ++k)
            rest += f[k] + "\t";
        rows[{pH, pe}] = rest;
        pHs.push_back(pH);
        pes.push_back(pe);
    }
    if (rows.empty()) {
        std::cerr << "no rows in " << argv[1] << "\n";
        return 1;
    }
    auto nearest = [&](double pH, double pe) -> const std::string& {
        const long x = std::lround(pH * 100), y = std::lround(pe * 100);
        const std::string* best = nullptr;
        double bestDistance = 0;
        for (const auto& [key, rest] : rows) {
            const double d = std::hypot(double(key.first - x), double(key.second - y) * 0.35);
            if (!best || d < bestDistance) {
                best = &rest;
                bestDistance = d;
            }
        }
        return *best;
    };
    const double pHStep = std::atof(argv[3]), peStep = std::atof(argv[4]);
    const auto pHCount = static_cast<long>(std::lround(14 / pHStep)) + 1;
    const auto peCount = static_cast<long>(std::lround(40 / peStep)) + 1;
    std::ofstream out(argv[2], std::ios::binary);
    out << heading << "\n";
    // The nearest source row changes only every few fine points: remember it by the source's cell.
    std::map<std::pair<long, long>, const std::string*> cache;
    long count = 0;
    char text[64];
    for (long j = 0; j < peCount; ++j) {
        const double pe = -20 + static_cast<double>(j) * peStep;
        for (long i = 0; i < pHCount; ++i) {
            const double pH = static_cast<double>(i) * pHStep;
            if (!phpegen::inBand(pH, pe))
                continue;
            const std::pair<long, long> cell{std::lround(pH * 8), std::lround(pe * 4)};
            auto it = cache.find(cell);
            if (it == cache.end())
                it = cache.emplace(cell, &nearest(pH, pe)).first;
            std::snprintf(text, sizeof text, "%12ld\t%12g\t%12g\t", j * pHCount + i + 1, pH, pe);
            out << text << *it->second << "\n";
            ++count;
        }
    }
    std::cout << count << " rows\n";
    return out ? 0 : 1;
}
