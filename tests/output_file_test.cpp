// Failures while the output is written: every file system step can fail, and whichever does, the
// run says so in an "Error" box naming the file and the reason, leaves no temporary file behind
// and keeps an existing output as it was.
#include "output_file.h"
#include "run.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/mount.h>
#include <unistd.h>

using namespace phpegen;
using namespace phpegen::test;

namespace {

namespace fs = std::filesystem;

enum class Step { Create, Write, Flush, Close, Rename };

// The system's calls, except that one chosen step fails with a chosen error.
class FailingFileOps final : public FileOps {
  public:
    Step failAt = Step::Create;
    int failOnWrite = 0; // with Step::Write: which write fails, from 1
    int error = EIO;
    int writes = 0;

    explicit FailingFileOps(bool armed = true) : armed_(armed) {}

    std::error_code create(const std::string& path, int& handle) override {
        if (fails(Step::Create))
            return injected();
        return real().create(path, handle);
    }
    std::error_code write(int handle, const char* data, std::size_t size) override {
        ++writes;
        if (fails(Step::Write) && writes == failOnWrite)
            return injected();
        return real().write(handle, data, size);
    }
    std::error_code flush(int handle) override {
        if (fails(Step::Flush))
            return injected();
        return real().flush(handle);
    }
    std::error_code close(int handle) override {
        std::error_code ec = real().close(handle); // the handle is gone either way
        return fails(Step::Close) ? injected() : ec;
    }
    std::error_code rename(const std::string& from, const std::string& to) override {
        if (fails(Step::Rename))
            return injected();
        return real().rename(from, to);
    }
    void remove(const std::string& path) override { real().remove(path); }

  private:
    bool fails(Step step) const { return armed_ && failAt == step; }
    std::error_code injected() const { return {error, std::generic_category()}; }
    static FileOps& real() { return systemFileOps(); }
    bool armed_;
};

const std::string kOldOutput = "an earlier run's output\r\nkept byte for byte\r\n";

// A grid whose output is several megabytes, so that it leaves the buffer in several writes.
RunParameters largeRun(const TempDir& dir) {
    RunParameters p;
    p.pH_min = "0";
    p.pH_max = "14";
    p.pH_delta = "0.01";
    p.pe_min = "-20";
    p.pe_max = "20";
    p.pe_delta = "1";
    p.strIN =
        dir.write("template.pqi", readFile(std::string(PHPEGEN_EXAMPLES_DIR) + "/fe-template.pqi"));
    p.strOut = dir.file("out.pqi");
    return p;
}

// One "Error" box that names the output file and the system's reason.
void expectOneErrorNaming(const RecordingSink& sink, const std::string& path,
                          const std::string& reason) {
    ASSERT_EQ(sink.boxes.size(), 1u) << (sink.boxes.empty() ? Box{} : sink.boxes.back());
    EXPECT_EQ(sink.boxes[0].title, "Error");
    EXPECT_NE(sink.boxes[0].text.find(path), std::string::npos) << sink.boxes[0];
    EXPECT_NE(sink.boxes[0].text.find(reason), std::string::npos) << sink.boxes[0];
}

struct FailureCase {
    const char* name;
    Step step;
    int error;
    int write; // which write, for Step::Write: 1 first, 0 middle, -1 last
};

const FailureCase kFailures[] = {
    {"creating the temporary file", Step::Create, EACCES, 0},
    {"the first write", Step::Write, ENOSPC, 1},
    {"a middle write", Step::Write, EIO, 0},
    {"the last write", Step::Write, EDQUOT, -1},
    {"flushing to the disk", Step::Flush, EIO, 0},
    {"closing", Step::Close, ENOSPC, 0},
    {"moving over the output", Step::Rename, EXDEV, 0},
};

} // namespace

TEST(OutputFailure, EveryStepCanFailWithoutLosingAFile) {
    // How many writes a good run makes, to aim at the first, a middle and the last one.
    int writes = 0;
    {
        TempDir dir;
        FailingFileOps counting(false);
        RecordingSink sink;
        TemplateTable table;
        HeadEnd headEnd = 0;
        RunOptions options;
        options.fileOps = &counting;
        const RunParameters p = largeRun(dir);
        ASSERT_EQ(runGeneration(p, table, headEnd, sink, options).status, RunOutcome::Status::Done);
        writes = counting.writes;
        ASSERT_GE(writes, 3) << "the run is too small to fail in a middle write";
    }

    for (const FailureCase& c : kFailures) {
        for (bool existed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existed ? ", output existed" : ", no output yet"));
            TempDir dir;
            const RunParameters p = largeRun(dir);
            if (existed)
                dir.write("out.pqi", kOldOutput);
            FailingFileOps ops;
            ops.failAt = c.step;
            ops.error = c.error;
            ops.failOnWrite = c.write == 1 ? 1 : c.write == 0 ? writes / 2 : writes;
            RecordingSink sink;
            TemplateTable table;
            HeadEnd headEnd = 0;
            RunOptions options;
            options.fileOps = &ops;

            EXPECT_EQ(runGeneration(p, table, headEnd, sink, options).status,
                      RunOutcome::Status::Failed);
            expectOneErrorNaming(sink, p.strOut, std::strerror(c.error));
            if (existed) {
                EXPECT_EQ(readFile(p.strOut), kOldOutput);
                EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.pqi", "template.pqi"}));
            } else {
                EXPECT_EQ(dir.entries(), (std::vector<std::string>{"template.pqi"}));
            }
        }
    }
}

namespace {

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// A small tmpfs mounted for one test, where the machine allows it (root with CAP_SYS_ADMIN).
class SmallTmpfs {
  public:
    SmallTmpfs(const fs::path& where, const char* size) : path_(where) {
        fs::create_directories(path_);
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            reason_ = std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    bool makeReadOnly() {
        return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    fs::path path_;
    bool mounted_ = false;
    std::string reason_;
};

std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(OutputFailure, ReadOnlyFolderIsReportedAndKeepsTheOldOutput) {
    TempDir dir;
    RunParameters p = largeRun(dir);
    const fs::path folder = dir.path() / "read-only";
    p.strOut = (folder / "out.pqi").string();

    std::unique_ptr<SmallTmpfs> media;
    std::string reason;
    if (runningAsRoot()) {
        // Permission bits do not stop root; a file system mounted read-only does.
        media = std::make_unique<SmallTmpfs>(folder, "1m");
        if (!media->mounted())
            GTEST_SKIP() << "running as root, where a read-only folder does not stop writes, and "
                            "a read-only tmpfs cannot be mounted here: "
                         << media->reason();
        std::ofstream(p.strOut, std::ios::binary) << kOldOutput;
        ASSERT_TRUE(media->makeReadOnly()) << std::strerror(errno);
        reason = std::strerror(EROFS);
    } else {
        fs::create_directories(folder);
        std::ofstream(p.strOut, std::ios::binary) << kOldOutput;
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        reason = std::strerror(EACCES);
    }

    RecordingSink sink;
    TemplateTable table;
    HeadEnd headEnd = 0;
    EXPECT_EQ(runGeneration(p, table, headEnd, sink).status, RunOutcome::Status::Failed);
    expectOneErrorNaming(sink, p.strOut, reason);
    EXPECT_EQ(readFile(p.strOut), kOldOutput);
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"out.pqi"}));
    if (!runningAsRoot())
        fs::permissions(folder, fs::perms::owner_all);
}

TEST(OutputFailure, FullFileSystemIsReportedAndKeepsTheOldOutput) {
    TempDir dir;
    RunParameters p = largeRun(dir);
    const fs::path folder = dir.path() / "small";
    SmallTmpfs media(folder, "1m");
    if (!media.mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << media.reason()
                     << "); mounting one needs root";
    p.strOut = (folder / "out.pqi").string();
    std::ofstream(p.strOut, std::ios::binary) << kOldOutput;
    // Nearly full: a filler leaves a few pages, far less than the run's megabytes.
    std::ofstream(folder / "filler", std::ios::binary) << std::string(1024 * 1024 - 32 * 1024, 'x');

    RecordingSink sink;
    TemplateTable table;
    HeadEnd headEnd = 0;
    EXPECT_EQ(runGeneration(p, table, headEnd, sink).status, RunOutcome::Status::Failed);
    expectOneErrorNaming(sink, p.strOut, std::strerror(ENOSPC));
    EXPECT_EQ(readFile(p.strOut), kOldOutput);
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"filler", "out.pqi"}));

    // Once there is room again, the same run goes through.
    fs::remove(folder / "filler");
    p.pe_delta = "20"; // three rows: small enough for the tmpfs
    sink.boxes.clear();
    EXPECT_EQ(runGeneration(p, table, headEnd, sink).status, RunOutcome::Status::Done);
    EXPECT_NE(readFile(p.strOut), kOldOutput);
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"out.pqi"}));
}
