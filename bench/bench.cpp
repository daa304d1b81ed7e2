// phpegen_bench: how fast a whole run writes the reference grid compared with a plain write of
// the same bytes, how much memory a run needs, what the checks and counts cost, and what the
// progress callback costs.
//
//   phpegen_bench [--dir D] [--repeat N] [--settle S] [--template T] [--phpegen PATH] [--large]
//                 [--only PART]
//
// The reference grid: pH 0 to 14 in steps of 0.01, pe -20 to 20 in steps of 0.02 (1401 x 2001
// points), with the bundled example template.

#include "grid.h"
#include "number_text.h"
#include "run.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace phpegen;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall time and the processor time this process spent, in user space and in the kernel.
struct Timing {
    double wall = 0, user = 0, sys = 0;
};

double toSeconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

class Stopwatch {
  public:
    Stopwatch() : start_(Clock::now()) { ::getrusage(RUSAGE_SELF, &usage_); }
    Timing stop() const {
        Timing t;
        t.wall = secondsSince(start_);
        struct rusage now {};
        ::getrusage(RUSAGE_SELF, &now);
        t.user = toSeconds(now.ru_utime) - toSeconds(usage_.ru_utime);
        t.sys = toSeconds(now.ru_stime) - toSeconds(usage_.ru_stime);
        return t;
    }

  private:
    Clock::time_point start_;
    struct rusage usage_ {};
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "phpegen_bench: %s\n", what.c_str());
    std::exit(1);
}

class QuietSink final : public MessageSink {
  public:
    Button showMessage(const std::string& text, const std::string& title) override {
        if (title == kErrorTitle)
            std::fprintf(stderr, "Error: %s\n", text.c_str());
        return Button::Ok;
    }
};

// The system's calls, except that nothing is forced to the disk before the rename.
class NoFlushOps final : public FileOps {
  public:
    std::error_code create(const std::string& path, int& handle) override {
        return sys_.create(path, handle);
    }
    std::error_code write(int handle, const char* data, std::size_t size) override {
        return sys_.write(handle, data, size);
    }
    std::error_code flush(int) override { return {}; }
    std::error_code close(int handle) override { return sys_.close(handle); }
    std::error_code rename(const std::string& from, const std::string& to) override {
        return sys_.rename(from, to);
    }
    void remove(const std::string& path) override { sys_.remove(path); }

  private:
    FileOps& sys_ = systemFileOps();
};

// No file at all: every byte is dropped. Shows what the engine itself costs.
class DiscardOps final : public FileOps {
  public:
    std::error_code create(const std::string&, int& handle) override {
        handle = 0;
        return {};
    }
    std::error_code write(int, const char*, std::size_t) override { return {}; }
    std::error_code flush(int) override { return {}; }
    std::error_code close(int) override { return {}; }
    std::error_code rename(const std::string&, const std::string&) override { return {}; }
    void remove(const std::string&) override {}
};

// Like DiscardOps, but counts the bytes.
class CountingOps final : public FileOps {
  public:
    std::uintmax_t bytes = 0;
    std::error_code create(const std::string&, int& handle) override {
        handle = 0;
        return {};
    }
    std::error_code write(int, const char*, std::size_t size) override {
        bytes += size;
        return {};
    }
    std::error_code flush(int) override { return {}; }
    std::error_code close(int) override { return {}; }
    std::error_code rename(const std::string&, const std::string&) override { return {}; }
    void remove(const std::string&) override {}
};

struct Sweep {
    const char* pH_delta;
    const char* pe_delta;
};

RunParameters gridParams(const Sweep& sweep, const std::string& templ, const std::string& out) {
    RunParameters p;
    p.pH_min = "0";
    p.pH_max = "14";
    p.pH_delta = sweep.pH_delta;
    p.pe_min = "-20";
    p.pe_max = "20";
    p.pe_delta = sweep.pe_delta;
    p.strIN = templ;
    p.strOut = out;
    return p;
}

constexpr Sweep kReference{"0.01", "0.02"};
constexpr Sweep kCoarse{"0.1", "0.2"}; // a hundredfold fewer points

Grid gridOf(const RunParameters& p) {
    QuietSink sink;
    auto grid = checkRun(p, sink);
    if (!grid)
        die("the grid was refused");
    return *grid;
}

// One whole run: checks, template read, sweep, write, flush, close, rename.
Timing timeRun(const RunParameters& p, FileOps* ops, const ProgressFn& progress = {}) {
    static TemplateTable table;
    HeadEnd headEnd = 0;
    QuietSink sink;
    RunOptions options;
    options.announceDone = false;
    options.fileOps = ops;
    options.progress = progress;
    const Stopwatch watch;
    const RunOutcome outcome = runGeneration(p, table, headEnd, sink, options);
    const Timing t = watch.stop();
    if (outcome.status != RunOutcome::Status::Done)
        die("the run failed");
    return t;
}

// The yardstick: the same number of bytes written sequentially through a stdio stream with a
// buffer as large as the run's (1 MiB), in 1 MiB blocks; then flushed, optionally forced to the
// disk, and closed.
Timing timePlainWrite(const std::string& path, std::uintmax_t bytes, bool forceToDisk,
                      const std::vector<char>& block) {
    const Stopwatch watch;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        die("cannot create " + path);
    std::setvbuf(f, nullptr, _IOFBF, block.size());
    for (std::uintmax_t left = bytes; left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
        if (std::fwrite(block.data(), 1, n, f) != n)
            die("cannot write " + path);
        left -= n;
    }
    if (std::fflush(f) != 0 || (forceToDisk && ::fsync(::fileno(f)) != 0))
        die("cannot flush " + path);
    if (std::fclose(f) != 0)
        die("cannot close " + path);
    return watch.stop();
}

std::uint64_t fileHash(const std::string& path) { // FNV-1a, 64 bits
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        die("cannot read " + path);
    std::vector<unsigned char> buf(1 << 20);
    std::uint64_t h = 1469598103934665603ull;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ buf[i]) * 1099511628211ull;
    std::fclose(f);
    return h;
}

std::string loadAverage() {
    std::string s;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char buf[128] = {};
        if (std::fgets(buf, sizeof buf, f))
            s = buf;
        std::fclose(f);
    }
    const auto n = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
    return n == std::string::npos ? s : s.substr(0, n);
}

std::string fileSystem(const std::string& dir) {
    struct statfs st {};
    if (::statfs(dir.c_str(), &st) != 0)
        return "?";
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:
        return "ext2/3/4";
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0x01021994:
        return "tmpfs";
    case 0x794C7630:
        return "overlayfs";
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "type 0x%lx", static_cast<unsigned long>(st.f_type));
        return buf;
    }
    }
}

// Runs a program to its end, its standard output going to stdoutPath; gives its peak resident
// memory in KiB as the kernel tells a parent (-1 when it failed). That figure is the larger of the
// program's own peak and this process's size when it started the program.
long peakRssOf(const std::vector<std::string>& argv, double& seconds,
               const std::string& stdoutPath = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return -1;
    seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// The peak resident memory (VmHWM) of this process since it started its program, in KiB.
long ownPeak() {
    long kib = -1;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

long ownPeakIn(const std::string& path) {
    long kib = -1;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "VmHWM %ld", &kib) != 1)
            kib = -1;
        std::fclose(f);
    }
    return kib;
}

struct Options {
    std::string dir;
    std::string templ = PHPEGEN_EXAMPLE_TEMPLATE;
    std::string phpegen;
    int repeat = 5;
    double settle = 0.5; // seconds of rest before each timed write
    bool large = false;
};

// Flushes what waits for the disk and lets the disk settle (a removed file's blocks are released
// in the background), so that each timing starts from the same state.
void settle(const Options& o) {
    ::sync();
    ::usleep(static_cast<useconds_t>(o.settle * 1e6));
}

void section(const char* title) {
    std::printf("\n== %s (load average %s)\n", title, loadAverage().c_str());
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// The whole run against the plain write, on the reference grid.

void benchReference(const Options& o, const std::string& work) {
    section("Reference grid: whole run against a plain write of the same bytes");
    const std::string out = work + "/reference.pqi";
    const std::string plain = work + "/plain.bin";
    const RunParameters p = gridParams(kReference, o.templ, out);
    const Grid grid = gridOf(p);
    const GridCounts counts = countGrid(grid);

    // A first run, untimed: gives the size and the checksum of the output and warms the caches.
    timeRun(p, nullptr);
    const std::uintmax_t bytes = fs::file_size(out);
    std::vector<char> block(std::size_t{1} << 20);
    {
        std::FILE* f = std::fopen(out.c_str(), "rb");
        if (!f || std::fread(block.data(), 1, block.size(), f) != block.size())
            die("cannot read " + out);
        std::fclose(f);
    }
    std::printf("grid          %" PRId64 " x %" PRId64 " = %" PRId64 " points, %" PRId64
                " inside the band\n",
                grid.pH.count(), grid.pe.count(), counts.visited, counts.admitted);
    std::printf("output        %ju bytes, FNV-1a %016" PRIx64 "\n", bytes, fileHash(out));
    fs::remove(out);

    NoFlushOps noFlush;
    struct Side {
        const char* name;
        std::function<Timing()> measure;
        std::vector<Timing> times;
    };
    // Our run and the plain write, each with and without fsync before the close.
    Side sides[4] = {
        {"whole run", [&] { return timeRun(p, nullptr); }, {}},
        {"plain write", [&] { return timePlainWrite(plain, bytes, true, block); }, {}},
        {"whole run, no fsync", [&] { return timeRun(p, &noFlush); }, {}},
        {"plain write, no fsync", [&] { return timePlainWrite(plain, bytes, false, block); }, {}},
    };
    std::vector<double> ratio, ratioNoSync;
    std::printf("\nround   run s   plain s   ratio   | no fsync: run s   plain s   ratio\n");
    for (int r = 0; r < o.repeat; ++r) {
        // Alternate the order so that a drift in the machine's speed hits both sides alike; start
        // each timing with nothing waiting to go to the disk, and with no output of ours left.
        const int order[2][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}};
        for (int k : order[r % 2]) {
            settle(o);
            sides[k].times.push_back(sides[k].measure());
            fs::remove(out);
            fs::remove(plain);
        }
        const double tr = sides[0].times.back().wall, tb = sides[1].times.back().wall;
        const double nr = sides[2].times.back().wall, nb = sides[3].times.back().wall;
        ratio.push_back(tr / tb);
        ratioNoSync.push_back(nr / nb);
        std::printf("%5d %7.3f %9.3f %7.2f   | %16.3f %9.3f %7.2f\n", r + 1, tr, tb, tr / tb, nr,
                    nb, nr / nb);
        std::fflush(stdout);
    }
    ::sync();

    const double mb = static_cast<double>(bytes) / 1e6;
    const double points = static_cast<double>(counts.visited);
    std::printf("\nmedians of %d rounds        wall s     MB/s  M points/s   user s    sys s\n",
                o.repeat);
    double wall[4];
    for (int k = 0; k < 4; ++k) {
        std::vector<double> w, u, s;
        for (const Timing& t : sides[k].times) {
            w.push_back(t.wall);
            u.push_back(t.user);
            s.push_back(t.sys);
        }
        wall[k] = median(w);
        std::printf("  %-22s %9.3f %8.1f %11.2f %8.3f %8.3f\n", sides[k].name, wall[k],
                    mb / wall[k], points / wall[k] / 1e6, median(u), median(s));
    }
    std::printf("ratio whole run / plain write, with fsync:    %.2f (median of the rounds' "
                "ratios; ratio of the medians %.2f)\n",
                median(ratio), wall[0] / wall[1]);
    std::printf("ratio whole run / plain write, without fsync: %.2f (median of the rounds' "
                "ratios; ratio of the medians %.2f)\n",
                median(ratioNoSync), wall[2] / wall[3]);

    std::printf("peak memory of this benchmark process: %.1f MiB\n", ownPeak() / 1024.0);
}

// The engine alone: the reference run with every byte dropped instead of written.
void benchEngine(const Options& o) {
    section("Engine alone: reference grid, bytes dropped instead of written");
    const RunParameters p = gridParams(kReference, o.templ, "/nonexistent/never-written.pqi");
    DiscardOps discard;
    std::vector<double> alone;
    CountingOps counting;
    timeRun(p, &counting);
    const double mb = static_cast<double>(counting.bytes) / 1e6;
    const double points = static_cast<double>(gridOf(p).points());
    for (int r = 0; r < std::max(o.repeat, 9); ++r)
        alone.push_back(timeRun(p, &discard).wall);
    const double ma = median(alone);
    std::printf("%.3f s, %.1f MB/s, %.2f M points/s (median of %zu)\n", ma, mb / ma,
                points / ma / 1e6, alone.size());
}

std::vector<std::string> phpegenArgs(const Options& o, const Sweep& s, const std::string& out) {
    return {o.phpegen,
            "--template",
            o.templ,
            "--output",
            out,
            "--ph-min=0",
            "--ph-max=14",
            std::string("--ph-delta=") + s.pH_delta,
            "--pe-min=-20",
            "--pe-max=20",
            std::string("--pe-delta=") + s.pe_delta};
}

// ---------------------------------------------------------------------------------------------
// Peak memory of a run at grid sizes a hundredfold apart.

void benchMemory(const Options& o, const std::string& work, const std::string& self) {
    section("Peak resident memory of a whole run, by grid size");
    std::printf("(engine alone: its own VmHWM; phpegen: as wait4 and /usr/bin/time -v tell it)\n");
    std::vector<Sweep> sweeps = {kCoarse, kReference};
    if (o.large)
        sweeps.push_back({"0.001", "0.02"});
    const std::string out = work + "/memory.pqi";
    std::printf("%-10s %-10s %14s %14s  %-24s %-24s\n", "pH step", "pe step", "points",
                "output bytes", "engine alone: MiB (s)", "phpegen: MiB (s)");
    for (const Sweep& s : sweeps) {
        const RunParameters p = gridParams(s, o.templ, out);
        const Grid grid = gridOf(p);
        double t = 0;
        // The engine alone, in a fresh process (this program again), which tells its own peak.
        const std::string report = work + "/child.txt";
        long engine =
            peakRssOf({self, "--child-run", s.pH_delta, s.pe_delta, o.templ, out}, t, report);
        if (engine >= 0)
            engine = ownPeakIn(report);
        const std::uintmax_t bytes = engine >= 0 ? fs::file_size(out) : 0;
        fs::remove(out);
        char engineText[40];
        std::snprintf(engineText, sizeof engineText, "%.1f (%.2f)", engine / 1024.0, t);
        std::string real = "not built";
        if (!o.phpegen.empty()) {
            const long rss = peakRssOf(phpegenArgs(o, s, out), t);
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.1f (%.2f)", rss / 1024.0, t);
            real = rss < 0 ? "failed" : buf;
            fs::remove(out);
        }
        std::printf("%-10s %-10s %14" PRId64 " %14ju  %-24s %-24s\n", s.pH_delta, s.pe_delta,
                    grid.points(), bytes, engineText, real.c_str());
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------------------------------------
// Checks and counts: constant time per pe row, whatever the number of pH values.

void benchCounting(const Options& o) {
    section("Checks and counts (--dry-run); a line is a row or a column of the shorter axis");
    // The count takes a constant time per line of the grid's shorter axis.
    const std::vector<Sweep> sweeps = {
        {"0.01", "0.02"},     // 1401 x 2001, the reference
        {"0.0001", "0.02"},   // 140001 x 2001: a hundredfold more pH values
        {"0.01", "0.0005"},   // 1401 x 80001: forty times the pe values
        {"0.0001", "0.005"},  // 140001 x 8001: more than 10^9 points
        {"0.00035", "0.001"}, // 40001 x 40001: near the largest grid accepted, both axes long
    };
    std::printf("%-8s %-8s %8s %8s %14s %10s %10s %14s %12s %14s\n", "pH step", "pe step",
                "pH vals", "pe vals", "points", "checks us", "count us", "ns per line",
                "dry run us", "phpegen ms");
    for (const Sweep& s : sweeps) {
        const RunParameters p = gridParams(s, o.templ, "/nonexistent/never-written.pqi");
        QuietSink sink;
        std::vector<double> checks, count, dry;
        std::int64_t admitted = 0;
        for (int i = 0; i < 201; ++i) { // the checks alone take about a microsecond
            const auto start = Clock::now();
            const auto grid = checkRun(p, sink);
            checks.push_back(secondsSince(start) * 1e6);
            if (!grid)
                die("the grid was refused");
        }
        const Grid grid = gridOf(p);
        for (int i = 0; i < 21; ++i) {
            auto start = Clock::now();
            admitted += countGrid(grid).admitted;
            count.push_back(secondsSince(start) * 1e6);
            TemplateTable table;
            HeadEnd headEnd = 0;
            RunOptions options;
            options.dryRun = true;
            start = Clock::now();
            const RunOutcome outcome = runGeneration(p, table, headEnd, sink, options);
            dry.push_back(secondsSince(start) * 1e6);
            if (outcome.status != RunOutcome::Status::Done)
                die("the dry run failed");
        }
        const double c = median(count);
        // The real program's --dry-run, process start included.
        std::string real = "-";
        if (!o.phpegen.empty()) {
            std::vector<std::string> args = phpegenArgs(o, s, "/nonexistent/never-written.pqi");
            args.push_back("--dry-run");
            std::vector<double> times;
            for (int i = 0; i < 5; ++i) {
                double t = 0;
                if (peakRssOf(args, t) < 0)
                    die("phpegen --dry-run failed");
                times.push_back(t * 1e3);
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", median(times));
            real = buf;
        }
        std::printf(
            "%-8s %-8s %8" PRId64 " %8" PRId64 " %14" PRId64 " %10.1f %10.1f %14.1f %12.1f %14s\n",
            s.pH_delta, s.pe_delta, grid.pH.count(), grid.pe.count(), grid.points(), median(checks),
            c, c * 1e3 / static_cast<double>(std::min(grid.pH.count(), grid.pe.count())),
            median(dry), real.c_str());
        std::fflush(stdout);
        if (admitted < 0)
            die("impossible count");
    }
}

// ---------------------------------------------------------------------------------------------
// The progress callback: a run with one against a run without, and the cost of a call.

void benchProgress(const Options& o) {
    section("Progress callback (reference grid, bytes dropped, so that only the engine counts)");
    const RunParameters p = gridParams(kReference, o.templ, "/nonexistent/never-written.pqi");
    DiscardOps discard;

    // What a progress display does on each call: look at the clock, and format a line at most
    // ten times a second.
    std::int64_t calls = 0;
    Clock::time_point last{};
    char line[96];
    const ProgressFn display = [&](std::int64_t done, std::int64_t total) {
        ++calls;
        const auto now = Clock::now();
        if (now - last >= std::chrono::milliseconds(100)) {
            last = now;
            std::snprintf(line, sizeof line, "\r%lld of %lld grid points (%d%%)",
                          static_cast<long long>(done), static_cast<long long>(total),
                          static_cast<int>(100 * done / total));
        }
        return true;
    };

    std::vector<double> without, with;
    const int rounds = std::max(o.repeat, 21);
    for (int r = 0; r < rounds; ++r) {
        auto a = [&] { without.push_back(timeRun(p, &discard).wall); };
        auto b = [&] {
            calls = 0;
            with.push_back(timeRun(p, &discard, display).wall);
        };
        if (r % 2 == 0) {
            a();
            b();
        } else {
            b();
            a();
        }
    }
    const std::int64_t callsPerRun = calls;
    // The cost of one call, alone.
    constexpr int kCalls = 1000000;
    auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i)
        display(i, kCalls);
    const double perCall = secondsSince(start) / kCalls;
    const double mw = median(without), mp = median(with);
    std::printf("median of %d runs: without callback %.3f s, with callback %.3f s (%+.1f%%)\n",
                rounds, mw, mp, (mp - mw) / mw * 100);
    std::printf("calls per run %" PRId64 ", %.0f ns per call: %.6f s in all, %.4f%% of a run\n",
                callsPerRun, perCall * 1e9, perCall * static_cast<double>(callsPerRun),
                perCall * static_cast<double>(callsPerRun) / mw * 100);
}

// A run in a process of its own, for measuring its memory (and for comparing outputs):
// --child-run PH_DELTA PE_DELTA TEMPLATE OUTPUT [PH_MIN PH_MAX PE_MIN PE_MAX]
void childRun(int argc, char** argv) {
    if (argc != 6 && argc != 10)
        die("--child-run PH_DELTA PE_DELTA TEMPLATE OUTPUT [PH_MIN PH_MAX PE_MIN PE_MAX]");
    RunParameters p = gridParams({argv[2], argv[3]}, argv[4], argv[5]);
    if (argc == 10) {
        p.pH_min = argv[6];
        p.pH_max = argv[7];
        p.pe_min = argv[8];
        p.pe_max = argv[9];
    }
    timeRun(p, nullptr);
    std::printf("VmHWM %ld\n", ownPeak());
}

void usage() {
    std::puts("phpegen_bench [--dir D] [--repeat N] [--settle S] [--template T] [--phpegen PATH]\n"
              "              [--large] [--only PART]\n"
              "  --dir D         folder for the outputs (default $TMPDIR or /tmp)\n"
              "  --repeat N      rounds of each timing (default 5); the median is reported\n"
              "  --settle S      seconds of rest before each timed write (default 0.5)\n"
              "  --template T    template (default: the bundled example)\n"
              "  --phpegen PATH  also measure the peak memory and the --dry-run of this program\n"
              "  --large         also measure memory on a grid ten times the reference\n"
              "  --only PART     one part: reference, engine, memory, counting or progress");
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child-run") == 0) {
        childRun(argc, argv);
        return 0;
    }
    Options o;
    const char* tmp = std::getenv("TMPDIR");
    o.dir = tmp && *tmp ? tmp : "/tmp";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--dir")
            o.dir = value();
        else if (a == "--repeat")
            o.repeat = std::max(1, std::atoi(value().c_str()));
        else if (a == "--template")
            o.templ = value();
        else if (a == "--phpegen")
            o.phpegen = value();
        else if (a == "--settle")
            o.settle = std::max(0.0, std::atof(value().c_str()));
        else if (a == "--large")
            o.large = true;
        else if (a == "--only")
            only = value();
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else
            die("unknown option " + a + "; see --help");
    }
    if (!o.phpegen.empty())
        o.phpegen = fs::absolute(o.phpegen).string();
    o.templ = fs::absolute(o.templ).string();

    std::string work = o.dir + "/phpegen-bench-XXXXXX";
    if (!::mkdtemp(work.data()))
        die("cannot create a folder in " + o.dir);
    // Removed at the end, also when a measurement fails.
    static std::string workToRemove;
    workToRemove = work;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(workToRemove, ec);
    });
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    std::printf("phpegen benchmark: %ld cores, folder %s (%s)\n", ::sysconf(_SC_NPROCESSORS_ONLN),
                work.c_str(), fileSystem(work).c_str());
    if (only.empty() || only == "reference")
        benchReference(o, work);
    if (only.empty() || only == "engine")
        benchEngine(o);
    if (only.empty() || only == "memory")
        benchMemory(o, work, self);
    if (only.empty() || only == "counting")
        benchCounting(o);
    if (only.empty() || only == "progress")
        benchProgress(o);
    std::printf("\n(load average at the end %s)\n", loadAverage().c_str());
    return 0;
}
