// The user's own samples on a diagram: a CSV file with a line of names (name,pH,pe or
// name,pH,Eh_V) and one sample a line, read with each bad line named and skipped; where each
// sample falls on the diagram, and the table's rows for them.
#pragma once

#include "diagram.h"
#include "diagram_table.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen::results {

struct Sample {
    std::string name;
    double pH = 0.0;
    double pe = 0.0; // given, or from Eh_V at the diagram's temperature
    int line = 0;    // in the file
};

struct SamplesRead {
    std::vector<Sample> samples;
    // Each line skipped, in words that name the file and the line: "samples.csv line 4: ...".
    std::vector<std::string> skipped;
    // The file cannot be read, has no line of names with name, pH and pe or Eh_V, or no good
    // line: nothing is drawn.
    std::string error;
};

// Reads path; Eh in volts is turned into pe at voltsPerPe (ehPerPe of the diagram's temperature).
SamplesRead readSamples(const std::string& path, double voltsPerPe);
// The same from the file's text, named path in messages.
SamplesRead readSamplesText(std::string_view text, const std::string& path, double voltsPerPe);

// Where a sample falls: the diagram's nearest point to it, when it lies on the diagram (within
// half a step of its points), and whether it lies inside water's lines (when they are drawn).
struct SamplePlace {
    bool onDiagram = false;
    std::size_t point = 0;
    std::optional<bool> insideWater;
};
SamplePlace placeSample(const Diagram& d, const Sample& s);

// The table's rows for the samples, after the points' (writeTable's columns): pH, pe (Eh), the
// predominant species or the column's value at its nearest point, the stable mineral there (with
// minerals), and "sample NAME", inside or outside water's lines where they are drawn, or "off the
// diagram".
void writeSampleRows(const Diagram& d, bool eh, const std::vector<Sample>& samples,
                     const std::function<void(std::string_view)>& out);

// saveTable's table with the samples' rows after the points', written atomically.
bool saveTable(const Diagram& d, bool eh, const std::vector<Sample>& samples,
               const std::string& path, std::string& error);

} // namespace phpegen::results
