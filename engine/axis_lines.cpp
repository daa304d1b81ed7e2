/*
 * Finds, for each of a run's two axes, the template record whose value changes at every grid
 * point, and the text kept on either side of that value. pH and pe lines come straight from the
 * template's markers; temp and element-total axes are found by scanning the head for the last
 * SOLUTION block. An error text is returned instead when the block lacks the line or its amount
 * does not parse.
 */
#include "axis_lines.h"

#include "number_text.h"
#include "phreeqc_input.h"
#include "text.h"

namespace phpegen {

namespace {

// The line of the head's last SOLUTION block an axis sets, as a position and the byte offsets of
// the amount in its record (LogTotal); kNoLine when the block has none.
struct BlockLine {
    int position = kNoLine;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Scans records 1 through headEnd with text after '#' dropped. Every keyword line ends the current
// block and a SOLUTION keyword clears found, so only the last SOLUTION block counts, and within it
// the last matching line wins.
BlockLine findInSolution(const TemplateTable& table, HeadEnd headEnd, const AxisName& name) {
    BlockLine found;
    bool inSolution = false;
    for (int p = 1; p <= headEnd; ++p) {
        const std::string& record = table[p];
        const std::string_view text = std::string_view(record).substr(0, record.find('#'));
        const auto w = words(text);
        if (w.empty())
            continue;
        if (isPhreeqcKeyword(w[0])) {
            inSolution = lowerCase(w[0]) == "solution";
            if (inSolution)
                found = BlockLine{}; // the last SOLUTION block decides
            continue;
        }
        if (!inSolution)
            continue;
        switch (name.quantity) {
        case Quantity::PH:
        case Quantity::Pe:
            break;
        case Quantity::Temp: {
            const int option = matchOption(w[0], {"temp", "temperature", "dens", "density", "units",
                                                  "redox", "ph", "pe", "unit", "isotope", "water",
                                                  "press", "pressure", "potential"});
            // Only the options at index 0 and 1, temp and temperature, set the line; the whole
            // record is then replaced, so begin is 0 and end is its size.
            if (option == 0 || option == 1)
                found = BlockLine{p, 0, record.size()};
            break;
        }
        case Quantity::LogTotal:
            // The element must equal the first word exactly, spelled as the axis names it.
            if (w[0] == name.element) {
                found.position = p;
                found.begin = found.end = 0;
                // The offsets are into record, since the words view the comment-stripped text,
                // which views record. For "Fe 1e-3 # x", w[1] is "1e-3", so begin is 3 and end is
                // 7; a line of the element alone leaves them equal, which axisLine reports as a
                // missing amount.
                if (w.size() > 1) {
                    found.begin = static_cast<std::size_t>(w[1].data() - record.data());
                    found.end = found.begin + w[1].size();
                }
            }
            break;
        }
    }
    return found;
}

std::string axisLine(const TemplateTable& table, const TemplateMarkers& markers, HeadEnd headEnd,
                     const AxisName& name, AxisLine& line) {
    switch (name.quantity) {
    case Quantity::PH:
        line = {markers.phLine, "pH  ", {}};
        return {};
    case Quantity::Pe:
        line = {markers.peLine, "pe  ", {}};
        return {};
    case Quantity::Temp: {
        const BlockLine found = findInSolution(table, headEnd, name);
        if (found.position == kNoLine)
            return "The template's SOLUTION block (the last one before SELECTED_OUTPUT) has no "
                   "temp line, which a temp axis sets for each grid point. Add a line such as "
                   "\"temp 25\" to the block.";
        line = {found.position, "temp  ", {}};
        return {};
    }
    case Quantity::LogTotal: {
        const std::string axis = axisNameText(name);
        const BlockLine found = findInSolution(table, headEnd, name);
        if (found.position == kNoLine)
            return "The template's SOLUTION block (the last one before SELECTED_OUTPUT) has no "
                   "line for " +
                   name.element + ", whose amount the axis " + axis +
                   " sets for each grid point. Add a line such as \"" + name.element +
                   " 1e-3\" to the block (the element written as the axis names it).";
        const std::string& record = table[found.position];
        const std::string_view amount =
            std::string_view(record).substr(found.begin, found.end - found.begin);
        if (found.end == found.begin || parseNumberText(amount).status != NumberStatus::Ok)
            return "The template's line " + std::to_string(found.position) + ", " +
                   inQuotes(record) + ", gives no amount after " + name.element +
                   ", which the axis " + axis + " replaces for each grid point. Write it as, " +
                   "for example, \"" + name.element + " 1e-3\" (the amount in the block's units).";
        // Keeps the text around the amount: "Fe 1e-3 # x" gives "Fe " before it and " # x" after
        // it.
        line = {found.position, record.substr(0, found.begin), record.substr(found.end)};
        return {};
    }
    }
    return {};
}

} // namespace

AxisLinesResult findAxisLines(const TemplateTable& table, const TemplateMarkers& markers,
                              HeadEnd headEnd, const AxisNames& axes) {
    AxisLinesResult result;
    result.error = axisLine(table, markers, headEnd, axes.x, result.lines.x);
    if (result.error.empty())
        result.error = axisLine(table, markers, headEnd, axes.y, result.lines.y);
    return result;
}

} // namespace phpegen
