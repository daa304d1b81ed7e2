// The process seam on POSIX systems: the folder, input, signals and screen file of a started
// program, how it ended, and that it ends with the process that started it; and PHREEQC and its
// database found and checked as phpegen finds them.
#include "child_process.h"
#include "phreeqc_setup.h"
#include "results_database.h"
#include "results_run.h"
#include "run_folder.h"
#include "small_file.h"

#include "runner_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace phpegen;
using namespace phpegen::runner;
using namespace phpegen::test;
namespace fs = std::filesystem;

TEST(Process, RunsInItsFolderWithEmptyInputDefaultSignalsAndItsScreenInAFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "work dir");
    const std::string probe = dir.file("probe.txt");
    ScopedEnv p("FAKE_PHREEQC_PROBE", probe);
    ScopedEnv code("FAKE_PHREEQC_EXIT", "3");
    // The batch program ignores SIGPIPE; PHREEQC must not inherit that.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::string error;
    auto process = systemProcessOps().start(
        {kFake, {"in put.pqi", "$HOME;`x`"}, dir.file("work dir"), dir.file("screen.txt")}, error);
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(process) << error;
    const ExitInfo exit = process->wait();
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.code, 3);
    EXPECT_EQ(exit.text(), "exit status 3");
    EXPECT_EQ(readFile(probe), "cwd " + dir.file("work dir") +
                                   "\narg in put.pqi\narg $HOME;`x`\nstdin empty\n"
                                   "SIGPIPE default\nSIGINT default\npgrp own\n");
    EXPECT_EQ(readFile(dir.file("screen.txt")), "to standard output\nto standard error\n");
}

TEST(Process, TellsCrashesKillsAndWhatCannotStart) {
    TempDir dir;
    dir.write("in.pqi", "SOLUTION 1\npH 7\npe 4\nSOLUTION 2\npH 8\npe 4\n");
    std::string error;
    {
        ScopedEnv crash("FAKE_PHREEQC_CRASH", "2");
        auto process = systemProcessOps().start(
            {kFake, {"in.pqi", "out.txt"}, dir.path().string(), dir.file("screen.txt")}, error);
        ASSERT_TRUE(process) << error;
        const ExitInfo exit = process->wait();
        EXPECT_TRUE(exit.signalled);
        EXPECT_EQ(exit.code, SIGABRT);
        EXPECT_EQ(exit.text().rfind("signal 6", 0), 0u) << exit.text();
    }
    {
        ScopedEnv hang("FAKE_PHREEQC_HANG", "1");
        auto process = systemProcessOps().start(
            {kFake, {"in.pqi", "out.txt"}, dir.path().string(), dir.file("screen.txt")}, error);
        ASSERT_TRUE(process) << error;
        ExitInfo exit;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(process->finished(exit));
        process->kill();
        exit = process->wait();
        EXPECT_TRUE(exit.signalled);
        EXPECT_EQ(exit.code, SIGKILL);
    }
    EXPECT_FALSE(systemProcessOps().start(
        {dir.file("no-such-program"), {}, dir.path().string(), dir.file("s.txt")}, error));
    EXPECT_EQ(error,
              "cannot start \"" + dir.file("no-such-program") + "\": No such file or directory");
    EXPECT_FALSE(
        systemProcessOps().start({kFake, {}, dir.file("nowhere"), dir.file("s.txt")}, error));
    EXPECT_EQ(error,
              "cannot enter the folder \"" + dir.file("nowhere") + "\": No such file or directory");
}

#if defined(__linux__)
TEST(Process, EndsWithTheProcessThatStartedIt) {
    TempDir dir;
    dir.write("in.pqi", "SOLUTION 1\npH 7\npe 4\n");
    const std::string log = dir.file("log.txt");
    ScopedEnv logEnv("FAKE_PHREEQC_LOG", log);
    ScopedEnv hang("FAKE_PHREEQC_HANG", "1");
    const pid_t starter = ::fork();
    if (starter == 0) {
        std::string error;
        auto process = systemProcessOps().start(
            {kFake, {"in.pqi", "out.txt"}, dir.path().string(), dir.file("screen.txt")}, error);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        ::_exit(0);
    }
    // Wait for the stand-in to start, then kill its starter as a user would kill phpegen.
    pid_t child = 0;
    for (int i = 0; i < 500 && child == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto text = readFile(log);
        if (text.rfind("start ", 0) == 0)
            child = std::atoi(text.c_str() + 6);
    }
    ASSERT_GT(child, 0);
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    for (int i = 0; i < 500 && alive(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(child));
}
#endif

TEST(FindPhreeqc, MissingOrUnusableProgramsAndDatabasesAreNamed) {
    TempDir dir;
    dir.write("plain.txt", "not a program");
    ScopedEnv noProgram("PHREEQC", "");
    ScopedEnv noDatabase("PHREEQC_DATABASE", "");
    ScopedEnv path("PATH", dir.path().string());
    std::string error;
    EXPECT_FALSE(findPhreeqc("", "", error, "--phreeqc", "--database", dir.path().string()));
    EXPECT_EQ(error, "Cannot run PHREEQC \"phreeqc\" (from the default): not found in PATH, nor "
                     "in .local/phreeqc, where scripts/phreeqc.sh builds it. Give the PHREEQC "
                     "program with --phreeqc or in the PHREEQC environment variable.");
    EXPECT_FALSE(findPhreeqc(dir.file("plain.txt"), "", error));
    EXPECT_NE(error.find("not executable"), std::string::npos) << error;
    EXPECT_FALSE(findPhreeqc(dir.path().string() + "/", "", error));
    EXPECT_NE(error.find("not a file"), std::string::npos) << error;
    EXPECT_FALSE(findPhreeqc(kFake, dir.file("none.dat"), error));
    EXPECT_EQ(error, "Cannot read the PHREEQC database \"" + dir.file("none.dat") +
                         "\" (from --database): no such file. Give a database file such as "
                         "phreeqc.dat with --database.");
    {
        ScopedEnv fromEnv("PHREEQC", kFake);
        ScopedEnv dbEnv("PHREEQC_DATABASE", dir.file("plain.txt"));
        const auto setup = findPhreeqc("", "", error);
        ASSERT_TRUE(setup) << error;
        EXPECT_EQ(setup->program, kFake);
        EXPECT_EQ(setup->database, dir.file("plain.txt"));
        EXPECT_EQ(setup->databaseSum, *Checksum::ofFile(dir.file("plain.txt")));
    }
    // The quick check: a program that asks for its database, or fails, is no usable PHREEQC.
    const auto setup = findPhreeqc(kFake, "", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_TRUE(checkPhreeqc(*setup, dir.path().string(), systemProcessOps(), error)) << error;
    {
        ScopedEnv prompt("FAKE_PHREEQC_PROMPT", "1");
        EXPECT_FALSE(checkPhreeqc(*setup, dir.path().string(), systemProcessOps(), error));
        EXPECT_NE(error.find("could not open its database: none was given"), std::string::npos)
            << error;
    }
    {
        ScopedEnv failing("FAKE_PHREEQC_ERROR", "1");
        EXPECT_FALSE(checkPhreeqc(*setup, dir.path().string(), systemProcessOps(), error));
        EXPECT_NE(error.find("failed a run of one END (exit status 2: ERROR: Unknown input"),
                  std::string::npos)
            << error;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"plain.txt"})); // no check folder left
}

namespace phpegen::runner {
namespace {

// Neither given nor in the environment: phreeqc from PATH, else the one scripts/phreeqc.sh built
// in the checkout phpegen's program lies in (found from any folder below it); the database is
// then the phreeqc.dat beside that PHREEQC (its layout) or in the folder above (the release's
// src/phreeqc), unless PHREEQC_DATABASE names one.
TEST(FindPhreeqc, PathThenTheCheckoutsBuildWithItsOwnDatabase) {
    TempDir dir;
    const fs::path local = dir.path() / "checkout" / ".local" / "phreeqc";
    const fs::path from = dir.path() / "checkout" / "build" / "app";
    for (const fs::path& folder :
         {local / "database", from, dir.path() / "bin", dir.path() / "empty",
          dir.path() / "release" / "src", dir.path() / "release" / "database"})
        fs::create_directories(folder);
    for (const fs::path& program : {local / "phreeqc", dir.path() / "bin" / "phreeqc",
                                    dir.path() / "release" / "src" / "phreeqc"})
        fs::copy_file(kFake, program);
    const std::string localDb = dir.write("checkout/.local/phreeqc/database/phreeqc.dat", "A\n");
    const std::string releaseDb = dir.write("release/database/phreeqc.dat", "B\n");
    ScopedEnv noProgram("PHREEQC", "");
    ScopedEnv noDatabase("PHREEQC_DATABASE", "");

    {
        ScopedEnv path("PATH", (dir.path() / "bin").string());
        const NamedFile chosen = chooseProgram("", from.string());
        EXPECT_EQ(chosen.name, (dir.path() / "bin" / "phreeqc").string());
        EXPECT_EQ(chosen.by, NamedBy::Path);
    }
    ScopedEnv path("PATH", (dir.path() / "empty").string());
    EXPECT_EQ(chooseProgram("", from.string()).by, NamedBy::Checkout);
    EXPECT_EQ(chooseProgram("", dir.path().string()).by, NamedBy::Default);
    EXPECT_EQ(checkoutPhreeqc(local.parent_path().parent_path().string()),
              (local / "phreeqc").string());

    std::string error;
    auto setup = findPhreeqc("", "", error, "--phreeqc", "--database", from.string());
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->program, (local / "phreeqc").string());
    EXPECT_EQ(setup->programBy, NamedBy::Checkout);
    EXPECT_EQ(setup->database, localDb);
    EXPECT_EQ(setup->databaseBy, NamedBy::BesidePhreeqc);
    EXPECT_EQ(setup->databaseSum, *Checksum::ofFile(localDb));

    // The release's layout; the environment's database before the one beside PHREEQC.
    const std::string release = (dir.path() / "release" / "src" / "phreeqc").string();
    EXPECT_EQ(databaseBeside(release), releaseDb);
    EXPECT_EQ(chooseDatabase("", release).by, NamedBy::BesidePhreeqc);
    EXPECT_EQ(databaseBeside(kFake), "");
    fs::create_directories(dir.path() / "usr" / "share" / "doc" / "phreeqc" / "database");
    const std::string installedDb = dir.write("usr/share/doc/phreeqc/database/phreeqc.dat", "C\n");
    EXPECT_EQ(databaseBeside((dir.path() / "usr" / "bin" / "phreeqc").string()), installedDb);
    {
        ScopedEnv fromEnv("PHREEQC_DATABASE", releaseDb);
        setup = findPhreeqc("", "", error, "--phreeqc", "--database", from.string());
        ASSERT_TRUE(setup) << error;
        EXPECT_EQ(setup->database, releaseDb);
        EXPECT_EQ(setup->databaseBy, NamedBy::Environment);
    }
    // No database beside the program: PHREEQC's own, as before.
    fs::remove(releaseDb);
    setup = findPhreeqc(release, "", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->database, "");
    EXPECT_EQ(setup->databaseSum, "none");
}

// The database of a diagram: the one the run used (its manifest, found from the joined results
// beside the run folder, a -file in a folder too), else the one given, else PHREEQC_DATABASE.
TEST(ResultsDatabase, TheRunsOwnThenTheGivenThenTheEnvironment) {
    test::TempDir dir;
    const std::string db = dir.write("mine.dat", "PHASES\n");
    std::filesystem::create_directories(dir.path() / "grid.run");
    std::filesystem::create_directories(dir.path() / "out");
    const std::string sel = dir.write("grid.sel", "soln\tpH\tpe\n"); // joined, after the output
    const std::string other = dir.write("other.sel", "soln\tpH\tpe\n");
    Manifest m;
    m.output = "grid.pqi";
    m.selectedOutputs = {"out/fe.sel"};
    m.database = "mine.dat"; // relative: from the folder of the run's output
    std::string error;
    ASSERT_TRUE(writeManifest((dir.path() / "grid.run").string(), m, error)) << error;

    // The choice, with what the one look at the results' folder puts into a diagram's request.
    const auto chooseResultsDatabase = [](const std::string& results, const std::string& given,
                                          const std::string& givenName) {
        phpegen::results::DiagramRequest request;
        DatabaseChoice c =
            addResultsRun(results, {.database = given, .databaseName = givenName}, request);
        EXPECT_EQ(request.databasePath, c.path);
        return c;
    };
    ::unsetenv("PHREEQC_DATABASE");
    const ResultsRun run = findResultsRun(sel);
    EXPECT_EQ(std::filesystem::path(run.runFolder).filename(), "grid.run");
    DatabaseChoice c = chooseResultsDatabase(sel, "given.dat", "--database");
    EXPECT_TRUE(std::filesystem::equivalent(c.path, db));
    EXPECT_NE(c.from.find("grid.run"), std::string::npos);

    // Results that no run lists: the given one, then the environment's, then none.
    EXPECT_TRUE(findResultsRun(other).runFolder.empty());
    c = chooseResultsDatabase(other, "given.dat", "--database");
    EXPECT_EQ(c.path, "given.dat");
    EXPECT_EQ(c.from, "--database");
    // Water's lines: the front end's own database for them where the run records none.
    phpegen::results::DiagramRequest request;
    addResultsRun(other, {.database = "given.dat", .bandDatabase = "band.dat"}, request);
    EXPECT_EQ(request.databasePath, "given.dat");
    EXPECT_EQ(request.database, "band.dat");
    ::setenv("PHREEQC_DATABASE", "env.dat", 1);
    EXPECT_EQ(chooseResultsDatabase(other, "", "--database").path, "env.dat");
    ::unsetenv("PHREEQC_DATABASE");
    EXPECT_EQ(chooseResultsDatabase(other, "", "--database").path, "");

    // Recorded with its checksum: a database changed since is used, with a note.
    m.databaseSum = *Checksum::ofFile(db);
    ASSERT_TRUE(writeManifest((dir.path() / "grid.run").string(), m, error)) << error;
    EXPECT_TRUE(chooseResultsDatabase(sel, "", "--database").notes.empty());
    dir.write("mine.dat", "PHASES\nCalcite\n");
    c = chooseResultsDatabase(sel, "given.dat", "--database");
    EXPECT_TRUE(std::filesystem::equivalent(c.path, db));
    ASSERT_EQ(c.notes.size(), 1u);
    EXPECT_NE(c.notes[0].find("mine.dat\" has changed since the run (recorded in "),
              std::string::npos)
        << c.notes[0];

    // A recorded database that is gone: passed over, with a note.
    std::filesystem::remove(db);
    c = chooseResultsDatabase(sel, "given.dat", "--database");
    EXPECT_EQ(c.path, "given.dat");
    ASSERT_EQ(c.notes.size(), 1u);
    EXPECT_NE(c.notes[0].find("mine.dat"), std::string::npos);
}

} // namespace
} // namespace phpegen::runner
