// Starting PHREEQC and the like: a program with its arguments in a working folder, its screen
// output (standard output and standard error) into a file, standard input empty. No shell is
// involved: no name or path can change what is run. The system's side is child_process_posix.cpp; a
// Windows build adds child_process_win.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace phpegen::runner {

struct ProcessSpec {
    std::string program;           // the path of the program, absolute
    std::vector<std::string> args; // its arguments, without the program's own name
    std::string workDir;           // where it runs
    std::string screenFile;        // made anew; gets standard output and standard error
};

struct ExitInfo {
    bool signalled = false; // ended by a signal (code is the signal's number)
    int code = 0;           // else its exit status
    bool ok() const { return !signalled && code == 0; }
    std::string text() const; // "exit status 1", "signal 11 (Segmentation fault)"
};

class Process {
  public:
    virtual ~Process() = default; // one still running is killed and waited for
    // Whether it has ended, without waiting; then exit says how.
    virtual bool finished(ExitInfo& exit) = 0;
    // Waits until it has ended.
    virtual ExitInfo wait() = 0;
    // Ends it at once (it gets no chance to clean up); wait() then says how it ended.
    virtual void kill() = 0;
};

class ProcessOps {
  public:
    virtual ~ProcessOps() = default;
    // Starts the program; on failure gives null and error says why in the system's words.
    virtual std::unique_ptr<Process> start(const ProcessSpec& job, std::string& error) = 0;
};

// The operating system's. A started program ends when the thread that started it ends (on Linux,
// where the system offers it), so that no PHREEQC outlives a killed phpegen; it gets every signal
// at its default, an empty signal mask and a process group of its own, so that Ctrl-C in a
// terminal reaches phpegen, which ends its programs itself.
ProcessOps& systemProcessOps();

// The program a name stands for: a name with a slash is that path (made absolute); a bare name is
// looked for in the folders of PATH, as a shell would. Empty when there is none; error says why.
std::string findProgram(const std::string& name, std::string& error);

// The folder of the program running (phpegen's own); empty when the system does not say.
std::string ownProgramFolder();

} // namespace phpegen::runner
