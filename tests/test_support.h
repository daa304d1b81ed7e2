// Helpers shared by the engine tests: a temporary folder, files in it, and a message sink that
// records what it was asked to show.
#pragma once

#include "run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace phpegen::test {

// In CI (CI=true) every test must run: one that cannot have what it needs fails there.
inline bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Ends a test that cannot have what it needs (PHREEQC, its database, its results): skipped on a
// developer's machine, failed in CI. The reason is streamed after it:
//   PHPEGEN_CANNOT_TEST << "no PHREEQC database at " << path;
#define PHPEGEN_CANNOT_TEST                                                                        \
    return GTEST_MESSAGE_(::phpegen::test::inCi() ? "in CI every test must run: " : "",            \
                          ::phpegen::test::inCi() ? ::testing::TestPartResult::kFatalFailure       \
                                                  : ::testing::TestPartResult::kSkip)

// Real PHREEQC as phpegen finds it: PHREEQC, else phreeqc on PATH, else the one scripts/phreeqc.sh
// built in this checkout. Empty when there is none.
inline std::string realPhreeqc() {
    if (const char* p = std::getenv("PHREEQC"); p && *p)
        return p;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && std::filesystem::exists(dir + "/phreeqc"))
                return dir + "/phreeqc";
    }
#ifdef PHPEGEN_CHECKOUT_PHREEQC
    if (std::filesystem::exists(PHPEGEN_CHECKOUT_PHREEQC))
        return PHPEGEN_CHECKOUT_PHREEQC;
#endif
    return {};
}

// Its database: PHREEQC_DATABASE, else shared (the one of the shared folder) where it is there,
// else the phreeqc.dat beside the program.
inline std::string realDatabase(const std::string& program, const std::string& shared) {
    if (const char* env = std::getenv("PHREEQC_DATABASE"); env && *env)
        return env;
    if (std::filesystem::exists(shared) || program.empty())
        return shared;
    return (std::filesystem::path(program).parent_path() / "database" / "phreeqc.dat").string();
}

// Eight records: a title, the SOLUTION line, pH, pe, one element, SELECTED_OUTPUT, one option of
// it, END.
inline const std::string kEightRecords = "Fe test\n"
                                         "SOLUTION 1\n"
                                         "pH 7\n"
                                         "pe 4\n"
                                         "Fe 1\n"
                                         "SELECTED_OUTPUT\n"
                                         "-file out.sel\n"
                                         "END\n";

struct Box {
    std::string text;
    std::string title;
    bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "[" << b.title << "] " << b.text;
}

class RecordingSink final : public MessageSink {
  public:
    Button answer = Button::Ok;
    std::vector<Box> boxes;
    Button showMessage(const std::string& text, const std::string& title) override {
        boxes.push_back({text, title});
        return answer;
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const Box& b : boxes)
            if (b.title == kErrorTitle)
                out.push_back(b.text);
        return out;
    }
};

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("phpegen-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return file(name);
    }
    // Names of everything in the folder, to see that no temporary file stayed behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace phpegen::test
