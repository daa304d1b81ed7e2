// The boundary accuracy of a run's lines, for the benchmark's sections:
//
//   phpegen_boundary_accuracy LINES.csv TEMPLATE.pqi PHREEQC DATABASE [FOLDER]
//
// LINES.csv is what --boundaries wrote, TEMPLATE.pqi the template that was run (its SOLUTION
// block makes the reference solutions), FOLDER a folder for PHREEQC's files (default: the current
// one). Prints one line: the worst distance, the vertices measured and where the worst lies.
#include "boundary_accuracy.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: %s LINES.csv TEMPLATE.pqi PHREEQC DATABASE [FOLDER]\n",
                     argv[0]);
        return 2;
    }
    phpegen::AccuracyRequest request;
    request.lines = argv[1];
    request.templ = argv[2];
    request.phreeqc = argv[3];
    request.database = argv[4];
    request.workDir = argc == 6 ? argv[5] : ".";
    const phpegen::BoundaryAccuracy a = phpegen::measureBoundaryAccuracy(request);
    if (!a.error.empty()) {
        std::fprintf(stderr, "boundary accuracy: %s\n", a.error.c_str());
        return 1;
    }
    std::printf("boundary accuracy: worst %.4g (pH or pe) from the database's boundary over %zu "
                "vertices between two species (%zu with a mineral left out), at %s (target <= "
                "0.03)\n",
                a.worst, a.measured.size(), a.leftOut, a.where().c_str());
    return 0;
}
