// A run: check the fields, read the template, write the output, say how it went.
#pragma once

#include "grid.h"
#include "output_file.h"
#include "template_table.h"
#include "water_band.h"
#include "writer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace phpegen {

// The eight texts of a run, exactly as they stand in the fields.
struct RunParameters {
    std::string pH_min = "2";
    std::string pH_max = "12";
    std::string pH_delta = "1";
    std::string pe_min = "-4";
    std::string pe_max = "16";
    std::string pe_delta = "1";
    std::string templatePath; // the window's field strIN
    std::string outputPath;   // the window's field strOut
    // The band the grid's points lie in (water_band.h): the fixed band, or water's stability
    // lines at the template's temperature from the PHREEQC database at database.
    BandChoice band = BandChoice::Fixed;
    std::string database;
    // The grid's axes as typed (parseAxisName): x the inner one, whose range is pH_min, pH_max
    // and pH_delta, and y the outer one, whose range is the pe texts. Both empty: pH over pe,
    // and messages name the fields pH_min ... pe_delta; otherwise x_min ... y_delta.
    std::string xAxis;
    std::string yAxis;
};

// The axes of the parameters, or an error naming the one that cannot be read.
struct AxesCheck {
    AxisNames axes;
    std::string error;
};
AxesCheck checkAxes(const RunParameters& params);

enum class Button { Ok, Cancel };

// Shows a modal box with a text, a title and the buttons OK and Cancel; returns the one pressed.
// Texts are UTF-8.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual Button showMessage(const std::string& text, const std::string& title) = 0;
};

inline constexpr const char* kErrorTitle = "Error";
inline constexpr const char* kMessageTitle = "Message";
inline constexpr const char* kDoneText = "I\xC2\xB4m done"; // "I´m done", with an acute accent

// Makes every check of the fields, in order, one box per problem; returns whether the run was
// refused.
bool validateRun(const RunParameters& params, MessageSink& sink);

// The same checks; gives the grid when none failed.
std::optional<Grid> checkRun(const RunParameters& params, MessageSink& sink);

// The checks of the six range fields alone, with the same messages in the same order; the paths
// are not looked at. For showing the grid before a run.
struct GridCheck {
    std::optional<Grid> grid;          // when every check passed
    std::vector<std::string> messages; // of the checks that failed, in order
};
GridCheck checkGrid(const RunParameters& params);

struct RunOptions {
    bool dryRun = false;      // make every check, read the template, count; write nothing
    bool announceDone = true; // end a written run with the "I´m done" box
    ProgressFn progress;      // see writer.h
    // Asked while the template is awaited (see template_table.h) and before the output replaces
    // the old one: true cancels the run. Writing is stopped through progress.
    CancelFn cancelled;
    // Told the output's size in bytes once it is known, before anything is written.
    std::function<void(std::uint64_t bytes)> sized;
    FileOps* fileOps = nullptr; // the system's when null
};

struct RunOutcome {
    enum class Status { Done, Refused, Failed, Cancelled };
    Status status = Status::Refused;
    GridCounts counts;             // known once the checks have passed
    Grid grid;                     // likewise; its band once the template was read
    int recordCount = 0;           // the template's records, once it was read
    std::uint64_t outputBytes = 0; // the output's size, exactly, once the template was read
};

// The shape of the output a template gives (see writer.h), or none when it cannot be used: not a
// regular file, not readable, no SELECTED_OUTPUT after its first line, or a head without a
// SOLUTION, pH or pe line. For telling a grid's size before a run.
std::optional<OutputShape> readOutputShape(const std::string& templatePath,
                                           const AxisNames& axes = {});

// With params.band Water the band is made once the template is read (runBand); when it cannot be
// made, its error is shown in one box and the run is refused with nothing written.
RunOutcome runGeneration(const RunParameters& params, TemplateTable& table, HeadEnd& headEnd,
                         MessageSink& sink, const RunOptions& options = {});

} // namespace phpegen
