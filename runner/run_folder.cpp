/*
 * Names and prepares the run folder beside an output: its run, part and refine-level folders, and
 * the names of joined results. prepareRunFolder accepts only a missing, empty or phpegen-made
 * folder and takes its lock before writing anything. It writes a manifest without parts, then each
 * part's input and offsets, clearing results of changed inputs and pruning folders of other plans.
 * Last, it writes the full manifest. keepEarlierPlan runs before it, so that finished parts of a
 * matching earlier plan are kept.
 */
#include "run_folder.h"

#include "done_record.h"
#include "small_file.h"
#include "text.h"

#include <algorithm>
#include <filesystem>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::string refineLevelFolder(const std::string& runFolder, int level, int round) {
    // Round 1 adds no suffix: level 2 is "level-2" and its third round is "level-2-round-3".
    std::string name = "level-" + std::to_string(level);
    if (round > 1)
        name += "-round-" + std::to_string(round);
    return (fs::path(runFolder) / name).string();
}

std::string runFolderFor(const std::string& outputPath) {
    fs::path p(outputPath);
    // replace_extension swaps only the last extension: "grid.pqi" gives "grid.run", "grid" gives
    // "grid.run", and "a.b.pqi" gives "a.b.run".
    p.replace_extension(".run");
    return p.string();
}

std::vector<std::string> resultsNamesFor(const std::string& output,
                                         const std::vector<std::string>& selectedOutputs) {
    const std::string stem = fs::path(output).stem().string();
    std::vector<std::string> names;
    // The first selected output is named after the output alone, whatever its own name. Later ones
    // add their own name with both kinds of separator turned into dashes: output "grid.pqi" with
    // {"x.sel", "out/fe.sel"} gives "grid.sel" and "grid-out-fe.sel".
    for (std::size_t i = 0; i < selectedOutputs.size(); ++i) {
        if (i == 0) {
            names.push_back(stem + ".sel");
            continue;
        }
        std::string flat = selectedOutputs[i];
        std::replace(flat.begin(), flat.end(), '/', '-');
        std::replace(flat.begin(), flat.end(), '\\', '-');
        names.push_back(stem + "-" + flat);
    }
    return names;
}

int partNumberWidth(int partCount) {
    // At least three digits: 9 parts give 3, and 1234 parts give 4.
    return std::max(3, static_cast<int>(std::to_string(partCount).size()));
}

std::string partFolderName(int number, int partCount) {
    const auto width = static_cast<std::size_t>(partNumberWidth(partCount));
    std::string digits = std::to_string(number);
    // Part 7 of 12 is "part-007", and part 7 of 1000 is "part-0007", because "1000" has four
    // digits.
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return "part-" + digits;
}

bool clearAttemptFolder(const std::string& folder, bool keepInput, std::string& error) {
    std::error_code ec;
    // symlink_status looks at the link itself, not at its target.
    if (fs::is_symlink(fs::symlink_status(folder, ec))) {
        error = "The folder " + inQuotes(folder) +
                " is a link, which phpegen does not follow: clearing it would remove the files "
                "of the folder it points to. Remove the link; phpegen makes the folder anew.";
        return false;
    }
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // With keepInput, only the entry named kPartInput is kept, and only when it is a plain
        // file. Every other entry is removed.
        if (keepInput && entry.path().filename() == kPartInput &&
            isPlainFile(entry.path().string()))
            continue;
        fs::remove_all(entry.path(), ec); // a link is removed, never followed
    }
    return true;
}

bool makeOutputFolders(const std::string& folder, const std::vector<std::string>& names,
                       std::string& error) {
    for (const std::string& name : names) {
        // Only names with a folder part need one: "out/fe.sel" needs "out", while "fe.sel" is
        // skipped.
        const fs::path parent = fs::path(name).parent_path();
        if (parent.empty())
            continue;
        std::error_code ec;
        fs::create_directories(fs::path(folder) / parent, ec);
        if (ec) {
            error = "Cannot make the folder " + inQuotes((fs::path(folder) / parent).string()) +
                    ": " + ec.message() + ".";
            return false;
        }
    }
    return true;
}

std::unique_ptr<FolderLock> lockRunFolder(const std::string& runFolder, std::string& error) {
    return FolderLock::take((fs::path(runFolder) / kLockName).string(), error);
}

bool prepareRunFolder(const std::string& runFolder, Manifest& manifest, const PartWriter& writer,
                      std::unique_ptr<FolderLock>& lock, std::string& error) {
    std::error_code ec;
    const fs::path run(runFolder);
    // An existing path must be a folder that is empty, holds only the lock file, or has a readable
    // manifest. Anything else is refused and left as it is.
    if (fs::exists(run, ec)) {
        if (!fs::is_directory(run, ec)) {
            error = "Cannot make the run folder " + inQuotes(runFolder) +
                    ": a file of that name is there. Move it away or choose another output name.";
            return false;
        }
        std::string why;
        bool empty = true; // or holding only the lock of a run that ended before its manifest
        for (const auto& entry : fs::directory_iterator(run, ec))
            empty = empty && entry.path().filename() == kLockName;
        if (!empty && !readManifest(runFolder, why)) {
            error = "The folder " + inQuotes(runFolder) +
                    " is there and phpegen did not make it (it holds no " + kManifestName +
                    "); it is left as it is. Move it away or choose another output name.";
            return false;
        }
    } else if (!fs::create_directories(run, ec)) {
        error = "Cannot make the run folder " + inQuotes(runFolder) + ": " + ec.message() + ".";
        return false;
    }
    // The lock comes before any write, so a second phpegen on the same folder fails here without
    // changing it.
    lock = lockRunFolder(runFolder, error);
    if (!lock)
        return false;
    // The manifest first, so that a run folder cut short is still known as phpegen's.
    std::vector<Part> planned = std::move(manifest.parts);
    manifest.parts.clear();
    if (!writeManifest(runFolder, manifest, error))
        return false;
    manifest.parts = std::move(planned);

    // partCount fixes the digit width of every part folder's name.
    const int partCount = static_cast<int>(manifest.parts.size());
    for (Part& part : manifest.parts) {
        const fs::path folder = run / partFolderName(part.number, partCount);
        const fs::file_status status = fs::symlink_status(folder, ec);
        // A path there that is no real folder, including a link to one, stops the run rather than
        // being written through.
        if (fs::exists(status) && !fs::is_directory(status)) {
            error = "The part folder " + inQuotes(folder.string()) +
                    (fs::is_symlink(status) ? " is a link, which phpegen does not follow"
                                            : " is no folder") +
                    ". Remove it; phpegen makes the folder anew.";
            return false;
        }
        fs::create_directories(folder, ec);
        if (ec) {
            error =
                "Cannot make the folder " + inQuotes(folder.string()) + ": " + ec.message() + ".";
            return false;
        }
        // Each part's input and offsets are rewritten on every preparation, from the same writer
        // and range.
        if (!writer.write((folder / kPartInput).string(), part.range, part.hash, error) ||
            !writeSmallFile((folder / kPartOffsets).string(), writer.offsets(part.range), error))
            return false;
        if (!makeOutputFolders(folder.string(), manifest.selectedOutputs, error))
            return false;
        // Results of another input are no results of this one.
        if (const auto done = readDoneRecord(folder.string())) {
            if (done->input != part.hash) {
                if (!clearAttemptFolder(folder.string(), true, error))
                    return false;
                makeOutputFolders(folder.string(), manifest.selectedOutputs, error);
            }
        }
    }
    // Part folders of an earlier plan.
    for (const auto& entry : fs::directory_iterator(run, ec)) {
        const std::string name = entry.path().filename().string();
        // Only folders named "part-" followed by digits alone are considered.
        if (name.rfind("part-", 0) != 0 || !entry.is_directory(ec))
            continue;
        const std::string digits = name.substr(5);
        const bool numbered =
            !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        if (!numbered)
            continue;
        const int number = std::atoi(digits.c_str());
        // Removed when the number is outside 1..partCount or its padding does not fit the current
        // width: with 12 parts, "part-13", "part-01" and "part-0001" all go.
        if (number < 1 || number > partCount || partFolderName(number, partCount) != name)
            fs::remove_all(entry.path(), ec);
    }
    // Levels of an earlier refined run that this one does not have.
    for (const auto& entry : fs::directory_iterator(run, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("level-", 0) != 0 || !entry.is_directory(ec))
            continue;
        // Names with anything after the digits, such as "level-2-round-2", fail the digit test and
        // are left here. So are names with more than three digits.
        const std::string digits = name.substr(6);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 3)
            continue;
        // Levels up to refineLevels + 1 stay, so refineLevels 2 keeps level-1 to level-3. Without
        // refinement, every numbered level folder is removed.
        if (std::atoi(digits.c_str()) > (manifest.refineLevels > 0 ? manifest.refineLevels + 1 : 0))
            fs::remove_all(entry.path(), ec);
    }
    // The second write records the full plan now that its folders exist.
    return writeManifest(runFolder, manifest, error);
}

bool keepEarlierPlan(const std::string& runFolder, Manifest& manifest, const Grid& grid) {
    std::string why;
    std::error_code ec;
    if (!fs::is_directory(runFolder, ec))
        return false;
    const auto earlier = readManifest(runFolder, why);
    // No earlier manifest, one without parts, or one with as many parts as the new plan is not
    // taken over.
    if (!earlier || earlier->parts.empty() || earlier->parts.size() == manifest.parts.size())
        return false;
    const RunParameters& a = earlier->ranges;
    const RunParameters& b = manifest.ranges;
    // The points must match exactly: every range bound and step compared with ==, and band,
    // segments, admitted count and part size equal.
    const bool samePoints =
        a.pH_min == b.pH_min && a.pH_max == b.pH_max && a.pH_delta == b.pH_delta &&
        a.pe_min == b.pe_min && a.pe_max == b.pe_max && a.pe_delta == b.pe_delta &&
        earlier->band == manifest.band && earlier->segments == manifest.segments &&
        earlier->counts.admitted == manifest.counts.admitted &&
        earlier->partSize == manifest.partSize;
    if (!samePoints || !manifestPlanProblem(runFolder, *earlier, grid).empty())
        return false;
    const int partCount = static_cast<int>(earlier->parts.size());
    bool finished = false;
    // A single finished part, one with a done record, is enough to take the earlier plan.
    for (const Part& part : earlier->parts)
        finished =
            finished ||
            readDoneRecord((fs::path(runFolder) / partFolderName(part.number, partCount)).string())
                .has_value();
    if (!finished)
        return false;
    manifest.parts = earlier->parts;
    // The taken parts keep their numbers and ranges but lose their hashes.
    for (Part& part : manifest.parts)
        part.hash.clear();
    return true;
}

std::string describeFilesystemError(const std::filesystem::filesystem_error& error) {
    std::string text = "Cannot use ";
    // Without a first path, the message reads "Cannot use a file or folder:" followed by the
    // system's reason.
    text +=
        error.path1().empty() ? std::string("a file or folder") : inQuotes(error.path1().string());
    if (!error.path2().empty())
        text += " and " + inQuotes(error.path2().string());
    return text + ": " + error.code().message() + ".";
}

} // namespace phpegen::runner
