/*
 * Finds the element totals and the units of the last SOLUTION block in a template's head, the
 * records before SELECTED_OUTPUT. The table form joins those records into one text, splits it into
 * logical lines and words as PHREEQC input, and reads only the lines inside a SOLUTION block. The
 * path form reads the template first and turns any read failure into an error naming the file,
 * with no totals.
 */
#include "solution_totals.h"

#include "number_text.h"
#include "phreeqc_input.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

namespace phpegen {

SolutionTotals solutionTotals(const TemplateTable& table, int recordCount) {
    HeadEnd headEnd = 0;
    const TemplateMarkers markers = scanMarkers(table, recordCount, headEnd);
    const int last = markers.selectedOutputLine >= 2 ? markers.selectedOutputLine - 1 : recordCount;
    std::string text;
    for (int p = 1; p <= last; ++p) {
        text += table[p];
        text += '\n';
    }
    SolutionTotals found;
    bool inSolution = false;
    for (const LogicalLine& logical : logicalLines(text)) {
        const auto w = words(logical.text);
        if (isPhreeqcKeyword(w[0])) {
            // Any other keyword ends the SOLUTION block, so its lines are passed over until the
            // next SOLUTION.
            inSolution = lowerCase(w[0]) == "solution";
            if (inSolution)
                found = SolutionTotals{}; // the last SOLUTION block decides
            continue;
        }
        if (!inSolution)
            continue;
        const int option =
            matchOption(w[0], {"temp", "temperature", "dens", "density", "units", "redox", "ph",
                               "pe", "unit", "isotope", "water", "press", "pressure", "potential"});
        // Indices 4 and 8 are "units" and "unit" in the list above; a units line without a value
        // leaves the units as they were.
        if (option == 4 || option == 8) {
            if (w.size() > 1)
                found.units = std::string(w[1]);
            continue;
        }
        // An element's line: its name (a capital letter first), then its amount.
        if (option >= 0 || isOptionWord(w[0]) || w.size() < 2 ||
            !std::isupper(static_cast<unsigned char>(w[0][0])))
            continue;
        const auto amount = parseNumber(w[1]);
        if (!amount)
            continue;
        SolutionTotal total{std::string(w[0]), *amount, {}};
        for (std::size_t k = 2; k < w.size(); ++k)
            total.rest += (total.rest.empty() ? "" : " ") + std::string(w[k]);
        found.totals.push_back(std::move(total));
    }
    return found;
}

SolutionTotals solutionTotals(const std::string& templatePath) {
    TemplateTable table;
    std::error_code ec;
    // Only a regular file reaches readTemplate; anything else fails as CannotOpen with its own
    // reason.
    const ReadResult read = std::filesystem::is_regular_file(templatePath, ec)
                                ? readTemplate(templatePath, table)
                                : ReadResult{ReadStatus::CannotOpen, 0, "not a regular file"};
    if (read.status != ReadStatus::Ok) {
        SolutionTotals out;
        out.error = "Cannot read the template file \"" + templatePath + "\" for its totals" +
                    (read.reason.empty() ? "" : ": " + read.reason) + ".";
        return out;
    }
    return solutionTotals(table, read.recordCount);
}

} // namespace phpegen
