// A stand-in for PHREEQC in the runner's tests: called as PHREEQC is (INPUT OUTPUT [DATABASE]), it
// reads the SOLUTION, pH and pe lines and the SELECTED_OUTPUT -file of its input, prints PHREEQC's
// progress lines and writes a selected output file with one row per solution. Environment
// variables make it misbehave as PHREEQC can:
//   FAKE_PHREEQC_FAIL=21,46   stop on these solutions as PHREEQC stops on one that does not
//                             converge: its row written, ERROR lines, exit status 1
//   FAKE_PHREEQC_CRASH=N      abort on solution N (SIGABRT)
//   FAKE_PHREEQC_HANG=N       hang on solution N
//   FAKE_PHREEQC_ERROR=1      fail at once with an input error (exit status 2)
//   FAKE_PHREEQC_PROMPT=1     ask for the database's name again and again, as PHREEQC does when
//                             it cannot open it and its standard input is empty
//   FAKE_PHREEQC_DELAY_MS=N   take this long for each solution
//   FAKE_PHREEQC_SPECIES=1    write two species' molalities too, m_Fe+2 and m_Fe+3, Fe+3
//                             predominating where pH + pe > 10
//   FAKE_PHREEQC_LOG=FILE     append "start PID FOLDER" and "end PID" lines to FILE
//   FAKE_PHREEQC_PROBE=FILE   write what it was started with (folder, arguments, standard input,
//                             signal dispositions) to FILE and end with FAKE_PHREEQC_EXIT
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#define getcwd _getcwd
#define getpid _getpid
#define read _read
#else
#include <unistd.h>
#endif

namespace {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

std::set<long> numbers(const char* text) {
    std::set<long> out;
    if (!text)
        return out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        out.insert(std::atol(item.c_str()));
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void logLine(const std::string& line) {
    if (const char* path = env("FAKE_PHREEQC_LOG")) {
        std::FILE* f = std::fopen(path, "a");
        if (f) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

#ifndef _WIN32
std::string disposition(int sig) {
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    if (sa.sa_handler == SIG_DFL)
        return "default";
    if (sa.sa_handler == SIG_IGN)
        return "ignored";
    return "handled";
}
#endif

struct Solution {
    long number;
    std::string pH, pe;
};

} // namespace

int main(int argc, char** argv) {
    if (const char* probe = env("FAKE_PHREEQC_PROBE")) {
        std::ofstream out(probe, std::ios::binary);
        char cwd[4096] = {};
        out << "cwd " << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
        for (int i = 1; i < argc; ++i)
            out << "arg " << argv[i] << "\n";
        char c;
        out << "stdin " << (read(0, &c, 1) == 0 ? "empty" : "not empty") << "\n";
#ifndef _WIN32
        out << "SIGPIPE " << disposition(SIGPIPE) << "\n";
        out << "SIGINT " << disposition(SIGINT) << "\n";
        out << "pgrp " << (getpgrp() == getpid() ? "own" : "shared") << "\n";
#endif
        std::printf("to standard output\n");
        std::fflush(stdout);
        std::fprintf(stderr, "to standard error\n");
        const char* code = env("FAKE_PHREEQC_EXIT");
        return code ? std::atoi(code) : 0;
    }
    logLine("start " + std::to_string(getpid()) + " " + (argc > 1 ? argv[1] : ""));
    if (env("FAKE_PHREEQC_PROMPT")) {
        for (;;) {
            std::fprintf(stderr, "\nERROR: Cannot open file, phreeqc.dat.\nName of database "
                                 "file?\nDefault: phreeqc.dat\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_phreeqc INPUT OUTPUT [DATABASE]\n");
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        std::fprintf(stderr, "ERROR: Cannot open file, %s.\n", argv[1]);
        return 2;
    }
    std::ofstream report(argv[2]);
    report << "Input file: " << argv[1] << "\n";
    if (env("FAKE_PHREEQC_ERROR")) {
        std::fprintf(stderr, "ERROR: Unknown input in SOLUTION keyword.\nStopping.\n");
        report << "ERROR: Unknown input in SOLUTION keyword.\n";
        return 2;
    }

    std::vector<Solution> solutions;
    std::string selected = "selected_output_1.sel";
    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::stringstream ss(line);
        std::string word, value;
        ss >> word >> value;
        const std::string key = lower(word);
        if (key == "solution")
            solutions.push_back({std::atol(value.c_str()), "", ""});
        else if (key == "ph" && !solutions.empty())
            solutions.back().pH = value;
        else if (key == "pe" && !solutions.empty())
            solutions.back().pe = value;
        else if (key == "-file")
            selected = value;
    }

    const auto fail = numbers(env("FAKE_PHREEQC_FAIL"));
    const auto crash = numbers(env("FAKE_PHREEQC_CRASH"));
    const auto hang = numbers(env("FAKE_PHREEQC_HANG"));
    const int delay = env("FAKE_PHREEQC_DELAY_MS") ? std::atoi(env("FAKE_PHREEQC_DELAY_MS")) : 0;
    std::FILE* sel = std::fopen(selected.c_str(), "w");
    if (!sel) {
        std::fprintf(stderr, "ERROR: Cannot open %s.\n", selected.c_str());
        return 2;
    }
    const bool species = env("FAKE_PHREEQC_SPECIES") != nullptr;
    std::fprintf(sel, "%12s\t%12s\t%12s\t%s\n", "soln", "pH", "pe",
                 species ? "      m_Fe+2\t      m_Fe+3\t" : "");
    for (const Solution& s : solutions) {
        std::fprintf(stderr, "\rSimulation 1. Initial solution %ld.              ", s.number);
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (crash.count(s.number))
            std::abort();
        if (hang.count(s.number))
            for (;;)
#ifdef _WIN32
                ::Sleep(INFINITE);
#else
                pause();
#endif
        std::fprintf(sel, "%12ld\t%12s\t%12s\t", s.number, s.pH.c_str(), s.pe.c_str());
        if (species) {
            const double sum = std::atof(s.pH.c_str()) + std::atof(s.pe.c_str());
            std::fprintf(sel, "%12.4e\t%12.4e\t", 1e-6, 1e-6 * std::pow(10.0, (sum - 10) / 10));
        }
        std::fprintf(sel, "\n");
        if (fail.count(s.number)) {
            std::fclose(sel);
            const std::string text = "ERROR:                   Cl Charge balance has not "
                                     "converged. \tResidual: 1.0e-03\n\nERROR: Model failed to "
                                     "converge for initial solution  " +
                                     std::to_string(s.number) + ".\nStopping.\n";
            std::fprintf(stderr, "\n%s", text.c_str());
            report << text;
            logLine("end " + std::to_string(getpid()));
            return 1;
        }
    }
    std::fclose(sel);
    std::fprintf(stderr, "\n\nEnd of Run after 0.1 Seconds.\n");
    logLine("end " + std::to_string(getpid()));
    return 0;
}
