// Fuzz target: PHREEQC's selected output. Any bytes are read as a selected output file into a
// diagram (the first byte chooses the map and the minerals); what comes out must hold together:
// every row counted once, indices within their lists, outlines on the grid, names on their own
// fields, a table of one line per placed row. Nothing may crash, hang or leak.
#include "diagram.h"
#include "diagram_table.h"
#include "fields.h"
#include "selected_output.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace phpegen::results;

namespace {

void require(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    DiagramRequest request;
    if (choice & 1) {
        // A column map of the first heading's third column, whatever it is.
        SelectedOutputReader first = SelectedOutputReader::fromText(text);
        if (first.next() != SelectedOutputReader::Event::Heading || first.heading().keys.size() < 3)
            return 0;
        request.map = DiagramRequest::Map::Column;
        request.column = first.heading().keys[2];
        if (choice & 4)
            request.scale = Scale::Log10;
    }
    request.allMinerals = (choice & 2) != 0;
    SelectedOutputReader reader = SelectedOutputReader::fromText(text);
    const DiagramOutcome out = readDiagram(reader, request);
    require(out.diagram.has_value() != !out.error.empty(), "a diagram or an error");
    if (!out.diagram)
        return 0;
    const Diagram& d = *out.diagram;
    require(d.placed + d.offGrid + d.duplicates + d.otherSections + d.shortRows == d.rows,
            "every row counted");
    require(d.pH.count >= 1 && d.pe.count >= 1, "a grid");
    std::int64_t present = 0;
    for (std::size_t q = 0; q < d.present.size(); ++q) {
        present += d.present[q];
        if (!d.field.empty())
            require(d.field[q] < static_cast<std::int64_t>(d.fieldKeys.size()), "species index");
        if (!d.mineral.empty())
            require(d.mineral[q] < static_cast<std::int64_t>(d.mineralKeys.size()),
                    "mineral index");
    }
    require(present == d.placed, "placed rows on the grid");

    std::string table;
    writeTable(d, (choice & 8) != 0, [&](std::string_view piece) { table += piece; });
    std::int64_t lines = 0;
    bool quoted = false;
    for (char c : table) {
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted)
            ++lines;
    }
    require(lines == d.placed + 1, "a table line a row");

    if (d.points() > 200000 || d.field.empty())
        return 0;
    const LabelGrid grid{d.pH.count, d.pe.count, d.field.data()};
    for (const Outline& o : outlineFields(grid, (choice & 16) != 0)) {
        for (const GridPoint& p : o.points)
            require(p.x >= 0 && p.y >= 0 && p.x <= double(d.pH.count - 1) &&
                        p.y <= double(d.pe.count - 1),
                    "outline on the grid");
    }
    const std::vector<std::int16_t> fine = refineLabels(grid, 3);
    require(fine.size() ==
                static_cast<std::size_t>((d.pH.count > 1 ? (d.pH.count - 1) * 3 + 1 : 1) *
                                         (d.pe.count > 1 ? (d.pe.count - 1) * 3 + 1 : 1)),
            "fine grid size");
    std::vector<GridRect> taken;
    for (const PlacedLabel& p :
         placeLabels(grid, std::vector<GridPoint>(d.fieldKeys.size(), {1.5, 1.0}), 1.0, taken))
        require(grid.at(static_cast<std::int64_t>(p.centre.x),
                        static_cast<std::int64_t>(p.centre.y)) == p.label,
                "a name on its own field");
    return 0;
}
