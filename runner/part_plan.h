// The grid cut into parts, each a complete PHREEQC input: the plan of the parts and the writer of
// their inputs.
#pragma once

#include "grid.h"
#include "run.h"
#include "template_table.h"
#include "writer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen::runner {

inline constexpr std::int64_t kDefaultPartSize = 10000;
// The name of a part's input in its folder.
inline constexpr const char* kPartInput = "part.pqi";

// A run of consecutive admitted points, and where it starts in the grid.
struct Part {
    int number = 0;         // from 1
    std::int64_t first = 0; // the index of its first admitted point, from 0
    std::int64_t count = 0; // its points
    PointRange range;       // where it starts, with count
    std::string hash;       // of its input (its checksum), once written
};

// Cuts the admitted points into parts of at most partSize points, as equal as they can be, in one
// sweep of the grid; their number a multiple of multipleOf (the processes that run them at once,
// so that none waits for a last part alone) where there are points enough.
std::vector<Part> planParts(const Grid& grid, std::int64_t admitted, std::int64_t partSize,
                            int multipleOf = 1);

// The admitted points from range's start up to (not including) the given solution.
std::int64_t admittedBefore(const Grid& grid, const PointRange& start, std::int64_t solution);

// What a part begins with unless its PHREEQC report is kept: PHREEQC then writes no report of each
// solution, which is most of its time; its screen, its ERROR lines and the selected output stay
// as they are, and a template's own PRINT block, read later, still applies.
inline constexpr std::string_view kQuietReport = "PRINT\r\n-reset false\r\n";

// Writes parts: kQuietReport unless reports are kept, the head copies of a range, then the whole
// tail, atomically; gives the input's hash.
class PartWriter {
  public:
    // prefix goes first into every part (comment lines, such as the checksums of the files the
    // template includes, so that a part's input changes with them).
    PartWriter(const Grid& grid, const TemplateTable& table, int recordCount, HeadEnd headEnd,
               bool keepReports = false, std::string prefix = {});
    // False on failure; error then names the file and the system's reason.
    bool write(const std::string& path, const PointRange& range, std::string& hash,
               std::string& error) const;
    // The offsets of the copies in the part write writes for range (kPartOffsets' lines).
    std::string offsets(const PointRange& range) const;

  private:
    const Grid& grid_;
    const TemplateTable& table_;
    int recordCount_;
    HeadEnd headEnd_;
    HeadPattern head_;
    OutputShape shape_;
    bool keepReports_;
    std::string prefix_;
};

} // namespace phpegen::runner
