// The Windows side of the runner's seams: a started program's arguments as its C runtime reads
// them back, its folder, input and screen file, how it ended, that it ends with the process that
// started it; programs found in PATH with PATHEXT; the run folder's lock.
#include "child_process.h"
#include "folder_lock.h"

#include "runner_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <windows.h>

using namespace phpegen;
using namespace phpegen::runner;
using namespace phpegen::test;
namespace fs = std::filesystem;

// The probe file named by FAKE_PHREEQC_PROBE is expected to list the program's folder, each
// argument as it was read back and whether its input was empty, so comparing it with args checks
// that every argument makes the round trip through the Windows command line unchanged.
TEST(WindowsProcess, ArgumentsArriveAsGivenWithTheFolderEmptyInputAndTheScreenInAFile) {
    TempDir dir;
    // The blank in the folder's name means the working folder must also reach the program whole,
    // not split at the blank.
    fs::create_directories(dir.path() / "work dir");
    const std::string probe = dir.file("probe.txt");
    ScopedEnv p("FAKE_PHREEQC_PROBE", probe);
    ScopedEnv code("FAKE_PHREEQC_EXIT", "3");
    // Blanks, quotes and backslashes in every place the C runtime's reading treats apart.
    const std::vector<std::string> args = {"in put.pqi",  "",
                                           "say \"hi\"",  "C:\\dir with blank\\",
                                           "a\\\\b\\\"c", "trailing\\\\",
                                           "tab\there",   "%PATH% & | < > ^",
                                           "\"",          "plain\\path\\x.dat"};
    std::string error;
    // start takes the program, its arguments, its working folder and its screen file; on failure
    // it gives an empty result and fills error.
    auto process = systemProcessOps().start(
        {kFake, args, dir.file("work dir"), dir.file("screen.txt")}, error);
    ASSERT_TRUE(process) << error;
    const ExitInfo exit = process->wait();
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.code, 3);
    EXPECT_EQ(exit.text(), "exit status 3");
    // make_preferred turns the forward slashes of dir.file into backslashes, the form in which the
    // program is expected to report its folder.
    std::string expected = "cwd " + fs::path(dir.file("work dir")).make_preferred().string() + "\n";
    for (const std::string& a : args)
        expected += "arg " + a + "\n";
    // The arguments come before this line, in their given order, so an argument dropped or split
    // shifts every later line and the whole comparison fails.
    expected += "stdin empty\n";
    EXPECT_EQ(readFile(probe), expected);
    // In text mode, as a C program on Windows writes it.
    EXPECT_EQ(readFile(dir.file("screen.txt")), "to standard output\r\nto standard error\r\n");
}

TEST(WindowsProcess, TellsExitCodesCrashesKillsAndWhatCannotStart) {
    TempDir dir;
    dir.write("in.pqi", "SOLUTION 1\npH 7\npe 4\n");
    std::string error;
    // Each call sets both variables only for the start, so the next call runs with its own exit
    // code.
    const auto run = [&](const char* exitCode) {
        ScopedEnv p("FAKE_PHREEQC_PROBE", dir.file("probe.txt"));
        ScopedEnv code("FAKE_PHREEQC_EXIT", exitCode);
        auto process = systemProcessOps().start(
            {kFake, {}, dir.path().string(), dir.file("screen.txt")}, error);
        // A failed start gives ExitInfo{true, 0}, which counts as signalled, so the checks below
        // fail instead of reading a process that does not exist.
        return process ? process->wait() : ExitInfo{true, 0};
    };
    EXPECT_TRUE(run("0").ok());
    const ExitInfo big = run("259"); // beyond a byte, which POSIX would cut
    EXPECT_FALSE(big.signalled);
    EXPECT_EQ(big.code, 259);
    const ExitInfo crash = run("-1073741819"); // 0xC0000005, as the system ends a crashed program
    // The exit code arrives as a negative int here, and still counts as signalled rather than as a
    // plain exit code.
    EXPECT_TRUE(crash.signalled);
    EXPECT_FALSE(crash.ok());
    EXPECT_EQ(crash.text(), "exception 0xC0000005 (access violation)");
    {
        ScopedEnv hang("FAKE_PHREEQC_HANG", "1");
        auto process = systemProcessOps().start(
            {kFake, {"in.pqi", "out.txt"}, dir.path().string(), dir.file("screen.txt")}, error);
        ASSERT_TRUE(process) << error;
        ExitInfo exit;
        // The pause gives the hanging program time to start, so finished returning false shows
        // that it is still running rather than that it has not yet begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(process->finished(exit));
        // After kill, wait must still return, and it must report the end as signalled with the
        // text "killed".
        process->kill();
        exit = process->wait();
        EXPECT_TRUE(exit.signalled);
        EXPECT_EQ(exit.text(), "killed");
    }
    // Both a missing program and a missing folder are refused by start itself, each with its own
    // message quoting the path.
    EXPECT_FALSE(systemProcessOps().start(
        {dir.file("no-such-program.exe"), {}, dir.path().string(), dir.file("s.txt")}, error));
    EXPECT_EQ(error, "cannot start \"" + dir.file("no-such-program.exe") +
                         "\": No such file or directory");
    EXPECT_FALSE(
        systemProcessOps().start({kFake, {}, dir.file("nowhere"), dir.file("s.txt")}, error));
    EXPECT_EQ(error,
              "cannot enter the folder \"" + dir.file("nowhere") + "\": No such file or directory");
}

// Started by the next test as a process of its own: starts a stand-in that hangs, writes its
// log, and waits to be killed.
TEST(WindowsProcess, StarterForTheNextTest) {
    // The variable holds the folder made by the next test; without it this test skips, so an
    // ordinary run of the suite passes it.
    const char* folder = std::getenv("PHPEGEN_TEST_STARTER");
    if (!folder || !*folder)
        GTEST_SKIP() << "run by WindowsProcess.EndsWithTheProcessThatStartedIt";
    std::string error;
    auto process = systemProcessOps().start(
        {kFake, {"in.pqi", "out.txt"}, folder, std::string(folder) + "\\screen.txt"}, error);
    ASSERT_TRUE(process) << error;
    // The long sleep keeps this process, and so the program it started, running until the next
    // test terminates it.
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(WindowsProcess, EndsWithTheProcessThatStartedIt) {
    TempDir dir;
    dir.write("in.pqi", "SOLUTION 1\npH 7\npe 4\n");
    const std::string log = dir.file("log.txt");
    ScopedEnv logEnv("FAKE_PHREEQC_LOG", log);
    ScopedEnv hang("FAKE_PHREEQC_HANG", "1");
    ScopedEnv starter("PHPEGEN_TEST_STARTER", dir.path().string());
    // With nullptr, GetModuleFileNameW gives this test executable's own path, so the starter is
    // this same binary run with a filter.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsProcess.StarterForTheNextTest";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &info));
    ::CloseHandle(info.hThread);
    // Wait for the stand-in to start, then end its starter as a user would end phpegen.
    DWORD child = 0;
    // Up to 1000 polls of 10 ms, about ten seconds; the log is expected to begin with "start " and
    // the id, and atol reads the digits after those six characters.
    for (int i = 0; i < 1000 && child == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto text = readFile(log);
        if (text.rfind("start ", 0) == 0)
            child = static_cast<DWORD>(std::atol(text.c_str() + 6));
    }
    const HANDLE stand = child ? ::OpenProcess(SYNCHRONIZE, FALSE, child) : nullptr;
    ::TerminateProcess(info.hProcess, 1);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hProcess);
    ASSERT_NE(stand, nullptr) << "the stand-in did not start";
    EXPECT_EQ(::WaitForSingleObject(stand, 10000), WAIT_OBJECT_0)
        << "the stand-in outlived the process that started it";
    ::CloseHandle(stand);
}

// PATH holds a missing folder, an empty entry and two quoted folders; "other" holds a folder named
// phreeqc.exe, which must be passed over so the search goes on to "tool dir".
TEST(WindowsProcess, FindsProgramsInPathWithItsEndings) {
    TempDir dir;
    fs::create_directories(dir.path() / "tool dir");
    fs::create_directories(dir.path() / "other");
    fs::create_directories(dir.path() / "other" / "phreeqc.exe"); // a folder, not a program
    dir.write("tool dir/phreeqc.exe", "");
    dir.write("tool dir/helper.cmd", "");
    dir.write("tool dir/data.txt", "");
    const std::string tools = (dir.path() / "tool dir").string();
    ScopedEnv path("PATH",
                   dir.file("missing") + ";;\"" + dir.file("other") + "\";\"" + tools + "\"");
    ScopedEnv ext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    const std::string exe = (fs::path(tools) / "phreeqc.exe").string();
    // An empty found means the search must fail: "data" has no file, because .txt is not among the
    // PATHEXT endings, while "data.txt" is found as named.
    const struct {
        std::string name, found;
    } cases[] = {
        {"phreeqc", exe},
        {"phreeqc.exe", exe},
        {"helper", (fs::path(tools) / "helper.cmd").string()},
        {"data.txt", (fs::path(tools) / "data.txt").string()},
        {tools + "\\phreeqc", exe}, // a path without its ending
        {tools + "/phreeqc.exe", exe},
        {"data", ""},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(findProgram(c.name, error), c.found) << c.name;
        if (c.found.empty()) {
            EXPECT_EQ(error, "not found in PATH") << c.name;
        }
    }
    std::string error;
    // A path naming a folder is refused as "not a file", not searched for in PATH.
    EXPECT_EQ(findProgram(dir.file("other"), error), "");
    EXPECT_EQ(error, "not a file");
}

TEST(WindowsFolderLock, OneHolderAtATimeTellsTheOtherWhoHoldsIt) {
    TempDir dir;
    const std::string path = dir.file(kLockName);
    std::string error;
    auto first = FolderLock::take(path, error);
    ASSERT_TRUE(first) << error;
    // The lock is the handle's: a second take, even in this process, is refused.
    EXPECT_FALSE(FolderLock::take(path, error));
    // The refusal names the holder's process id, which here is this process's own.
    EXPECT_EQ(error, "Another phpegen (process " + std::to_string(::GetCurrentProcessId()) +
                         ") is working in the run folder: \"" + path +
                         "\" is locked. Two runs on one run folder would spoil each other's "
                         "results; wait until it has ended, or choose another output name.");
    // Resetting the first holder releases the lock, so a new take succeeds.
    first.reset();
    auto again = FolderLock::take(path, error);
    EXPECT_TRUE(again) << error;
    again.reset();

    // A folder at the lock's path is refused with its own message and is not taken as a lock.
    fs::create_directories(dir.path() / "folder.lock");
    EXPECT_FALSE(FolderLock::take(dir.file("folder.lock"), error));
    EXPECT_EQ(error, "Cannot lock the run folder: \"" + dir.file("folder.lock") +
                         "\" is not a regular file. Remove it; phpegen makes it anew.");
}
