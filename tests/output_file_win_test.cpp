// The Windows side of the file seam: an output replaced as a whole or not at all, however the
// existing file is held; names outside any code page; the traces of an ended run removed and a
// running one's kept; the free space; names that are no regular file refused.
#include "file_open.h"
#include "output_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <windows.h>

using namespace phpegen;
using namespace phpegen::test;
namespace fs = std::filesystem;

namespace {

// The file opened by another program, sharing its deletion or not.
HANDLE holdOpen(const std::string& path, bool shareDelete) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0);
    return ::CreateFileW(pathFromUtf8(path).wstring().c_str(), GENERIC_READ, share, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}

// Keeps the temporary file where a run killed before its move would leave it: the move fails
// and the file is not removed.
class InterruptedOps final : public ForwardingFileOps {
  public:
    std::string temporary;
    std::error_code create(const std::string& path, int& handle) override {
        temporary = path;
        return ForwardingFileOps::create(path, handle);
    }
    std::error_code rename(const std::string&, const std::string&) override {
        return std::make_error_code(std::errc::io_error);
    }
    void remove(const std::string&) override {}
};

// A process number no process has now.
long endedProcess() {
    for (long pid = 4000; pid < 400000; pid += 4) {
        const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
        if (!h)
            return pid;
        ::CloseHandle(h);
    }
    return 0;
}

} // namespace

TEST(WindowsOutput, ReplacesTheWholeFileOrLeavesItAsItWas) {
    TempDir dir;
    const std::string out = dir.write("out.pqi", "old bytes");
    EXPECT_FALSE(writeFileAtomically(out, "new"));
    EXPECT_EQ(readFile(out), "new");
    {
        // A reader that does not share the file's deletion: the move is refused, and nothing
        // changes.
        const HANDLE reader = holdOpen(out, false);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        const std::error_code ec = writeFileAtomically(out, "lost");
        ::CloseHandle(reader);
        EXPECT_EQ(ec, std::errc::permission_denied) << ec.message();
        EXPECT_EQ(readFile(out), "new");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pqi"});
}

TEST(WindowsOutput, NamesOutsideTheCodePageAreWrittenAndRead) {
    TempDir dir;
    const std::string name = "\xce\xa9 \xe6\xb0\xb4 \xd0\x96.pqi"; // Greek, Chinese, Cyrillic
    const std::string out = dir.path().string() + "\\" + name;
    EXPECT_FALSE(writeFileAtomically(out, "SOLUTION 1\n"));
    std::FILE* f = openFile(out, "rb");
    ASSERT_NE(f, nullptr);
    char text[32] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, f), 11u);
    std::fclose(f);
    std::string line;
    std::getline(openInput(out), line);
    EXPECT_EQ(line, "SOLUTION 1");
    const auto listed = fs::directory_iterator(dir.path())->path().filename().u8string();
    EXPECT_EQ(std::string(listed.begin(), listed.end()), name);
}

TEST(WindowsOutput, RemovesTheTracesOfEndedRunsOnly) {
    TempDir dir;
    const std::string out = dir.file("out.pqi");
    InterruptedOps interrupted;
    EXPECT_TRUE(writeFileAtomically(out, "half", interrupted));
    ASSERT_TRUE(fs::exists(interrupted.temporary));
    // As left by a run that was killed: its process has ended.
    const std::string self = "-" + std::to_string(::GetCurrentProcessId()) + "-";
    std::string ended = interrupted.temporary;
    ended.replace(ended.rfind(self), self.size(), "-" + std::to_string(endedProcess()) + "-");
    fs::rename(interrupted.temporary, ended);
    // And one that a run elsewhere still writes: open without sharing its deletion.
    std::string held = ended;
    held.replace(held.rfind(".tmp"), 4, "9.tmp");
    fs::copy_file(ended, held);
    const HANDLE writer = holdOpen(held, false);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(writeFileAtomically(out, "whole"));
    EXPECT_EQ(readFile(out), "whole");
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(held));
    ::CloseHandle(writer);
}

TEST(WindowsOutput, FreeSpaceAndWhatIsNoRegularFile) {
    TempDir dir;
    std::uint64_t bytes = 0;
    std::string folder;
    EXPECT_FALSE(outputFreeSpace(dir.file("out.pqi"), systemFileOps(), bytes, folder));
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(folder, dir.path().string());
    EXPECT_TRUE(outputFreeSpace(dir.file("missing\\out.pqi"), systemFileOps(), bytes, folder));

    fs::create_directories(dir.path() / "folder");
    EXPECT_EQ(checkOutput(dir.file("folder")), OutputError::Directory);
    EXPECT_EQ(checkOutput("NUL"), OutputError::CharacterDevice);
    EXPECT_FALSE(checkOutput(dir.file("new.pqi")));
    EXPECT_FALSE(checkOutput(dir.file("missing\\new.pqi"))); // the folder is checked by the write
}
