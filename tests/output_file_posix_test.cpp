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
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include <csignal>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace phpegen;
using namespace phpegen::test;

namespace {

namespace fs = std::filesystem;

enum class Step { Create, Write, Flush, Link, Close, Rename };

// The system's calls, except that one chosen step fails with a chosen error.
class FailingFileOps final : public ForwardingFileOps {
  public:
    Step failAt = Step::Create;
    int failOnWrite = 0; // with Step::Write: which write fails, from 1
    int error = EIO;
    int writes = 0;

    explicit FailingFileOps(bool armed = true) : armed_(armed) {}

    std::error_code create(const std::string& path, int& handle) override {
        if (fails(Step::Create))
            return injected();
        return ForwardingFileOps::create(path, handle);
    }
    std::error_code createUnnamed(const std::string& dir, int& handle) override {
        if (fails(Step::Create))
            return injected();
        return ForwardingFileOps::createUnnamed(dir, handle);
    }
    std::error_code link(int handle, const std::string& path) override {
        if (fails(Step::Link))
            return injected();
        return ForwardingFileOps::link(handle, path);
    }
    std::error_code write(int handle, const char* data, std::size_t size) override {
        ++writes;
        if (fails(Step::Write) && writes == failOnWrite)
            return injected();
        return ForwardingFileOps::write(handle, data, size);
    }
    std::error_code flush(int handle) override {
        if (fails(Step::Flush))
            return injected();
        return ForwardingFileOps::flush(handle);
    }
    std::error_code close(int handle) override {
        std::error_code ec = ForwardingFileOps::close(handle); // the handle is gone either way
        return fails(Step::Close) ? injected() : ec;
    }
    std::error_code rename(const std::string& from, const std::string& to) override {
        if (fails(Step::Rename))
            return injected();
        return ForwardingFileOps::rename(from, to);
    }
    // The folder's free space as set, or the system's.
    std::optional<std::uint64_t> space;
    std::error_code freeSpace(const std::string& dir, std::uint64_t& bytes) override {
        if (!space)
            return ForwardingFileOps::freeSpace(dir, bytes);
        bytes = *space;
        return {};
    }

  private:
    bool fails(Step step) const { return armed_ && failAt == step; }
    std::error_code injected() const { return {error, std::generic_category()}; }
    bool armed_;
};

const std::string kOldOutput = "an earlier run's output\r\nkept byte for byte\r\n";

// Whether files without a name can be made in the temporary folder (O_TMPFILE on Linux).
bool unnamedFilesWork() {
    int handle = -1;
    if (systemFileOps().createUnnamed(fs::temp_directory_path().string(), handle))
        return false;
    systemFileOps().close(handle);
    return true;
}

// A grid whose output is several megabytes, so that it leaves the buffer in several writes.
RunParameters largeRun(const TempDir& dir) {
    RunParameters p;
    p.pH_min = "0";
    p.pH_max = "14";
    p.pH_delta = "0.01";
    p.pe_min = "-20";
    p.pe_max = "20";
    p.pe_delta = "1";
    p.templatePath =
        dir.write("template.pqi", readFile(std::string(PHPEGEN_EXAMPLES_DIR) + "/fe-template.pqi"));
    p.outputPath = dir.file("out.pqi");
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
    {"naming the finished file", Step::Link, EDQUOT, 0},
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
        if (c.step == Step::Link && !unnamedFilesWork()) {
            std::cout << "[ NOTE ] skipped \"" << c.name
                      << "\": the temporary folder's file system has no unnamed files\n";
            continue;
        }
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
            expectOneErrorNaming(sink, p.outputPath, std::strerror(c.error));
            if (existed) {
                EXPECT_EQ(readFile(p.outputPath), kOldOutput);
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
    p.outputPath = (folder / "out.pqi").string();

    std::unique_ptr<SmallTmpfs> media;
    std::string reason;
    if (runningAsRoot()) {
        // Permission bits do not stop root; a file system mounted read-only does.
        media = std::make_unique<SmallTmpfs>(folder, "1m");
        if (!media->mounted())
            GTEST_SKIP() << "running as root, where a read-only folder does not stop writes, and "
                            "a read-only tmpfs cannot be mounted here: "
                         << media->reason();
        std::ofstream(p.outputPath, std::ios::binary) << kOldOutput;
        ASSERT_TRUE(media->makeReadOnly()) << std::strerror(errno);
        reason = std::strerror(EROFS);
    } else {
        fs::create_directories(folder);
        std::ofstream(p.outputPath, std::ios::binary) << kOldOutput;
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        reason = std::strerror(EACCES);
    }

    RecordingSink sink;
    TemplateTable table;
    HeadEnd headEnd = 0;
    EXPECT_EQ(runGeneration(p, table, headEnd, sink).status, RunOutcome::Status::Failed);
    expectOneErrorNaming(sink, p.outputPath, reason);
    EXPECT_EQ(readFile(p.outputPath), kOldOutput);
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
    p.outputPath = (folder / "out.pqi").string();
    std::ofstream(p.outputPath, std::ios::binary) << kOldOutput;
    // Nearly full: a filler leaves a few pages, far less than the run's megabytes.
    std::ofstream(folder / "filler", std::ios::binary) << std::string(1024 * 1024 - 32 * 1024, 'x');

    RecordingSink sink;
    TemplateTable table;
    HeadEnd headEnd = 0;
    // The folder's free space, as the system tells it, is too little: refused before writing.
    EXPECT_EQ(runGeneration(p, table, headEnd, sink).status, RunOutcome::Status::Refused);
    expectOneErrorNaming(sink, p.outputPath,
                         "would take 8.73 MB, but its folder \"" + folder.string() +
                             "\" has only ");
    EXPECT_EQ(readFile(p.outputPath), kOldOutput);
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"filler", "out.pqi"}));

    // The system said there was room, but the disk fills while the run writes.
    FailingFileOps roomy(false);
    roomy.space = std::uint64_t{1} << 40;
    RunOptions options;
    options.fileOps = &roomy;
    sink.boxes.clear();
    EXPECT_EQ(runGeneration(p, table, headEnd, sink, options).status, RunOutcome::Status::Failed);
    expectOneErrorNaming(sink, p.outputPath, std::strerror(ENOSPC));
    EXPECT_EQ(readFile(p.outputPath), kOldOutput);
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"filler", "out.pqi"}));

    // Once there is room again, the same run goes through.
    fs::remove(folder / "filler");
    p.pe_delta = "20"; // three rows: small enough for the tmpfs
    sink.boxes.clear();
    EXPECT_EQ(runGeneration(p, table, headEnd, sink).status, RunOutcome::Status::Done);
    EXPECT_NE(readFile(p.outputPath), kOldOutput);
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"out.pqi"}));
}

// Before writing, the run knows its output's size exactly and refuses one that does not fit in
// the folder's free space, naming both; a byte less than the size is enough to refuse.
TEST(OutputFailure, RunThatCannotFitIsRefusedBeforeWriting) {
    TempDir dir;
    RunParameters p = largeRun(dir);
    RecordingSink sink;
    TemplateTable table;
    HeadEnd headEnd = 0;
    FailingFileOps ops(false);
    RunOptions options;
    options.fileOps = &ops;
    options.dryRun = true;
    ops.space = std::uint64_t{1} << 40;
    const std::uint64_t size = runGeneration(p, table, headEnd, sink, options).outputBytes;
    EXPECT_EQ(size, 8'732'433u);

    std::ofstream(p.outputPath, std::ios::binary) << kOldOutput;
    const std::vector<std::string> before = dir.entries();
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "run");
        options.dryRun = dryRun;
        ops.space = size - 1;
        sink.boxes.clear();
        EXPECT_EQ(runGeneration(p, table, headEnd, sink, options).status,
                  RunOutcome::Status::Refused);
        expectOneErrorNaming(sink, p.outputPath,
                             "would take 8,732,433 bytes, but its folder \"" + dir.path().string() +
                                 "\" has only 8,732,432 bytes free. Nothing was written.");
        EXPECT_EQ(readFile(p.outputPath), kOldOutput);
        EXPECT_EQ(dir.entries(), before);
    }
    ops.space = size;
    options.dryRun = false;
    std::uint64_t told = 0;
    options.sized = [&](std::uint64_t bytes) { told = bytes; };
    sink.boxes.clear();
    EXPECT_EQ(runGeneration(p, table, headEnd, sink, options).status, RunOutcome::Status::Done);
    EXPECT_EQ(told, size);
    EXPECT_EQ(fs::file_size(p.outputPath), size);
}

TEST(OutputFile, WritesAWholeFileFromMemoryOrSaysWhyNot) {
    TempDir dir;
    const std::string path = dir.file("image.svg");
    EXPECT_FALSE(writeFileAtomically(path, "first"));
    EXPECT_FALSE(writeFileAtomically(path, std::string(3 << 20, 'x'))); // more than the buffer
    EXPECT_EQ(readFile(path), std::string(3 << 20, 'x'));
    EXPECT_EQ(writeFileAtomically(dir.file("no such folder/image.svg"), "x"),
              std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"image.svg"});
}

namespace {

// Every name under root with what it is, links not followed: all that a run may change.
void listTree(const fs::path& root, const fs::path& dir, std::map<std::string, std::string>& out) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(root).string();
        switch (fs::symlink_status(e.path()).type()) {
        case fs::file_type::regular:
            out[name] = "file";
            break;
        case fs::file_type::directory:
            out[name] = "folder";
            listTree(root, e.path(), out);
            break;
        case fs::file_type::symlink:
            out[name] = "link to " + fs::read_symlink(e.path()).string();
            break;
        default:
            out[name] = "special";
        }
    }
}

std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    listTree(root, root, out);
    return out;
}

// Makes dir/out.pqi, and what it leads to; false, with the reason, where this machine cannot.
using TargetSetup = std::function<bool(const fs::path& dir, std::string& why)>;

bool makeNode(const fs::path& path, mode_t type, std::string& why) {
    if (::mknod(path.c_str(), type | 0666, makedev(1, 3)) == 0)
        return true;
    why = std::string("mknod: ") + std::strerror(errno);
    return false;
}

bool makeSocket(const fs::path& path, std::string& why) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (s < 0 || path.string().size() >= sizeof addr.sun_path) {
        why = "no room for a socket's name";
        return false;
    }
    std::strcpy(addr.sun_path, path.c_str());
    const bool made = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s); // the name stays
    if (!made)
        why = std::string("bind: ") + std::strerror(errno);
    return made;
}

struct TargetCase {
    const char* name;
    TargetSetup setup;
    std::string says;    // part of the refusal; empty when the run goes
    std::string written; // the file the run replaces or creates, from the folder
};

const std::vector<TargetCase>& targetCases() {
    static const std::vector<TargetCase> cases = {
        {"a folder",
         [](const fs::path& d, std::string&) { return fs::create_directory(d / "out.pqi"); },
         "Is a directory, not a regular file", ""},
        {"a named pipe",
         [](const fs::path& d, std::string&) {
             return ::mkfifo((d / "out.pqi").c_str(), 0666) == 0;
         },
         "Is a named pipe (FIFO), not a regular file", ""},
        {"a socket",
         [](const fs::path& d, std::string& why) { return makeSocket(d / "out.pqi", why); },
         "Is a socket, not a regular file", ""},
        {"a character device",
         [](const fs::path& d, std::string& why) { return makeNode(d / "out.pqi", S_IFCHR, why); },
         "Is a character device, not a regular file", ""},
        {"a block device",
         [](const fs::path& d, std::string& why) { return makeNode(d / "out.pqi", S_IFBLK, why); },
         "Is a block device, not a regular file", ""},
        {"a link to a named pipe",
         [](const fs::path& d, std::string&) {
             fs::create_symlink("pipe", d / "out.pqi");
             return ::mkfifo((d / "pipe").c_str(), 0666) == 0;
         },
         "Is a named pipe (FIFO), not a regular file", ""},
        {"a link to a folder",
         [](const fs::path& d, std::string&) {
             fs::create_directory(d / "folder");
             fs::create_symlink("folder", d / "out.pqi");
             return true;
         },
         "Is a directory, not a regular file", ""},
        {"a loop of links",
         [](const fs::path& d, std::string&) {
             fs::create_symlink("loop", d / "out.pqi");
             fs::create_symlink("out.pqi", d / "loop");
             return true;
         },
         std::strerror(ELOOP), ""},
        {"a link to a file",
         [](const fs::path& d, std::string&) {
             std::ofstream(d / "kept.pqi") << kOldOutput;
             fs::create_symlink("kept.pqi", d / "out.pqi");
             return true;
         },
         "", "kept.pqi"},
        {"relative links through other folders, each read from its own",
         [](const fs::path& d, std::string&) {
             fs::create_directories(d / "b");
             fs::create_directories(d / "c");
             std::ofstream(d / "c/end.pqi") << kOldOutput;
             fs::create_symlink("b/middle", d / "out.pqi");
             fs::create_symlink("../c/end.pqi", d / "b/middle");
             return true;
         },
         "", "c/end.pqi"},
        {"an absolute link",
         [](const fs::path& d, std::string&) {
             fs::create_directories(d / "abs");
             std::ofstream(d / "abs/end.pqi") << kOldOutput;
             fs::create_symlink(d / "abs/end.pqi", d / "out.pqi");
             return true;
         },
         "", "abs/end.pqi"},
        {"a dangling link",
         [](const fs::path& d, std::string&) {
             fs::create_directories(d / "new");
             fs::create_symlink("new/made.pqi", d / "out.pqi");
             return true;
         },
         "", "new/made.pqi"},
    };
    return cases;
}

} // namespace

// The output's name is followed through its links to the file it names: that file is replaced or
// created with the links left as they are, and anything that is not a regular file is refused
// before anything is written, also by a dry run.
TEST(OutputFile, LinksAreFollowedAndOnlyRegularFilesReplaced) {
    TempDir templates;
    const std::string templ = templates.write("template.pqi", kEightRecords);
    for (const TargetCase& c : targetCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string why;
        if (!c.setup(dir.path(), why)) {
            std::cout << "[ NOTE ] skipped \"" << c.name << "\": " << why << "\n";
            continue;
        }
        const auto before = tree(dir.path());
        RunParameters p;
        p.templatePath = templ;
        p.outputPath = dir.file("out.pqi");
        for (bool dryRun : {true, false}) {
            RecordingSink sink;
            TemplateTable table;
            HeadEnd headEnd = 0;
            RunOptions options;
            options.dryRun = dryRun;
            const RunOutcome outcome = runGeneration(p, table, headEnd, sink, options);
            if (!c.says.empty()) {
                EXPECT_EQ(outcome.status, RunOutcome::Status::Refused);
                expectOneErrorNaming(sink, p.outputPath, c.says);
            } else {
                EXPECT_EQ(outcome.status, RunOutcome::Status::Done) << sink.boxes[0];
            }
        }
        auto expected = before;
        if (!c.written.empty()) {
            expected[c.written] = "file";
            EXPECT_NE(readFile(dir.file(c.written)).find("SOLUTION  4 \r\n"), std::string::npos);
        }
        EXPECT_EQ(tree(dir.path()), expected);
    }
}

TEST(OutputFile, AReplacedFileKeepsItsOwnerAndPermissionBitsWithoutSetIdBits) {
    struct Case {
        mode_t before;
        mode_t after;
    };
    const Case cases[] = {{0640, 0640}, {0604, 0604}, {0400, 0400}, {06755, 0755}, {01644, 0644}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        TempDir dir;
        const std::string path = dir.write("out.pqi", kOldOutput);
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        ASSERT_FALSE(writeFileAtomically(path, "new"));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(readFile(path), "new");
    }

    if (!runningAsRoot()) {
        std::cout << "[ NOTE ] the owner case skipped: only root may give a file to another user\n";
        return;
    }
    // Another user's file, replaced by root through a link: it stays theirs.
    TempDir dir;
    const std::string path = dir.write("theirs.pqi", kOldOutput);
    fs::create_symlink("theirs.pqi", dir.path() / "out.pqi");
    ASSERT_EQ(::chown(path.c_str(), 12345, 12346), 0);
    ASSERT_EQ(::chmod(path.c_str(), 06750), 0); // chown has cleared the set-ID bits; set again
    ASSERT_FALSE(writeFileAtomically(dir.file("out.pqi"), "new"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 12346u);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(OutputFile, ANewFileGetsTheUsualPermissionBits) {
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
        TempDir dir;
        const mode_t previous = ::umask(mask);
        const std::error_code ec = writeFileAtomically(dir.file("new.pqi"), "new");
        ::umask(previous);
        ASSERT_FALSE(ec);
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("new.pqi").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

namespace {

// The system's calls, but as on a file system without unnamed files: the temporary file has a
// name from the start.
class NamedOnlyOps final : public ForwardingFileOps {
  public:
    std::error_code createUnnamed(const std::string& dir, int& handle) override {
        return FileOps::createUnnamed(dir, handle); // what a store without them says
    }
    std::error_code link(int handle, const std::string& path) override {
        return FileOps::link(handle, path);
    }
};

// Starts a process that begins writing path and is then killed (or, with `live`, waits to be);
// returns its id once its temporary file exists.
pid_t startWriter(const std::string& path, bool live) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        NamedOnlyOps ops;
        AtomicOutput out(path, ops);
        if (!out.open())
            ::_exit(1);
        out.append(std::string(2 << 20, 'x'));
        (void)::write(ready[1], "r", 1);
        if (live)
            ::pause();
        ::raise(SIGKILL); // no chance to clean up
        ::_exit(2);
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!live || !started) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return started ? pid : -1;
}

std::vector<std::string> traces(const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& name : dir.entries())
        if (name.starts_with(".phpegen-"))
            out.push_back(name);
    return out;
}

} // namespace

// Where the file system has unnamed files, a run's file has no name until it is complete, so
// even a kill leaves nothing. Elsewhere a killed run's temporary file is removed by the next run
// for the same output, once the process that made it has ended.
TEST(OutputFile, AKilledRunLeavesAtMostATraceTheNextRunRemoves) {
    if (unnamedFilesWork()) {
        TempDir dir;
        AtomicOutput out(dir.file("out.pqi"));
        ASSERT_TRUE(out.open());
        out.append(std::string(3 << 20, 'x'));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "a name while it is written";
        EXPECT_TRUE(out.commit());
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pqi"});
    } else {
        std::cout << "[ NOTE ] the temporary folder's file system has no unnamed files\n";
    }

    TempDir dir;
    const std::string path = dir.write("out.pqi", kOldOutput);
    const pid_t live = startWriter(path, true);
    ASSERT_GT(live, 0);
    const auto stopLive = [live] {
        ::kill(live, SIGKILL);
        int status = 0;
        ::waitpid(live, &status, 0);
    };
    struct Stop {
        std::function<void()> f;
        ~Stop() { f(); }
    } stopAnyway{stopLive};
    ASSERT_GT(startWriter(path, false), 0);
    ASSERT_GT(startWriter(dir.file("other.pqi"), false), 0);
    ASSERT_EQ(traces(dir).size(), 3u);
    std::vector<std::string> othersAndLive;

    // The killed writer's trace goes; the live one's and another output's stay.
    NamedOnlyOps ops;
    {
        AtomicOutput out(path, ops);
        ASSERT_TRUE(out.open());
        EXPECT_EQ(traces(dir).size(), 3u); // its own among them
        out.append("new");
        ASSERT_TRUE(out.commit());
        othersAndLive = traces(dir);
    }
    EXPECT_EQ(othersAndLive.size(), 2u);
    EXPECT_EQ(readFile(path), "new");

    // Once the live writer is killed too, the next run removes its trace.
    stopLive();
    ASSERT_FALSE(writeFileAtomically(path, "newer", ops));
    const std::vector<std::string> left = traces(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{left[0], "out.pqi"}));
    // The trace of the writer of other.pqi is left for a run on other.pqi.
    ASSERT_FALSE(writeFileAtomically(dir.file("other.pqi"), "other", ops));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"other.pqi", "out.pqi"}));
}
