/*
 * Finds the PHREEQC program and database and tries them before a run. chooseProgram and
 * chooseDatabase each pick a name from the first source that gives one. findPhreeqc resolves those
 * names to absolute paths and records a checksum of each, failing with a message that names where
 * the value came from. checkPhreeqc then runs the result once on an input of one END in a scratch
 * folder. readScreenTail reads the screen file that PHREEQC writes, both in that check and while
 * parts run, for file-name prompts and the latest solution number.
 */
#include "phreeqc_setup.h"

#include "file_open.h"
#include "run_folder.h"
#include "small_file.h"
#include "text.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

namespace phpegen::runner {

namespace fs = std::filesystem;

namespace {

// An unset variable and a variable set to nothing both give empty, so callers treat either as not
// given.
std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A new folder in dir whose name begins with prefix, made by this call alone (an existing one is
// never taken); its path in folder.
std::error_code makeFolderIn(const std::string& dir, const std::string& prefix,
                             std::string& folder) {
    // Each try makes a name of eight characters drawn from kLetters, whose length is the 36 used
    // below. A false result from create_directory with no error means the name is taken, so
    // another is tried; any real error is returned at once. After 100 taken names the result is
    // file_exists.
    std::random_device seed;
    std::mt19937_64 random(seed());
    constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i)
            name += kLetters[random() % 36];
        const fs::path path = fs::path(dir) / name;
        if (fs::create_directory(path, ec)) {
            folder = path.string();
            return {};
        }
        if (ec)
            return ec;
    }
    return std::make_error_code(std::errc::file_exists);
}

} // namespace

std::string checkoutPhreeqc(const std::string& from) {
    if (from.empty())
        return {};
    std::error_code ec;
    // The walk goes up from the absolute, normalised path and stops when absolute fails or at the
    // root, whose parent_path is itself. From /a/b/build/app it tries
    // /a/b/build/app/.local/phreeqc/phreeqc, then /a/b/build/.local/..., and so on up to
    // /.local/phreeqc/phreeqc.
    for (fs::path dir = fs::absolute(from, ec).lexically_normal(); !ec; dir = dir.parent_path()) {
        const fs::path program = dir / ".local" / "phreeqc" / "phreeqc";
        // A separate error code keeps a failed check at one level from ending the loop, whose
        // condition tests ec.
        std::error_code notThere;
        if (fs::is_regular_file(program, notThere))
            return program.string();
        if (dir == dir.parent_path())
            break;
    }
    return {};
}

std::string databaseBeside(const std::string& program) {
    if (program.empty())
        return {};
    std::error_code ec;
    // For /opt/p/bin/phreeqc this tries /opt/p/bin/database/phreeqc.dat, then
    // /opt/p/database/phreeqc.dat, then /opt/p/share/doc/phreeqc/database/phreeqc.dat, and the
    // first regular file found wins.
    const fs::path folder = fs::path(program).parent_path();
    const fs::path prefix = folder.parent_path();
    for (const fs::path& at : {folder, prefix, prefix / "share" / "doc" / "phreeqc"}) {
        const fs::path db = at / "database" / "phreeqc.dat";
        if (fs::is_regular_file(db, ec))
            return db.lexically_normal().string();
    }
    return {};
}

// Order of precedence is given, PHREEQC variable, PATH, checkout, then the bare name. The bare
// name is not looked up again here, so findPhreeqc fails on it and adds the .local/phreeqc hint.
NamedFile chooseProgram(const std::string& given, const std::string& checkoutFrom) {
    if (!given.empty())
        return {given, NamedBy::Setting};
    if (std::string env = envOr("PHREEQC"); !env.empty())
        return {std::move(env), NamedBy::Environment};
    std::string why;
    if (std::string onPath = findProgram("phreeqc", why); !onPath.empty())
        return {std::move(onPath), NamedBy::Path};
    if (std::string built = checkoutPhreeqc(checkoutFrom); !built.empty())
        return {std::move(built), NamedBy::Checkout};
    return {"phreeqc", NamedBy::Default};
}

// An empty name with Default means no database is given; phreeqcArgs then passes only input and
// report.
NamedFile chooseDatabase(const std::string& given, const std::string& program) {
    if (!given.empty())
        return {given, NamedBy::Setting};
    if (std::string env = envOr("PHREEQC_DATABASE"); !env.empty())
        return {std::move(env), NamedBy::Environment};
    if (std::string beside = databaseBeside(program); !beside.empty())
        return {std::move(beside), NamedBy::BesidePhreeqc};
    return {};
}

// Default, and any value not listed, falls through to "the default".
std::string namedByText(NamedBy by, bool database, const std::string& setting) {
    switch (by) {
    case NamedBy::Setting:
        return setting;
    case NamedBy::Environment:
        return database ? "the PHREEQC_DATABASE environment variable"
                        : "the PHREEQC environment variable";
    case NamedBy::Path:
        return "PATH";
    case NamedBy::Checkout:
        return "the PHREEQC scripts/phreeqc.sh built in .local/phreeqc";
    case NamedBy::BesidePhreeqc:
        return "beside PHREEQC";
    case NamedBy::Default:
        break;
    }
    return "the default";
}

ScreenTail readScreenTail(const std::string& path) {
    ScreenTail tail;
    if (!isPlainFile(path)) // a FIFO would block
        return tail;
    std::ifstream in = openInput(path, std::ios::binary | std::ios::ate);
    if (!in)
        return tail;
    const std::streamoff size = in.tellg();
    // At most the last 512 bytes are read; a 2000-byte file is read from byte 1488. The resize to
    // gcount covers a read that returns fewer bytes than tellg promised.
    const std::streamoff from = size > 512 ? size - 512 : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Any of these prompts means PHREEQC could not open a file and is waiting on its empty
    // standard input, which it will keep doing.
    tail.asksForFile = text.find("Name of database file?") != std::string::npos ||
                       text.find("Name of input file?") != std::string::npos ||
                       text.find("Name of output file?") != std::string::npos;
    const std::string key = "Initial solution ";
    // Occurrences are scanned from the last one backwards. At position 0 the scan ends rather than
    // computing at - 1.
    for (std::size_t at = text.rfind(key); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind(key, at - 1)) {
        std::size_t p = at + key.size();
        std::int64_t n = 0;
        bool digits = false;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            n = n * 10 + (text[p++] - '0');
            digits = true;
        }
        // With a tail "...Initial solution 41.\n...Initial solution 4" the last number runs into
        // the end of the text, so 41 is taken.
        if (digits && p < text.size() && text[p] == '.') { // a whole number, not one cut short
            tail.solution = n;
            break;
        }
    }
    return tail;
}

std::optional<PhreeqcSetup> findPhreeqc(const std::string& program, const std::string& database,
                                        std::string& error, const std::string& programSetting,
                                        const std::string& databaseSetting,
                                        const std::string& checkoutFrom) {
    PhreeqcSetup setup;
    setup.programSetting = programSetting;
    setup.databaseSetting = databaseSetting;
    const NamedFile chosenProgram = chooseProgram(program, checkoutFrom);
    const std::string& name = chosenProgram.name;
    setup.programBy = chosenProgram.by;
    std::string why;
    // findProgram gives the resolved path, or empty with the reason in why.
    setup.program = findProgram(name, why);
    if (setup.program.empty()) {
        // The .local hint is added only when no source named a program, so every place was already
        // tried.
        const bool none = chosenProgram.by == NamedBy::Default;
        error = "Cannot run PHREEQC " + inQuotes(name) + " (from " +
                namedByText(chosenProgram.by, false, programSetting) + "): " + why +
                (none ? ", nor in .local/phreeqc, where scripts/phreeqc.sh builds it" : "") +
                ". Give the PHREEQC program with " + programSetting +
                " or in the PHREEQC environment variable.";
        return std::nullopt;
    }
    // The checksum is kept in setup; a program that cannot be read fails the setup here, before
    // any run.
    const auto programSum = Checksum::ofFile(setup.program);
    if (!programSum) {
        error = "Cannot read the PHREEQC program " + inQuotes(setup.program) + ".";
        return std::nullopt;
    }
    setup.programSum = *programSum;

    const NamedFile chosenDatabase = chooseDatabase(database, setup.program);
    const std::string& db = chosenDatabase.name;
    setup.databaseBy = chosenDatabase.by;
    if (!db.empty()) {
        // PHREEQC runs in each part's folder: the database by its full path.
        std::error_code ec;
        setup.database = fs::absolute(db, ec).lexically_normal().string();
        // Checking is_regular_file first means a folder or a missing path yields no checksum; the
        // message then tells a path that exists from one that does not.
        const auto sum = fs::is_regular_file(setup.database, ec) ? Checksum::ofFile(setup.database)
                                                                 : std::nullopt;
        if (!sum) {
            error = "Cannot read the PHREEQC database " + inQuotes(db) + " (from " +
                    namedByText(chosenDatabase.by, true, databaseSetting) + "): " +
                    (fs::exists(setup.database, ec) ? "not a readable file" : "no such file") +
                    ". Give a database file such as phreeqc.dat with " + databaseSetting + ".";
            return std::nullopt;
        }
        setup.databaseSum = *sum;
    }
    return setup;
}

std::vector<std::string> phreeqcArgs(const PhreeqcSetup& setup, const std::string& input,
                                     const std::string& report) {
    // The order is input, report, then database, and the database is left out when empty.
    std::vector<std::string> args{input, report};
    if (!setup.database.empty())
        args.push_back(setup.database);
    return args;
}

bool checkPhreeqc(const PhreeqcSetup& setup, const std::string& scratchDir, ProcessOps& ops,
                  std::string& error) {
    std::string folder;
    // The check runs in a folder made for it alone, so concurrent checks never share check.pqi or
    // check.out.
    if (const std::error_code ec = makeFolderIn(scratchDir, "phpegen-check-", folder)) {
        error = "Cannot make a folder in " + inQuotes(scratchDir) +
                " to try PHREEQC: " + ec.message() + ".";
        return false;
    }
    // Its destructor removes the folder on every return below, including the returns after a kill.
    struct Remove {
        std::string folder;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } remove{folder};
    std::string writeError;
    if (!writeSmallFile((fs::path(folder) / "check.pqi").string(), "END\n", writeError)) {
        error = writeError;
        return false;
    }
    const std::string screen = (fs::path(folder) / kScreenName).string();
    std::string why;
    // The relative names check.pqi and check.out resolve inside folder, which is the process's
    // working folder.
    auto process = ops.start(
        {setup.program, phreeqcArgs(setup, "check.pqi", "check.out"), folder, screen}, why);
    const std::string what =
        "PHREEQC " + inQuotes(setup.program) +
        (setup.database.empty() ? std::string() : " with the database " + inQuotes(setup.database));
    if (!process) {
        error = "Cannot start " + what + ": " + why + ".";
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    ExitInfo exit;
    // The screen is polled every 10 ms. The prompt test comes before the timeout, so a PHREEQC
    // that asks for a file is ended at once instead of after 30 seconds. Each kill is followed by
    // wait, so the process has ended before Remove deletes the folder.
    while (!process->finished(exit)) {
        if (readScreenTail(screen).asksForFile) {
            process->kill();
            process->wait();
            error = what + " could not open its database" +
                    (setup.database.empty()
                         ? ": none was given, and PHREEQC found none of its own. Give one with " +
                               setup.databaseSetting +
                               " or in the PHREEQC_DATABASE environment variable."
                         : ". Give another with " + setup.databaseSetting + ".");
            return false;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            process->kill();
            process->wait();
            error = what + " did not finish a run of one END within 30 seconds. Check that it "
                           "is PHREEQC.";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ec;
    // Both a successful exit and a written check.out are required; either alone fails.
    if (!exit.ok() || !fs::exists(fs::path(folder) / "check.out", ec)) {
        std::string firstError;
        if (const auto text = readSmallFile(screen)) {
            const std::size_t at = text->find("ERROR:");
            if (at != std::string::npos)
                firstError = text->substr(at, text->find('\n', at) - at);
        }
        error = what + " failed a run of one END (" + exit.text() +
                (firstError.empty() ? std::string() : ": " + firstError) +
                "). Check that it is PHREEQC and that its database can be read.";
        return false;
    }
    return true;
}

} // namespace phpegen::runner
