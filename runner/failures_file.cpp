/*
 * Names, writes and reads the failures file. failuresText writes a line of axis names, then one
 * tab-separated row per failure. readFailures takes that text back: it skips the first line and
 * empty lines, lets the error keep any tabs, and gives up at the first row whose three numbers do
 * not read.
 */
#include "failures_file.h"

#include "number_text.h"
#include "small_file.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::string failuresFileFor(const std::string& outputPath) {
    fs::path p(outputPath);
    const std::string stem = p.stem().string();
    return (p.parent_path() / (stem + "-failures.tsv")).string();
}

std::string failuresText(const std::vector<Failure>& failures, const AxisNames& axes) {
    std::string tsv =
        "solution\t" + axisNameText(axes.x) + "\t" + axisNameText(axes.y) + "\terror\n";
    for (const Failure& f : failures)
        tsv += std::to_string(f.solution) + "\t" + plainNumber(f.pH) + "\t" + plainNumber(f.pe) +
               "\t" + f.error + "\n";
    return tsv;
}

namespace {

bool readNumber(std::string_view text, double& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must parse and be finite, so "7x", "inf" and "nan" are all refused.
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

} // namespace

std::optional<std::vector<Failure>> readFailures(const std::string& path, std::string& error) {
    const auto text = readSmallFile(path, std::size_t{256} << 20);
    if (!text) {
        error = "The failures file \"" + path + "\" cannot be read.";
        return std::nullopt;
    }
    std::vector<Failure> failures;
    std::size_t start = 0;
    int line = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        std::string_view row(text->data() + start, end - start);
        start = end + 1;
        // line counts empty rows too, so the number an error names is the file's own line number.
        if (++line == 1 || row.empty())
            continue; // the names
        if (row.back() == '\r')
            row.remove_suffix(1);
        // solution, pH, pe, then the error (which may hold tabs of its own).
        std::string_view f[4];
        int n = 0;
        // The first three fields end at a tab and the fourth takes the rest. For "5\t7\t3" the
        // loop fills f[0] to f[2], f[3] stays empty, and the failure has no error text.
        for (std::size_t at = 0; n < 4;) {
            const std::size_t tab = n < 3 ? row.find('\t', at) : std::string_view::npos;
            f[n++] =
                row.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
            if (tab == std::string_view::npos)
                break;
            at = tab + 1;
        }
        Failure failure;
        double solution = 0;
        if (!readNumber(f[0], solution) || !readNumber(f[1], failure.pH) ||
            !readNumber(f[2], failure.pe)) {
            error = "Line " + std::to_string(line) + " of the failures file \"" + path +
                    "\" is not what phpegen writes (solution, pH, pe and the error, separated "
                    "by tabs).";
            return std::nullopt;
        }
        // The solution was read as a double and is truncated toward zero, so "12" gives 12 and
        // "12.7" gives 12.
        failure.solution = static_cast<std::int64_t>(solution);
        failure.error = std::string(f[3]);
        failures.push_back(std::move(failure));
    }
    return failures;
}

} // namespace phpegen::runner
