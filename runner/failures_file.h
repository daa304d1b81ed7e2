// The failures file beside the joined results (grid-failures.tsv): the solutions PHREEQC stopped
// on, a line of names, then for each its solution number, pH, pe and PHREEQC's first ERROR line
// for it, tab-separated. The join writes it; the diagram reads it.
#pragma once

#include "grid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

struct Failure {
    std::int64_t solution = 0;
    double pH = 0.0;
    double pe = 0.0;
    std::string error; // PHREEQC's first ERROR line for it
};

// grid.pqi -> grid-failures.tsv beside it.
std::string failuresFileFor(const std::string& outputPath);

// The failures file's text: a line of names, then solution, pH, pe and error, tab-separated. On
// other axes than pH over pe the two numbers are the point's x and y, named so in the first line.
std::string failuresText(const std::vector<Failure>& failures, const AxisNames& axes = {});

// Reads a failures file as failuresText writes it. Nothing when it cannot be read; error then
// says why, naming the file.
std::optional<std::vector<Failure>> readFailures(const std::string& path, std::string& error);

} // namespace phpegen::runner
