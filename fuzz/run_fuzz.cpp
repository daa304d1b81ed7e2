// Fuzz target: a whole run, from field texts and template bytes to the output bytes, with the
// output kept in memory. The input is six lines (pH_min, pH_max, pH_delta, pe_min, pe_max,
// pe_delta, each ended by LF) followed by the template's bytes. An optional first line
// "fail:create", "fail:write", "fail:flush", "fail:close" or "fail:rename" makes that file system
// step fail.
//
// A finished run's output is compared byte for byte with a plain reference built point by point
// from the band test; a refused run must have a reason and leave nothing behind.
#include "grid.h"
#include "number_text.h"
#include "run.h"
#include "template_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace phpegen;

namespace {

void require(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// Files in memory; one step can be made to fail.
class MemoryFileOps final : public FileOps {
  public:
    std::map<std::string, std::string> files;
    std::map<int, std::string> handles;
    int next = 3;
    std::string failAt; // create, write, flush, close, rename, or empty

    std::error_code create(const std::string& path, int& handle) override {
        if (failAt == "create")
            return std::make_error_code(std::errc::permission_denied);
        if (files.count(path))
            return std::make_error_code(std::errc::file_exists);
        files[path];
        handle = next++;
        handles[handle] = path;
        return {};
    }
    std::error_code write(int handle, const char* data, std::size_t size) override {
        require(handles.count(handle) == 1, "write to an open handle");
        if (failAt == "write")
            return std::make_error_code(std::errc::no_space_on_device);
        files[handles[handle]].append(data, size);
        return {};
    }
    std::error_code flush(int handle) override {
        require(handles.count(handle) == 1, "flush an open handle");
        return failAt == "flush" ? std::make_error_code(std::errc::io_error) : std::error_code{};
    }
    std::error_code close(int handle) override {
        require(handles.erase(handle) == 1, "close an open handle once");
        return failAt == "close" ? std::make_error_code(std::errc::io_error) : std::error_code{};
    }
    std::error_code rename(const std::string& from, const std::string& to) override {
        if (failAt == "rename")
            return std::make_error_code(std::errc::cross_device_link);
        auto it = files.find(from);
        if (it == files.end())
            return std::make_error_code(std::errc::no_such_file_or_directory);
        std::string bytes = std::move(it->second);
        files.erase(it);
        files[to] = std::move(bytes);
        return {};
    }
    void remove(const std::string& path) override { files.erase(path); }
};

struct Recorded : MessageSink {
    std::vector<std::pair<std::string, std::string>> messages; // text, title
    Button showMessage(const std::string& text, const std::string& title) override {
        messages.emplace_back(text, title);
        return Button::Ok;
    }
};

char scratchPath[4096];

void removeScratch() {
    std::error_code ec;
    std::filesystem::remove_all(scratchPath, ec);
}

// A folder in memory for the template, removed when the fuzzer ends.
std::filesystem::path scratchDir() {
    if (scratchPath[0] == '\0') {
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base))
            base = std::filesystem::temp_directory_path();
        const std::string pattern = (base / "phpegen-fuzz-XXXXXX").string();
        require(pattern.size() < sizeof scratchPath, "scratch folder name");
        pattern.copy(scratchPath, pattern.size());
        require(::mkdtemp(scratchPath) != nullptr, "scratch folder");
        std::atexit(removeScratch);
    }
    return scratchPath;
}

// The output as the plain definition has it: every grid point in order, numbered from 1, and a
// head copy for each one inside the band; then the tail.
std::string reference(const Grid& grid, const TemplateTable& table, const TemplateMarkers& m,
                      int headEnd, int recordCount, std::int64_t& admitted) {
    std::string out;
    admitted = 0;
    const std::int64_t n = grid.pH.count();
    for (std::int64_t r = 0; r < grid.pe.count(); ++r) {
        const double pe = grid.pe.value(r);
        for (std::int64_t i = 0; i < n; ++i) {
            const double pH = grid.pH.value(i);
            const std::int64_t solution = r * n + i + 1;
            require(solution >= 1 && solution <= grid.points(), "solution number in the grid");
            if (!inBand(pH, pe))
                continue;
            ++admitted;
            for (int p = 1; p <= headEnd; ++p) {
                if (p == m.phLine)
                    out += "pH  " + printNumber(pH);
                else if (p == m.peLine)
                    out += "pe  " + printNumber(pe);
                else if (p == m.solutionLine)
                    out += "SOLUTION " + printNumber(solution);
                else
                    out += table[p];
                out += "\r\n";
            }
            out += "\r\n";
        }
    }
    for (int p = headEnd + 1; p <= recordCount; ++p)
        out += table[p] + "\r\n";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string failAt;
    if (input.substr(0, 5) == "fail:") {
        const auto end = input.find('\n');
        if (end == std::string_view::npos)
            return -1;
        failAt.assign(input.substr(5, end - 5));
        if (failAt != "create" && failAt != "write" && failAt != "flush" && failAt != "close" &&
            failAt != "rename")
            return -1;
        input.remove_prefix(end + 1);
    }
    std::string fields[6];
    for (auto& field : fields) {
        const auto end = input.find('\n');
        if (end == std::string_view::npos)
            return -1;
        field.assign(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    const std::string_view templateBytes = input;

    const std::filesystem::path dir = scratchDir();
    RunParameters params;
    params.pH_min = fields[0];
    params.pH_max = fields[1];
    params.pH_delta = fields[2];
    params.pe_min = fields[3];
    params.pe_max = fields[4];
    params.pe_delta = fields[5];
    params.templatePath = (dir / "template.pqi").string();
    params.outputPath = (dir / "out.pqi").string();

    // Keep every run small: a few thousand points and a few megabytes of output.
    Recorded quiet;
    const std::optional<Grid> grid = checkRun(params, quiet);
    if (grid && (grid->points() > 10000 ||
                 static_cast<double>(grid->points()) * static_cast<double>(size) > 4e6))
        return -1;
    if (grid) {
        require(quiet.messages.empty(), "no message for good fields");
        require(grid->pH.first() == *parseNumber(params.pH_min), "pH sweep starts at pH_min");
        require(grid->pH.last() == *parseNumber(params.pH_max), "pH sweep meets pH_max");
        require(grid->pe.first() == *parseNumber(params.pe_min), "pe sweep starts at pe_min");
        require(grid->pe.last() == *parseNumber(params.pe_max), "pe sweep meets pe_max");
        // Each value is a decimal of at most 15 digits, written as itself: the texts rise with
        // the values, so no two collide, and the last is the maximum's.
        for (const Axis* axis : {&grid->pH, &grid->pe}) {
            for (std::int64_t i = 0; i < axis->count(); ++i) {
                const ParsedNumber back = parseNumberText(plainNumber(axis->value(i)));
                require(back.status == NumberStatus::Ok && back.value == axis->value(i) &&
                            back.digits <= kSignificantDigits,
                        "a value is written as itself");
                require(i == 0 || axis->value(i) > axis->value(i - 1), "values rise");
            }
        }
    } else {
        require(!quiet.messages.empty(), "a refusal gives a reason");
    }
    for (const auto& [text, title] : quiet.messages)
        require(title == kErrorTitle && !text.empty(), "refusals are errors");

    {
        std::ofstream file(params.templatePath, std::ios::binary | std::ios::trunc);
        file.write(templateBytes.data(), static_cast<std::streamsize>(templateBytes.size()));
        require(static_cast<bool>(file), "template written");
    }

    MemoryFileOps files;
    files.failAt = failAt;
    // An output that is already there must keep its bytes whatever goes wrong.
    const std::string oldOutput = "an earlier output\r\n";
    files.files[params.outputPath] = oldOutput;
    Recorded sink;
    TemplateTable table;
    HeadEnd headEnd = 7; // left by an earlier run; must not matter
    RunOptions options;
    options.fileOps = &files;
    const RunOutcome outcome = runGeneration(params, table, headEnd, sink, options);

    require(files.handles.empty(), "no file left open");
    require(!sink.messages.empty(), "every run says how it went");

    // What the run should have found, from the bytes.
    TemplateTable expectTable;
    const ReadResult read = readRecords(templateBytes, expectTable);
    HeadEnd expectHeadEnd = 0;
    const TemplateMarkers markers = scanMarkers(expectTable, read.recordCount, expectHeadEnd);
    const bool text = templateBytes.find('\0') == std::string_view::npos &&
                      templateBytes.size() <= kMaxTemplateBytes;
    const bool usable = text && read.status == ReadStatus::Ok && read.recordCount > 0 &&
                        markers.selectedOutputLine >= 2 && missingHeadLines(markers).empty();

    if (outcome.status != RunOutcome::Status::Done) {
        require(files.files.size() == 1 && files.files[params.outputPath] == oldOutput,
                "a run that does not finish leaves the old output alone and no other file");
        for (const auto& [text, title] : sink.messages)
            require(title == kErrorTitle, "a refusal or failure shows errors only");
        if (outcome.status == RunOutcome::Status::Failed) {
            require(!failAt.empty(), "only a failing step makes a run fail");
            require(sink.messages.size() == 1 &&
                        sink.messages[0].first.find(params.outputPath) != std::string::npos,
                    "a failure names the output file");
            require(grid && usable, "a run fails only after its checks");
        } else {
            require(outcome.status == RunOutcome::Status::Refused, "refused");
            require(!grid || !usable, "a good run is not refused");
        }
        return 0;
    }

    require(failAt.empty(), "a run with a failing step does not finish");
    require(grid && usable, "only good input runs");
    require(sink.messages.size() == 1 && sink.messages[0].first == kDoneText &&
                sink.messages[0].second == kMessageTitle,
            "a finished run says only that it is done");
    require(files.files.size() == 1 && files.files.count(params.outputPath) == 1,
            "the output and nothing else");
    const std::string& output = files.files[params.outputPath];

    std::int64_t admitted = 0;
    const std::string expected = reference(
        *grid, expectTable, markers, markers.selectedOutputLine - 1, read.recordCount, admitted);
    require(outcome.counts.visited == grid->points(), "visited count");
    require(outcome.counts.admitted == admitted, "admitted count is the band's");
    require(countGrid(*grid).admitted == admitted, "countGrid agrees with the band test");

    std::string tail;
    for (int p = markers.selectedOutputLine; p <= read.recordCount; ++p)
        tail += expectTable[p] + "\r\n";
    require(output.size() >= tail.size() &&
                output.compare(output.size() - tail.size(), tail.size(), tail) == 0,
            "the output ends with the tail");
    require(output == expected, "the output is the reference, byte for byte");
    require(outcome.outputBytes == output.size(), "the size known before writing is the output's");
    return 0;
}
