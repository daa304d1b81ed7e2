// The PHREEQC to run: the program and the database, found from what a person gave and checked
// with a run of one END, and how a run of it is started and watched.
#pragma once

#include "child_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

// Where the program or the database to use comes from: where a person sets it (the command
// line's option, the window's setting), the environment, PATH, the PHREEQC scripts/phreeqc.sh
// built in phpegen's checkout, the database beside the PHREEQC in use, or nowhere (the default).
enum class NamedBy { Setting, Environment, Path, Checkout, BesidePhreeqc, Default };
struct NamedFile {
    std::string name; // the program's path or name; the database's path (empty: PHREEQC's own)
    NamedBy by = NamedBy::Default;
};

struct PhreeqcSetup {
    std::string program;  // absolute path
    std::string database; // absolute path; empty: PHREEQC's own
    // Where each came from.
    NamedBy programBy = NamedBy::Default;
    NamedBy databaseBy = NamedBy::Default;
    // Checksums (as cksum gives them) of both, recorded with every finished part; "none" for
    // PHREEQC's own database.
    std::string programSum;
    std::string databaseSum = "none";
    // Where a person sets the program and the database, for the messages: the command line's
    // options, or the window's settings.
    std::string programSetting = "--phreeqc";
    std::string databaseSetting = "--database";
};

// The PHREEQC scripts/phreeqc.sh builds: FOLDER/.local/phreeqc/phreeqc in the folder from or the
// nearest folder above it that has one (phpegen built in build/app of a checkout finds the
// checkout's). Empty when there is none.
std::string checkoutPhreeqc(const std::string& from);
// The database of a PHREEQC program: database/phreeqc.dat beside it (as scripts/phreeqc.sh lays
// it out), in the folder above (as PHREEQC's release has src/phreeqc) or in share/doc/phreeqc
// there (where the release's make install puts it beside bin/phreeqc). Empty when none is there.
std::string databaseBeside(const std::string& program);

// The program: given, else the one the PHREEQC environment variable names, else phreeqc from
// PATH, else the checkout's (looked for from checkoutFrom, the folder of phpegen's own program
// unless told), else phreeqc (which is then not found).
NamedFile chooseProgram(const std::string& given,
                        const std::string& checkoutFrom = ownProgramFolder());
// The database: given, else the one PHREEQC_DATABASE names, else the phreeqc.dat beside program
// (the path of the PHREEQC in use; empty: none), else none.
NamedFile chooseDatabase(const std::string& given, const std::string& program = {});
// Where a program or database came from, in words for a message: "PATH", "the PHREEQC
// environment variable". setting names where a person sets it ("--phreeqc").
std::string namedByText(NamedBy by, bool database, const std::string& setting);

// The PHREEQC to run: the program and the database as chooseProgram and chooseDatabase choose
// them. Nothing when either is missing or unusable; error then says which and what to change.
// programSetting and databaseSetting name where they are given, for the messages.
std::optional<PhreeqcSetup> findPhreeqc(const std::string& program, const std::string& database,
                                        std::string& error,
                                        const std::string& programSetting = "--phreeqc",
                                        const std::string& databaseSetting = "--database",
                                        const std::string& checkoutFrom = ownProgramFolder());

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
