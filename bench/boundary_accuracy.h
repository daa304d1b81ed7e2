// How far the vertices of the lines that --boundaries writes lie from the boundaries of the
// chemistry itself. At every vertex of a line between two aqueous species the reference comes
// from the database's log K, the activities of the basis species and each species' activity
// coefficient that PHREEQC computes at that very vertex (a solution of its own there, the
// template's SOLUTION block with the vertex's pH and pe): f = log10(n_A m_A) - log10(n_B m_B),
// which is 0 on the boundary (n: atoms of the element weighed). The vertex's distance from the
// boundary along pH or along pe is |f| over f's change per unit of either, the smaller of the two.
// Shared by the accuracy tests and the benchmark's program (phpegen_boundary_accuracy).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace phpegen {

struct AccuracyRequest {
    std::string lines;    // the CSV of --boundaries: line,field_1,field_2,pH,pe
    std::string templ;    // the template that was run: its first SOLUTION block is the reference
    std::string phreeqc;  // the PHREEQC program
    std::string database; // its database, read for log K and run with
    std::string workDir;  // an existing folder for PHREEQC's input, output and selected output
    std::string element = "Fe"; // the element whose atoms weigh each species
};

struct BoundaryVertex {
    std::string fieldA, fieldB;
    double pH = 0.0, pe = 0.0;
    double distance = 0.0; // in pH or pe, from the reference boundary
};

struct BoundaryAccuracy {
    std::string error;                    // empty when measured
    std::vector<BoundaryVertex> measured; // the vertices between two aqueous species, in order
    std::size_t leftOut = 0;    // vertices with a field that is no aqueous species (a mineral)
    double worst = 0.0;         // the largest distance measured
    std::size_t worstIndex = 0; // its vertex in measured
    // "Fe+2 | Fe(OH)3 at pH 3.25, pe 12.1": where the worst distance is.
    std::string where() const;
};

// Measures the distance of every vertex of the lines. An error names the file or the step that
// failed (no vertices, a row that is not line,field_1,field_2,pH,pe, no SOLUTION block in the
// template, PHREEQC failing, its selected output short of rows).
BoundaryAccuracy measureBoundaryAccuracy(const AccuracyRequest& request);

} // namespace phpegen
