/*
 * Checks a run's typed fields, then reads the template, finds its head and axis lines, sizes the
 * output and writes it. checkFields makes every field check in a fixed order and shows each
 * problem through the MessageSink, setting one shared refused flag, so a single pass reports all
 * problems. checkRun, checkGrid and validateRun wrap that pass with or without the path checks.
 * runGeneration then checks the output's place, reads the template, checks its head, finds its
 * axis lines, makes the band, counts the grid, checks free space and writes. Each failure after
 * the field checks shows one box and returns the outcome still Refused, except a cancel and the
 * write's own result.
 */
#include "run.h"

#include "axis_lines.h"
#include "number_text.h"
#include "text.h"

#include <filesystem>
#include <tuple>
#include <utility>

namespace phpegen {

namespace {

// Shows the text as an error and marks the run refused. Callers keep going after it, so later
// checks can still add their own boxes.
void refuse(MessageSink& sink, bool& refused, const std::string& text) {
    sink.showMessage(text, kErrorTitle);
    refused = true;
}

// Reads a range field; a field that is no number, or one with more digits than values are
// written with, gets its own box.
std::optional<ParsedNumber> rangeField(const char* name, const std::string& text, MessageSink& sink,
                                       bool& refused) {
    // Only an Ok parse within kSignificantDigits passes. The branches below pick the message: too
    // many digits, out of range, or not a number.
    const ParsedNumber p = parseNumberText(text);
    if (p.status == NumberStatus::Ok && p.digits <= kSignificantDigits)
        return p;
    if (p.status == NumberStatus::Ok)
        refuse(sink, refused,
               std::string(name) + " is " + inQuotes(text) + ", a number of " +
                   std::to_string(p.digits) + " significant digits; values are computed and " +
                   "written with at most " + std::to_string(kSignificantDigits) +
                   ". Type at most " + std::to_string(kSignificantDigits) + " significant digits.");
    else if (p.status == NumberStatus::OutOfRange)
        refuse(sink, refused,
               std::string(name) + " is " + inQuotes(text) +
                   ", a number too large or too small to compute with. Type a decimal number "
                   "such as 2 or 7.5.");
    else
        refuse(sink, refused,
               std::string(name) + " is " + inQuotes(text) +
                   ", which is not a number. Type a decimal number such as 2 or 7.5.");
    // The caller learns of the refusal through the flag and the empty result, not through a return
    // code.
    return std::nullopt;
}

// Checks one range (min, max) as the run's first or second check. Both hold at most 15
// significant digits, so their doubles compare as the typed decimals do.
bool rangeOk(const char* minName, const std::string& minText, const char* maxName,
             const std::string& maxText, const char* message, MessageSink& sink, bool& refused,
             std::optional<ParsedNumber>& min, std::optional<ParsedNumber>& max,
             bool single = false) {
    // Both fields are parsed before either result is looked at, so a bad minimum and a bad maximum
    // each get their own box.
    min = rangeField(minName, minText, sink, refused);
    max = rangeField(maxName, maxText, sink, refused);
    if (!min || !max)
        return false;
    // The default pH/pe axes need max strictly above min. With single set, as on named axes, max
    // equal to min also passes, giving a one-value range.
    if (!(max->value > min->value) && !(single && max->value == min->value)) {
        refuse(sink, refused, message);
        return false;
    }
    return true;
}

// A field's text as typed, without the blanks around it, for a message that names its value.
std::string typed(const std::string& text) {
    // For example "  7.5\t" gives "7.5". A text of blanks only is given back unchanged.
    const auto b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return text;
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

// An empty path and the pattern "*.*" both count as no file chosen.
bool pathMissing(const std::string& path) {
    return path.empty() || path == "*.*";
}

// The checks of one sweep: its step, and that it meets its maximum.
std::optional<Axis> sweepOk(const char* quantity, bool rangeGood,
                            const std::optional<ParsedNumber>& min,
                            const std::optional<ParsedNumber>& max, const std::string& minText,
                            const std::string& maxText, const std::string& stepText,
                            MessageSink& sink, bool& refused, bool single = false) {
    // The names follow the quantity, so the messages read pH_delta and pH_max on the default axes
    // and x_delta and x_max otherwise.
    const std::string stepName = std::string(quantity) + "_delta";
    const std::string maxName = std::string(quantity) + "_max";
    const std::optional<ParsedNumber> parsed =
        rangeField(stepName.c_str(), stepText, sink, refused);
    // The step is parsed and checked even when the range failed, so a bad step is reported in the
    // same pass; only then does a failed range stop the sweep.
    if (!parsed)
        return std::nullopt;
    const ParsedNumber& step = *parsed;
    if (!(step.value > 0.0)) {
        refuse(sink, refused,
               stepName + " is " + inQuotes(stepText) +
                   "; the step must be greater than 0, as the " + quantity +
                   " sweep goes up from " + quantity + "_min to " + maxName + ".");
        return std::nullopt;
    }
    if (!rangeGood)
        return std::nullopt;
    // Axis::make is given the typed decimals, not the doubles. Its problem picks one message
    // below, and only None yields an axis.
    Axis::Result made = Axis::make(min->decimal, max->decimal, step.decimal, single);
    switch (made.problem) {
    case Axis::Problem::None:
        return made.axis;
    // The step was refused above unless it is greater than 0, so this case gives no message and
    // falls through to no axis.
    case Axis::Problem::StepNotPositive: // ruled out above
        break;
    case Axis::Problem::MissesMaximum:
        // below and above are the two sweep values on either side of the maximum. For example, 2
        // in steps of 3 passes 11 and then 14 without meeting a maximum of 12.
        refuse(sink, refused,
               maxName + " is " + inQuotes(maxText) + ", which the " + quantity + " sweep from " +
                   typed(minText) + " in steps of " + typed(stepText) +
                   " does not meet: it passes " + made.below + " and then " + made.above +
                   ". Set " + maxName + " to a value of the sweep, or " + "change " + stepName +
                   ".");
        break;
    case Axis::Problem::TooManyDigits:
        refuse(sink, refused,
               "The " + std::string(quantity) + " sweep (" + quantity + "_min, " + maxName + ", " +
                   stepName + ") needs more digits than can be computed exactly: its values " +
                   "would have more than " + std::to_string(kSignificantDigits) +
                   " significant digits, and values are written with at most " +
                   std::to_string(kSignificantDigits) +
                   ". Use fewer decimal places or a smaller range.");
        break;
    case Axis::Problem::TooManyValues:
        refuse(sink, refused,
               "The " + std::string(quantity) + " sweep has more than " +
                   groupedCount(kMaxGridPoints) + " values, more than PHREEQC can number. Make " +
                   stepName + " larger.");
        break;
    }
    return std::nullopt;
}

} // namespace

AxesCheck checkAxes(const RunParameters& params) {
    // With both axis texts empty the default-constructed axes are returned with no error.
    AxesCheck check;
    if (params.xAxis.empty() && params.yAxis.empty())
        return check;
    const std::string says = " Name pH, pe, temp or log: and an element, such as log:Fe.";
    // x is checked before y, and the first text that cannot be parsed ends the check with its
    // message, leaving the other axis unset.
    for (const auto& [text, name, axis] :
         {std::tuple{&params.xAxis, "x", &check.axes.x}, {&params.yAxis, "y", &check.axes.y}}) {
        const auto parsed = parseAxisName(*text);
        if (!parsed) {
            check.error = std::string("The ") + name + " axis is " + inQuotes(*text) +
                          ", which is no axis." + says;
            return check;
        }
        *axis = *parsed;
    }
    // Two equal axes are refused first. Otherwise pe on x with pH on y is refused, since the band
    // and the diagram want pH on x.
    if (check.axes.x == check.axes.y)
        check.error = "The x and the y axis are both " + axisNameText(check.axes.x) +
                      ". Choose two different axes.";
    else if (check.axes.x.quantity == Quantity::Pe && check.axes.y.quantity == Quantity::PH)
        check.error = "With pH and pe as the axes, pH is the x axis and pe the y axis, as the "
                      "grid's band and its diagram have them. Swap the two axes.";
    return check;
}

namespace {

// Whether every value of an axis can be set in a template: a temperature above absolute zero, an
// amount 10^x that is a normal number.
std::string axisValuesProblem(const AxisName& name, const Axis& axis, const char* field) {
    // pH and pe values need no check. temp and log totals are checked only at the ends that can go
    // out of bounds.
    switch (name.quantity) {
    case Quantity::PH:
    case Quantity::Pe:
        return {};
    case Quantity::Temp:
        // Only the first value is tested, the lower end of a sweep that goes up. For example, a
        // temp_min of -280 is refused.
        if (axis.first() <= -273.15)
            return std::string("The temp axis begins at ") + plainNumber(axis.first()) +
                   " \u00B0C, at or below absolute zero. Set " + field + "_min above -273.15.";
        return {};
    case Quantity::LogTotal:
        // A log value x stands for the amount 10^x, so both ends must stay within -300 and 300 for
        // the amount to be written.
        if (axis.first() < -300 || axis.last() > 300)
            return "The axis " + axisNameText(name) + " runs from " + plainNumber(axis.first()) +
                   " to " + plainNumber(axis.last()) + ", beyond the amounts 1e-300 to 1e300 " +
                   "that can be written. Keep its values between -300 and 300.";
        return {};
    }
    return {};
}

std::optional<Grid> checkFields(const RunParameters& params, MessageSink& sink, bool withPaths) {
    // Set by every failed check below; the grid is returned only when it stays false.
    bool refused = false;
    // An axis error is shown first, yet the range checks still run, so the fields' problems are
    // shown in the same pass.
    const AxesCheck axes = checkAxes(params);
    if (!axes.error.empty())
        refuse(sink, refused, axes.error);
    // The fields' names in messages: pH_min ... pe_delta on the default axes, else x_min ...
    const bool named = params.xAxis.empty() && params.yAxis.empty();
    const std::string xq = named ? "pH" : "x";
    const std::string yq = named ? "pe" : "y";
    const std::string xMin = xq + "_min", xMax = xq + "_max", yMin = yq + "_min",
                      yMax = yq + "_max";
    std::optional<ParsedNumber> pHMin, pHMax, peMin, peMax;
    // pH_min ... pH_max always hold the x range and pe_min ... pe_max the y range, whatever the
    // axes are named.
    const bool pHGood = rangeOk(xMin.c_str(), params.pH_min, xMax.c_str(), params.pH_max,
                                (named ? xMin + " >=" + xMax : xMin + " > " + xMax).c_str(), sink,
                                refused, pHMin, pHMax, !named);
    const bool peGood = rangeOk(yMin.c_str(), params.pe_min, yMax.c_str(), params.pe_max,
                                (named ? yMin + " >=" + yMax : yMin + " > " + yMax).c_str(), sink,
                                refused, peMin, peMax, !named);
    // Paths are checked only for a run. checkGrid passes false, so a grid can be shown before any
    // file is chosen.
    if (withPaths && pathMissing(params.templatePath))
        refuse(sink, refused, "In_File missing");
    if (withPaths && pathMissing(params.outputPath))
        refuse(sink, refused, "Out_File missing");

    // The sweeps must end: a step above 0 that meets the maximum exactly.
    auto pH = sweepOk(xq.c_str(), pHGood, pHMin, pHMax, params.pH_min, params.pH_max,
                      params.pH_delta, sink, refused, !named);
    auto pe = sweepOk(yq.c_str(), peGood, peMin, peMax, params.pe_min, params.pe_max,
                      params.pe_delta, sink, refused, !named);
    // The axis values are checked only when the axes were read, as axes.axes is not set otherwise.
    if (pH && axes.error.empty())
        if (const std::string problem = axisValuesProblem(axes.axes.x, *pH, xq.c_str());
            !problem.empty())
            refuse(sink, refused, problem);
    if (pe && axes.error.empty())
        if (const std::string problem = axisValuesProblem(axes.axes.y, *pe, yq.c_str());
            !problem.empty())
            refuse(sink, refused, problem);
    // With the defaults, 2 to 12 by 1 and -4 to 16 by 1, the grid has 11 times 21, that is 231
    // points.
    if (pH && pe && pH->count() * pe->count() > kMaxGridPoints) {
        refuse(sink, refused,
               "The grid has " + groupedCount(pH->count() * pe->count()) + " points (" +
                   groupedCount(pH->count()) + " " + xq + " values times " +
                   groupedCount(pe->count()) + " " + yq + " values), more than the " +
                   groupedCount(kMaxGridPoints) + " solutions PHREEQC can number. Make " + xq +
                   "_delta or " + yq + "_delta larger.");
    }
    // A sweep can be missing without a refusal only in a case that gives no message. This test
    // makes sure no grid is built from half a result.
    if (refused || !pH || !pe)
        return std::nullopt;
    Grid grid{*pH, *pe};
    grid.axes = axes.axes;
    return grid;
}

} // namespace

std::optional<Grid> checkRun(const RunParameters& params, MessageSink& sink) {
    return checkFields(params, sink, true);
}

GridCheck checkGrid(const RunParameters& params) {
    // A sink that keeps each message's text in order and answers OK, so the checks run with no box
    // shown.
    class Collecting final : public MessageSink {
      public:
        explicit Collecting(std::vector<std::string>& messages) : messages_(messages) {}
        Button showMessage(const std::string& text, const std::string& /*title*/) override {
            messages_.push_back(text);
            return Button::Ok;
        }

      private:
        std::vector<std::string>& messages_;
    };
    GridCheck check;
    Collecting sink(check.messages);
    // false leaves the template and output paths unchecked.
    check.grid = checkFields(params, sink, false);
    return check;
}

bool validateRun(const RunParameters& params, MessageSink& sink) {
    // True means refused: the run got no grid.
    return !checkRun(params, sink).has_value();
}

namespace {

bool sameFile(const std::string& a, const std::string& b) {
    // An error from equivalent, such as a path that does not exist, counts as two different files.
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// "8,732,433 bytes"
std::string bytesText(std::uint64_t bytes) {
    // For example 8732433 gives "8,732,433 bytes".
    return groupedCount(static_cast<std::int64_t>(bytes)) + " bytes";
}

void cancelled(MessageSink& sink, const std::string& outPath) {
    std::error_code ec;
    // Whether the output existed chooses between saying it was left as it was and saying nothing
    // was written; an error counts as not existing.
    const bool existed = std::filesystem::exists(outPath, ec);
    sink.showMessage("The run was cancelled; nothing was written to " + inQuotes(outPath) +
                         (existed ? ", which was left as it was." : "."),
                     kMessageTitle);
}

std::string writeFailure(const AtomicOutput& out, bool existed) {
    // The system's message for the failed open or commit is quoted. existed, taken before the
    // output was opened, picks the closing sentence.
    std::string text =
        "Cannot write the output file " + inQuotes(out.path()) + ": " + out.error().message() + ".";
    text += existed ? " The existing file was left as it was." : " No file was written.";
    text += " Choose a folder you can write to, with enough free space.";
    return text;
}

// Why the output cannot be written where it is named, before anything is read or written: the
// template itself, or a folder, a device, a pipe or a socket, or a loop of links (a link is
// followed to the file it names). Any other problem (a folder that cannot be entered) is the
// system's, reported when the file is made. Empty when none.
std::string outputPlaceProblem(const std::string& in, const std::string& outPath,
                               FileOps& fileOps) {
    // Tested first, so a template named as the output is refused before any check could touch it.
    if (sameFile(in, outPath))
        return "The template and the output are the same file (" + inQuotes(outPath) +
               "). Choose another output file, or the template would be overwritten.";
    // Only errors of the output's own category and a loop of links are refused here. Any other
    // error is left for the write to report.
    if (const std::error_code ec = checkOutput(outPath, fileOps);
        ec.category() == outputErrorCategory() || ec == std::errc::too_many_symbolic_link_levels)
        return "Cannot write the output file " + inQuotes(outPath) + ": " + ec.message() +
               ". Nothing was written. Choose a new file name for the output, or a regular file "
               "to replace.";
    return {};
}

// Why a template read as read says cannot be used (not cancelled); empty when it can.
std::string templateReadProblem(const ReadResult& read, const std::string& in) {
    // A cancelled read is handled by the caller before this is asked. Ok and Cancelled fall
    // through to the record count.
    switch (read.status) {
    case ReadStatus::CannotOpen:
        return "Cannot read the template file " + inQuotes(in) + ": " + read.reason +
               ". Choose an existing, readable PHREEQC input file.";
    case ReadStatus::NotText:
        return "The template file " + inQuotes(in) +
               " is not a text file: it holds NUL bytes, as pictures, programs and UTF-16 text "
               "do. Choose a PHREEQC input file, plain text with a SOLUTION block followed by a "
               "SELECTED_OUTPUT block (save UTF-16 text as UTF-8 first).";
    case ReadStatus::TooLarge:
        return "The template file " + inQuotes(in) + " is larger than " +
               std::to_string(kMaxTemplateBytes / 1'000'000) +
               " MB; a template is a PHREEQC input of at most " +
               std::to_string(TemplateTable::kCapacity) +
               " lines. Choose the template itself, not a data or results file.";
    case ReadStatus::TooLong:
        return "The template file " + inQuotes(in) + " has more than " +
               std::to_string(TemplateTable::kCapacity) + " lines. Shorten it to at most " +
               std::to_string(TemplateTable::kCapacity) + " lines.";
    case ReadStatus::Ok:
    case ReadStatus::Cancelled:
        break;
    }
    // A read that worked but found no records is still unusable.
    if (read.recordCount == 0)
        return "The template file " + inQuotes(in) +
               " is empty. Choose a PHREEQC input file with a SOLUTION block followed by a "
               "SELECTED_OUTPUT block.";
    return {};
}

bool setsAxis(const AxisNames& axes, Quantity quantity) {
    return axes.x.quantity == quantity || axes.y.quantity == quantity;
}

// Why the template's head cannot be copied for each point; empty when it can.
std::string headProblem(const TemplateMarkers& markers, const std::string& in,
                        const AxisNames& axes) {
    // A SELECTED_OUTPUT line must come after the first line, as the head is the lines before it.
    if (markers.selectedOutputLine < 2)
        return "The template file " + inQuotes(in) +
               " has no SELECTED_OUTPUT line after its first line. Add a SELECTED_OUTPUT block "
               "after the SOLUTION block.";
    // Which head lines are required depends on whether pH or pe is one of the grid's axes.
    if (const std::string missing =
            missingHeadLines(markers, setsAxis(axes, Quantity::PH), setsAxis(axes, Quantity::Pe));
        !missing.empty())
        return "The template file " + inQuotes(in) + " " + missing;
    return {};
}

// The whole new output is written before the old one goes: it must fit beside it. Empty when it
// does (or the free space cannot be known).
std::string spaceProblem(const std::string& outPath, FileOps& fileOps, std::uint64_t bytes) {
    std::uint64_t freeBytes = 0;
    std::string folder;
    // A true result from outputFreeSpace ends the check with no problem; otherwise the output must
    // fit in the free bytes.
    if (outputFreeSpace(outPath, fileOps, freeBytes, folder) || bytes <= freeBytes)
        return {};
    // Figures that differ: in bytes where the short forms are the same.
    std::string need = sizeText(bytes);
    std::string have = sizeText(freeBytes);
    // When both sizes round to the same short text, the exact byte counts are shown so that need
    // and have differ in the message.
    if (need == have) {
        need = bytesText(bytes);
        have = bytesText(freeBytes);
    }
    return "The output file " + inQuotes(outPath) + " would take " + need + ", but its folder " +
           inQuotes(std::as_const(folder)) + " has only " + have +
           " free. Nothing was written. Make pH_delta or pe_delta larger, or choose a folder with "
           "more free space.";
}

// Writes the grid's copies of the head, then the tail, atomically: an existing output stays as it
// was unless the whole new one is written.
RunOutcome::Status writeOutput(const Grid& grid, const HeadPattern& head,
                               const TemplateTable& table, HeadEnd end, int recordCount,
                               const std::string& outPath, FileOps& fileOps,
                               const RunOptions& options, MessageSink& sink) {
    std::error_code ec;
    // Taken before the output is opened, so the messages can tell whether an old file was left in
    // place.
    const bool existed = std::filesystem::exists(outPath, ec);
    AtomicOutput out(outPath, fileOps);
    // A failed open is reported and nothing more is done.
    if (!out.open()) {
        sink.showMessage(writeFailure(out, existed), kErrorTitle);
        return RunOutcome::Status::Failed;
    }
    const WriteStatus written = writeGrid(grid, head, out, options.progress);
    // Cancelled through progress while the points are written: the partial output is discarded and
    // the old file stays.
    if (written == WriteStatus::Cancelled) {
        out.discard();
        cancelled(sink, outPath);
        return RunOutcome::Status::Cancelled;
    }
    // The tail comes after every point's head copy.
    writeTail(table, end, recordCount, out);
    // Asked once more after the tail and before commit, the last point where cancelling leaves any
    // old output as it was.
    if (options.cancelled && options.cancelled()) {
        out.discard();
        cancelled(sink, outPath);
        return RunOutcome::Status::Cancelled;
    }
    // A failed commit is reported with the same message as a failed open.
    if (!out.commit()) {
        sink.showMessage(writeFailure(out, existed), kErrorTitle);
        return RunOutcome::Status::Failed;
    }
    return RunOutcome::Status::Done;
}

} // namespace

// The fields checked, the output's place checked, the template read and its head found, the band
// and the size known, then the output written.
RunOutcome runGeneration(const RunParameters& params, TemplateTable& table, HeadEnd& headEnd,
                         MessageSink& sink, const RunOptions& options) {
    // Starts Refused, which every early return below keeps unless it sets another status.
    RunOutcome outcome;
    std::optional<Grid> grid = checkRun(params, sink);
    if (!grid)
        return outcome;
    // Until the band is known, the visited count is every grid point; countGrid replaces the
    // counts below.
    outcome.counts.visited = grid->points();
    outcome.grid = *grid;

    const std::string& in = params.templatePath;
    const std::string& outPath = params.outputPath;
    // Test code can pass its own FileOps; otherwise the system's is used throughout the run.
    FileOps& fileOps = options.fileOps ? *options.fileOps : systemFileOps();
    if (const std::string problem = outputPlaceProblem(in, outPath, fileOps); !problem.empty()) {
        sink.showMessage(problem, kErrorTitle);
        return outcome;
    }

    // options.cancelled is asked while the template is awaited, and a cancel here leaves the
    // output untouched.
    const ReadResult read = readTemplate(in, table, options.cancelled);
    if (read.status == ReadStatus::Cancelled) {
        cancelled(sink, outPath);
        outcome.status = RunOutcome::Status::Cancelled;
        return outcome;
    }
    if (const std::string problem = templateReadProblem(read, in); !problem.empty()) {
        sink.showMessage(problem, kErrorTitle);
        return outcome;
    }
    // Kept in the outcome even if a later step refuses the run.
    outcome.recordCount = read.recordCount;
    // scanMarkers is also given headEnd, which the caller passes in.
    const TemplateMarkers markers = scanMarkers(table, read.recordCount, headEnd);
    if (const std::string problem = headProblem(markers, in, grid->axes); !problem.empty()) {
        sink.showMessage(problem, kErrorTitle);
        return outcome;
    }
    // The head is the lines before the SELECTED_OUTPUT line. A line of 5, for example, gives an
    // end of 4.
    const HeadEnd end = static_cast<HeadEnd>(markers.selectedOutputLine - 1);
    const AxisLinesResult lines = findAxisLines(table, markers, end, grid->axes);
    if (!lines.error.empty()) {
        sink.showMessage("The template file " + inQuotes(in) + ": " + lines.error, kErrorTitle);
        return outcome;
    }
    const HeadPattern head(table, markers, end, lines.lines);
    // A band other than the fixed one needs a grid with a band; on other axes the run is refused.
    if (params.band != BandChoice::Fixed && !grid->banded()) {
        sink.showMessage("The band of water's stability lines keeps the points of a pe-pH grid; "
                         "a grid on the axes " +
                             axisNameText(grid->axes.x) + " and " + axisNameText(grid->axes.y) +
                             " has no band and keeps every point. Leave out --band water.",
                         kErrorTitle);
        return outcome;
    }
    if (params.band != BandChoice::Fixed) {
        // The band comes from the template's records and the database named in the parameters; on
        // success it replaces the grid's band in both the grid and the outcome.
        const RunBand band = runBand(params.band, table, read.recordCount, params.database);
        if (!band.ok()) {
            sink.showMessage(band.error, kErrorTitle);
            return outcome;
        }
        grid->band = band.band;
        outcome.grid = *grid;
    }
    // Counted after the band is set, since the band decides which points are kept.
    outcome.counts = countGrid(*grid);
    outcome.outputBytes =
        outputBytes(outcome.counts, outputShape(head, table, end, read.recordCount));
    // Checked before anything is written, as the new file is written in full beside the old one.
    if (const std::string problem = spaceProblem(outPath, fileOps, outcome.outputBytes);
        !problem.empty()) {
        sink.showMessage(problem, kErrorTitle);
        return outcome;
    }
    // A dry run ends Done with counts and size known and no file touched.
    if (options.dryRun) {
        outcome.status = RunOutcome::Status::Done;
        return outcome;
    }
    // Told the size only on a run that will write.
    if (options.sized)
        options.sized(outcome.outputBytes);

    outcome.status =
        writeOutput(*grid, head, table, end, read.recordCount, outPath, fileOps, options, sink);
    // The done box is shown only after a committed write, and only when announceDone is set.
    if (outcome.status == RunOutcome::Status::Done && options.announceDone)
        sink.showMessage(kDoneText, kMessageTitle);
    return outcome;
}

std::optional<OutputShape> readOutputShape(const std::string& templatePath, const AxisNames& axes) {
    std::error_code ec;
    // Only regular files are read; an empty path or a failed test gives no shape.
    if (templatePath.empty() || !std::filesystem::is_regular_file(templatePath, ec))
        return std::nullopt; // a FIFO or a device would keep the caller waiting
    TemplateTable table;
    const ReadResult read = readTemplate(templatePath, table);
    // Every failed read, including a too large or too long template, gives no shape and no
    // message.
    if (read.status != ReadStatus::Ok)
        return std::nullopt;
    // Set by scanMarkers and then dropped; the shape needs only the markers.
    HeadEnd headEnd = 0;
    const TemplateMarkers markers = scanMarkers(table, read.recordCount, headEnd);
    // The same head rules as a run, tested without messages.
    if (markers.selectedOutputLine < 2 ||
        !missingHeadLines(markers, setsAxis(axes, Quantity::PH), setsAxis(axes, Quantity::Pe))
             .empty())
        return std::nullopt;
    const HeadEnd end = static_cast<HeadEnd>(markers.selectedOutputLine - 1);
    const AxisLinesResult lines = findAxisLines(table, markers, end, axes);
    if (!lines.error.empty())
        return std::nullopt;
    return outputShape(HeadPattern(table, markers, end, lines.lines), table, end, read.recordCount);
}

} // namespace phpegen
