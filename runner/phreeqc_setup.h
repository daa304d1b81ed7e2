// The PHREEQC to run: the program and the database, found from what a person gave and checked
// with a run of one END, and how a run of it is started and watched.
#pragma once

#include "process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

struct PhreeqcSetup {
    std::string program;  // absolute path
    std::string database; // absolute path; empty: PHREEQC's own
    // Checksums (as cksum gives them) of both, recorded with every finished part; "none" for
    // PHREEQC's own database.
    std::string programSum;
    std::string databaseSum = "none";
    // Where a person sets the program and the database, for the messages: the command line's
    // options, or the window's settings.
    std::string programSetting = "--phreeqc";
    std::string databaseSetting = "--database";
};

// Where the program or the database to use is named: where a person sets it (the command line's
// option, the window's setting), the environment, or nowhere (the default).
enum class NamedBy { Setting, Environment, Default };
struct NamedFile {
    std::string name; // the program's path or name; the database's path (empty: PHREEQC's own)
    NamedBy by = NamedBy::Default;
};
// The program: given, else the one the PHREEQC environment variable names, else phreeqc (to be
// looked for in PATH).
NamedFile chooseProgram(const std::string& given);
// The database: given, else the one PHREEQC_DATABASE names, else none.
NamedFile chooseDatabase(const std::string& given);

// The PHREEQC to run: the program given (a path, or a name looked for in PATH), else the one the
// PHREEQC environment variable names, else phreeqc from PATH; the database given, else the one
// PHREEQC_DATABASE names, else none (PHREEQC's own). Nothing when either is missing or unusable;
// error then says which and what to change.
// programSetting and databaseSetting name where they are given, for the messages.
std::optional<PhreeqcSetup> findPhreeqc(const std::string& program, const std::string& database,
                                        std::string& error,
                                        const std::string& programSetting = "--phreeqc",
                                        const std::string& databaseSetting = "--database");

// Runs PHREEQC once on an input of one END in a folder of its own (made in scratchDir and removed
// again): it must end with exit status 0 within a few seconds and write its report. False with the
// reason otherwise; PHREEQC that asks for a file name (it could not open its database) is ended at
// once.
bool checkPhreeqc(const PhreeqcSetup& setup, const std::string& scratchDir, ProcessOps& ops,
                  std::string& error);

// PHREEQC's arguments for a run in the folder of input: input, report and database.
std::vector<std::string> phreeqcArgs(const PhreeqcSetup& setup, const std::string& input,
                                     const std::string& report);

// The last bytes of what PHREEQC printed: the solution it works on, and whether it asks for a
// file name (which it does when it cannot open its input, output or database, and then again and
// again, as its standard input is empty).
struct ScreenTail {
    std::int64_t solution = 0;
    bool asksForFile = false;
};
ScreenTail readScreenTail(const std::string& path);

} // namespace phpegen::runner
