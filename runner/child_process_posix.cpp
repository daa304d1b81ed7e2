// Starting programs on POSIX systems: PosixProcessOps behind the ProcessOps seam of process.h,
// the words for how a program ended, and looking a program up in PATH.
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

// The environment handed unchanged to execve, so the started program sees the same variables as
// phpegen.
extern char** environ;

namespace phpegen::runner {

std::string ExitInfo::text() const {
    if (!signalled)
        return "exit status " + std::to_string(code);
    // strsignal may give null; the signal's number then stands alone.
    const char* name = ::strsignal(code);
    return "signal " + std::to_string(code) + (name ? std::string(" (") + name + ")" : "");
}

namespace {

// A status not ended by a signal is read as an exit; no stopped status can arrive, since waitpid
// is never asked for stopped children. Example: a program calling exit(3) gives signalled false,
// code 3.
ExitInfo fromStatus(int status) {
    ExitInfo info;
    if (WIFSIGNALED(status)) {
        info.signalled = true;
        info.code = WTERMSIG(status);
    } else {
        info.code = WEXITSTATUS(status);
    }
    return info;
}

// reaped_ keeps waitpid to one successful call per child; once reaped, the pid may belong to
// another process, so kill does nothing then.
class PosixProcess final : public Process {
  public:
    explicit PosixProcess(pid_t pid) : pid_(pid) {}
    ~PosixProcess() override {
        if (!reaped_) {
            kill();
            wait();
        }
    }
    // WNOHANG makes waitpid give 0 while the child still runs; an interruption is retried, and any
    // other failure reaches reap with r differing from pid_.
    bool finished(ExitInfo& exit) override {
        if (!reaped_) {
            int status = 0;
            pid_t r;
            do
                r = ::waitpid(pid_, &status, WNOHANG);
            while (r < 0 && errno == EINTR);
            if (r == 0)
                return false;
            reap(r, status);
        }
        exit = exit_;
        return true;
    }
    ExitInfo wait() override {
        if (!reaped_) {
            int status = 0;
            pid_t r;
            do
                r = ::waitpid(pid_, &status, 0);
            while (r < 0 && errno == EINTR);
            reap(r, status);
        }
        return exit_;
    }
    // The whole process group: what a wrapper script started ends with it.
    void kill() override {
        // The group kill reaches whatever the child started; the second kill covers a child not
        // yet in a group of its own, for which -pid_ names no group.
        if (!reaped_) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
        }
    }

  private:
    // Reads the status only when waitpid gave this child; otherwise it records a SIGKILL.
    void reap(pid_t r, int status) {
        reaped_ = true;
        // Waited for by someone else (no child any more): say so rather than guess.
        exit_ = r == pid_ ? fromStatus(status) : ExitInfo{true, SIGKILL};
    }

    // The child's pid, which is also its process group's id.
    pid_t pid_;
    bool reaped_ = false;
    // Meaningful only once reaped_ is true.
    ExitInfo exit_;
};

// In the child between fork and exec: only calls that are safe there. Reports errno through the
// pipe and ends when a step fails.
[[noreturn]] void childFail(int pipeFd, int step) {
    // Step and errno go out in one write of two ints, small enough to reach the pipe whole, so the
    // parent reads both at once.
    const int err[2] = {step, errno};
    [[maybe_unused]] ssize_t n = ::write(pipeFd, err, sizeof err);
    ::_exit(127);
}

class PosixProcessOps final : public ProcessOps {
  public:
    // The pipe's write end closes on exec, so the parent's read sees end of file (n == 0) when
    // exec succeeded, and the failing step's two ints otherwise.
    std::unique_ptr<Process> start(const ProcessSpec& given, std::string& error) override {
        // Everything the child needs is made before the fork; the screen file is named from
        // here, not from the folder the program runs in.
        ProcessSpec job = given;
        std::error_code ec;
        // On failure the path is empty, the child's open fails, and the error is reported as step
        // 2.
        job.screenFile = std::filesystem::absolute(job.screenFile, ec).string();
        // argStrings must outlive the fork, since argv points into it; argv[0] is the program's
        // path and the list ends with null as execve requires.
        std::vector<std::string> argStrings;
        argStrings.push_back(job.program);
        argStrings.insert(argStrings.end(), job.args.begin(), job.args.end());
        std::vector<char*> argv;
        for (std::string& a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        // Taken before the fork so the child can compare it with getppid.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            error = std::strerror(errno);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            return nullptr;
        }
        if (pid == 0)
            child(job, argv.data(), pipeFds[1], parent);
        ::setpgid(pid, pid); // as the child does: whichever comes first, the group is its own

        ::close(pipeFds[1]);
        int err[2] = {0, 0};
        ssize_t n;
        do
            n = ::read(pipeFds[0], err, sizeof err);
        while (n < 0 && errno == EINTR);
        ::close(pipeFds[0]);
        auto process = std::make_unique<PosixProcess>(pid);
        if (n > 0) {
            // The child has already called _exit(127); waiting reaps it so no zombie remains
            // behind the null result.
            process->wait();
            const int step = err[0];
            std::string what;
            // The steps match childFail's callers: 1 chdir, 2 the screen file or dup2, 3
            // /dev/null, 4 execve. Example: a missing folder gives "cannot enter the folder ...:
            // No such file or directory".
            if (step == 1)
                what = "cannot enter the folder \"" + job.workDir + "\"";
            else if (step == 2)
                what = "cannot write \"" + job.screenFile + "\"";
            else if (step == 3)
                what = "cannot open /dev/null";
            else
                what = "cannot start \"" + job.program + "\"";
            error = what + ": " + std::strerror(err[1]);
            return nullptr;
        }
        return process;
    }

  private:
    [[noreturn]] static void child(const ProcessSpec& job, char** argv, int pipeFd, pid_t parent) {
#if defined(__linux__)
        // End with the thread that started it; and if that already happened, end now.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent died before prctl took effect, so no death signal would ever come.
        if (::getppid() != parent)
            ::_exit(137);
#else
        (void)parent;
#endif
        ::setpgid(0, 0);
        // Ignored signals and the blocked mask survive execve, so both are reset here rather than
        // left as phpegen had them.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and others
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);

        // Runs before the open, which is unaffected because screenFile was made absolute in the
        // parent.
        if (::chdir(job.workDir.c_str()) != 0)
            childFail(pipeFd, 1);
        // The dup2 copies on 0, 1 and 2 lose close-on-exec, so after exec only they stay open; the
        // originals close. The mode is reduced by the umask.
        const int screen =
            ::open(job.screenFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (screen < 0)
            childFail(pipeFd, 2);
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull < 0)
            childFail(pipeFd, 3);
        if (::dup2(devNull, 0) < 0 || ::dup2(screen, 1) < 0 || ::dup2(screen, 2) < 0)
            childFail(pipeFd, 2);
        ::execve(job.program.c_str(), argv, environ);
        // Reached only when execve returned, i.e. failed.
        childFail(pipeFd, 4);
    }
};

} // namespace

ProcessOps& systemProcessOps() {
    // One instance shared by every caller.
    static PosixProcessOps ops;
    return ops;
}

std::string findProgram(const std::string& name, std::string& error) {
    namespace fs = std::filesystem;
    // A candidate must be a regular file that access reports executable.
    auto usable = [&](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) {
        error = "no program named";
        return {};
    }
    if (name.find('/') != std::string::npos) {
        std::error_code ec;
        const fs::path p = fs::absolute(name, ec);
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) {
            error = std::strerror(errno);
            return {};
        }
        if (!S_ISREG(st.st_mode)) {
            error = "not a file";
            return {};
        }
        if (::access(p.c_str(), X_OK) != 0) {
            error = "not executable";
            return {};
        }
        // lexically_normal removes "." and ".." textually without following links:
        // "./bin/../phreeqc" from /home/u becomes "/home/u/phreeqc".
        return fs::path(p).lexically_normal().string();
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= lets a trailing colon yield an empty last entry, read as ".": "/bin:" tries /bin,
    // then the current folder.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        std::error_code ec;
        const fs::path candidate = fs::absolute(fs::path(dir) / name, ec);
        if (!ec && usable(candidate))
            return candidate.lexically_normal().string();
        start = end + 1;
    }
    error = "not found in PATH";
    return {};
}

std::string ownProgramFolder() {
    std::error_code ec;
    // Fails where /proc is absent, giving an empty folder.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

} // namespace phpegen::runner
