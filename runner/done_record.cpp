/*
 * Writes, reads and scripts a part's done record. writeDoneRecord puts the lines in the order
 * exit, input, phreeqc, database; readDoneRecord takes them in any order. doneRecordScript gives
 * shell lines with the same keys, so a record the cluster script writes reads like one the local
 * pool writes.
 */
#include "done_record.h"

#include "part_plan.h"
#include "small_file.h"

#include <charconv>
#include <filesystem>
#include <string_view>

namespace phpegen::runner {

namespace {

constexpr std::string_view kExit = "exit";
constexpr std::string_view kInput = "input";
constexpr std::string_view kProgram = "phreeqc";
constexpr std::string_view kDatabase = "database";

// For the key exit and the value 0 it gives "exit", a tab, "0" and a newline.
std::string line(std::string_view key, const std::string& value) {
    return std::string(key) + "\t" + value + "\n";
}

} // namespace

std::string DoneRecord::exitText() const {
    if (exit.empty())
        return "unknown";
    int code = 0;
    const auto r = std::from_chars(exit.data(), exit.data() + exit.size(), code);
    // Only a whole integer counts as a status: "1" gives "exit status 1", while "signal 11
    // (Segmentation fault)" fails at its first letter and is returned as it stands.
    const bool number = r.ec == std::errc() && r.ptr == exit.data() + exit.size();
    return number ? "exit status " + exit : exit;
}

bool writeDoneRecord(const std::string& folder, const DoneRecord& record, std::string& error) {
    return writeSmallFile((std::filesystem::path(folder) / kDoneName).string(),
                          line(kExit, record.exit) + line(kInput, record.input) +
                              line(kProgram, record.program) + line(kDatabase, record.database),
                          error);
}

std::optional<DoneRecord> readDoneRecord(const std::string& folder) {
    const auto text = readSmallFile((std::filesystem::path(folder) / kDoneName).string());
    if (!text)
        return std::nullopt;
    DoneRecord record;
    std::string_view rest(*text);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view l = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        const std::size_t tab = l.find('\t');
        if (tab == std::string_view::npos)
            continue;
        const std::string_view key = l.substr(0, tab);
        const std::string_view value = l.substr(tab + 1);
        // The exit's words may hold a tab; the checksums never do.
        const bool plain = value.find('\t') == std::string_view::npos;
        // Unknown keys are dropped and a later line of a key replaces an earlier one. A key the
        // file lacks stays empty, so exitText then gives unknown.
        if (key == kExit)
            record.exit = value.substr(0, value.find('\t'));
        else if (key == kInput && plain)
            record.input = value;
        else if (key == kProgram && plain)
            record.program = value;
        else if (key == kDatabase && plain)
            record.database = value;
    }
    return record;
}

std::string doneRecordScript() {
    auto print = [](std::string_view key, const std::string& value) {
        // The "\\t" and "\\n" reach the script as escapes that printf turns into a tab and a
        // newline; the double quotes let the shell expand $status or the cksum substitution.
        return "  printf '" + std::string(key) + "\\t%s\\n' \"" + value + "\"\n";
    };
    // The lines go to done.tmp, which mv then renames to done, so a reader finds the record whole
    // or not at all.
    return std::string("# The done record, written last: how PHREEQC ended, and the checksums of "
                       "what it ran.\n{\n") +
           print(kExit, "$status") + print(kInput, std::string("$(cksum < ") + kPartInput + ")") +
           print(kProgram, "$(cksum < \"$program\")") +
           print(kDatabase, "$(cksum < \"$database\")") + "} > " + kDoneName + ".tmp && mv -f " +
           kDoneName + ".tmp " + kDoneName + "\n";
}

} // namespace phpegen::runner
