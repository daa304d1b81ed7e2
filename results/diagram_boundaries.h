// The boundaries of a predominance diagram (boundaries.h) from what the diagram keeps: the fields
// as the picture shows them, each point's scores, cut at the grid's band and water's lines.
#pragma once

#include "boundaries.h"
#include "diagram.h"

#include <string>
#include <vector>

namespace phpegen::results {

struct DiagramBoundaries {
    Boundaries boundaries; // labels index the vectors below
    // Per label: the column it is of ("m_Fe+2", "si_Goethite"), its name ("Fe+2") and kind.
    std::vector<std::string> keys;
    std::vector<std::string> names;
    std::vector<FieldKind> kinds;
    // Per label: the index into the diagram's fieldKeys, or into its mineralKeys for a mineral.
    std::vector<std::size_t> source;
};

// The lines between the fields of a predominance diagram and the fields as polygons. A point's
// field is its stable mineral's where one is stable and mineralFields, else its species; points
// without a row (or an inferred field), failed or outside the grid's band are blank. The fields
// are cut at the grid's band, when known, and at water's lines, when drawn. Only the fields
// that hold a point are labels. Empty for a column map.
DiagramBoundaries boundariesOf(const Diagram& diagram, bool mineralFields);

// The minerals' fields alone, for tinting them over the species or a column's values: where no
// mineral is stable the field is "none" (an empty name, kind Aqueous, source mineralKeys.size()),
// met by a mineral where its score reaches 0. Empty without minerals.
DiagramBoundaries mineralFieldsOf(const Diagram& diagram);

// Writes the lines as CSV (writeBoundaries) into path atomically; false with the reason in error,
// naming the file, also for a column map, which has no fields. traced, when given, receives what
// was written.
bool saveBoundaries(const Diagram& diagram, bool mineralFields, const std::string& path,
                    std::string& error, DiagramBoundaries* traced = nullptr);

} // namespace phpegen::results
