// The totals of the template's SOLUTION block that the grid's solutions are made from (the head's
// last SOLUTION block, as for its temperature): each element's line with its amount as written,
// and the block's units. For the caption of a diagram drawn from the run's results.
#pragma once

#include "template_table.h"

#include <string>
#include <vector>

namespace phpegen {

struct SolutionTotal {
    std::string element; // as written: "Fe", "C(4)", "Na"
    double amount = 0.0;
    std::string rest; // what follows the amount on its line ("as HCO3", "charge"); may be empty
};

struct SolutionTotals {
    std::vector<SolutionTotal> totals; // in the block's order
    std::string units = "mmol/kgw";    // the block's units, PHREEQC's default without a units line
    std::string error;                 // the template cannot be read
};

SolutionTotals solutionTotals(const TemplateTable& table, int recordCount);
// The same for a template file, read here; a file that cannot be read gives an error naming it.
SolutionTotals solutionTotals(const std::string& templatePath);

} // namespace phpegen
