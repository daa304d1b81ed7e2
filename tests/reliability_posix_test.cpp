// Hostile and odd input, one table: each case either runs correctly or is refused with a clear
// message, and a refused run leaves an existing output as it was. Also the inputs that the fuzz
// targets once found failing, kept here as regression cases.
#include "number_text.h"
#include "run.h"
#include "template_table.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace phpegen;
using namespace phpegen::test;

namespace {

namespace fs = std::filesystem;

// Every case starts with this output in place; a refused run must leave it byte for byte, CR LF
// included.
const std::string kOldOutput = "an earlier output\r\n";

// Four fixed lines and then "-option i" for i from 4 to count - 1, so the text has count lines;
// lines(500) ends with "-option 499".
std::string lines(int count) {
    std::string t = "SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\n";
    for (int i = 4; i < count; ++i)
        t += "-option " + std::to_string(i) + "\n";
    return t;
}

// The fixed seed gives the same bytes on every run, so this case passes or fails the same way each
// time.
std::string randomBytes(std::size_t n) {
    std::mt19937 random(20240601);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random() & 0xFF);
    return s;
}

// A literal with NUL bytes in it, whole.
template <std::size_t N> std::string bytes(const char (&literal)[N]) {
    // N counts the literal's closing NUL, so N - 1 keeps the NULs inside, which reading the
    // pointer as a C string would cut at the first one.
    return std::string(literal, N - 1);
}

enum class Expect { Runs, Refused };

// Gives each setup the case's folder and parameters by reference; templateBytes writes
// template.pqi and points templatePath at it.
struct CaseFiles {
    TempDir& dir;
    RunParameters& p;
    void templateBytes(const std::string& bytes) {
        p.templatePath = dir.write("template.pqi", bytes);
    }
};

struct HostileCase {
    const char* name;
    std::function<void(CaseFiles&)> setup;
    Expect expect;
    std::string says;       // part of the refusal's message, or of the output when the run goes
    // It is compared with each box's whole text, so it has to match a complete message to catch
    // it.
    std::string never = {}; // a message that must not be given
};

const std::vector<HostileCase>& hostileCases() {
    // Built once, on the first call, and shared by every later call.
    static const std::vector<HostileCase> cases = {
        {"binary file as template", [](CaseFiles& s) { s.templateBytes(randomBytes(4096)); },
         Expect::Refused, "is not a text file"},
        {"a picture, full of line ends",
         [](CaseFiles& s) {
             // Most of these bytes are line ends, yet the NULs near the start still make the file
             // count as no text.
             s.templateBytes(bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR") + std::string(600, '\n'));
         },
         Expect::Refused, "is not a text file"},
        {"NUL bytes in a template",
         [](CaseFiles& s) {
             s.templateBytes(bytes("Fe\0test\nSOLUTION 1\npH 7\npe 4\nFe 1\n"
                                   "SELECTED_OUTPUT\nEND"));
         },
         Expect::Refused, "is not a text file"},
        {"a NUL after 600 lines", [](CaseFiles& s) { s.templateBytes(lines(600) + '\0'); },
         Expect::Refused, "is not a text file"},
        {"/dev/zero", [](CaseFiles& s) { s.p.templatePath = "/dev/zero"; }, Expect::Refused,
         "is not a text file"},
        {"10 MB single line", [](CaseFiles& s) { s.templateBytes(std::string(10 << 20, 'x')); },
         Expect::Refused,
         "is larger than 4 MB; a template is a PHREEQC input of at most 500 lines"},
        {"a line in the tail up to the size limit",
         [](CaseFiles& s) {
             const std::string head = kEightRecords + "# ";
             // The head plus the x's make exactly kMaxTemplateBytes bytes; the last line has no
             // line end and is written after END with CR LF line ends.
             s.templateBytes(head + std::string(kMaxTemplateBytes - head.size(), 'x'));
         },
         Expect::Runs, "END\r\n# xxxxxxxx"},
        {"one byte beyond the size limit",
         [](CaseFiles& s) {
             const std::string head = kEightRecords + "# ";
             // One byte more than the case above, and the run is refused.
             s.templateBytes(head + std::string(kMaxTemplateBytes + 1 - head.size(), 'x'));
         },
         Expect::Refused, "is larger than 4 MB"},
        {"template is a folder",
         [](CaseFiles& s) {
             fs::create_directory(s.dir.path() / "folder.pqi");
             s.p.templatePath = s.dir.file("folder.pqi");
         },
         Expect::Refused, "Is a directory"},
        {"missing template",
         [](CaseFiles& s) { s.p.templatePath = s.dir.file("no such file.pqi"); }, Expect::Refused,
         "No such file or directory"},
        {"template without read permission",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             // Root ignores these bits, so the loop below skips this case when run as root.
             fs::permissions(s.p.templatePath, fs::perms::none);
         },
         Expect::Refused, "Permission denied"},
        {"names with spaces and letters beyond ASCII",
         [](CaseFiles& s) {
             s.p.templatePath = s.dir.write("Vorlage für Eisen é ñ.pqi", kEightRecords);
             s.p.outputPath = s.dir.file("Ausgabe Straße Ångström.pqi");
             // The output exists already under its non-ASCII name, so the run must replace it and
             // leave nothing beside it.
             s.dir.write("Ausgabe Straße Ångström.pqi", kOldOutput);
         },
         Expect::Runs, "SOLUTION  4 \r\n"},
        {"output name as long as the file system allows (255 bytes)",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             // 251 letters and ".pqi" make a name of 255 bytes.
             s.p.outputPath = s.dir.write(std::string(251, 'o') + ".pqi", kOldOutput);
         },
         Expect::Runs, "SOLUTION  4 \r\n"},
        {"500 records", [](CaseFiles& s) { s.templateBytes(lines(500)); }, Expect::Runs,
         "-option 499\r\n"},
        {"501 records", [](CaseFiles& s) { s.templateBytes(lines(501)); }, Expect::Refused,
         "more than 500 lines"},
        {"letters in a field",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_min = "7a";
         },
         Expect::Refused, "pH_min is \"7a\", which is not a number"},
        {"empty fields",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pe_delta = "";
         },
         Expect::Refused, "pe_delta is \"\", which is not a number"},
        {"1e999",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             // 1e999 does not fit a double: it is refused as too large, not as no number.
             s.p.pH_max = "1e999";
         },
         Expect::Refused, "pH_max is \"1e999\", a number too large"},
        {"nan",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             // "nan" is refused as text, the same as letters.
             s.p.pe_min = "nan";
         },
         Expect::Refused, "pe_min is \"nan\", which is not a number"},
        {"-0 is written as 0",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pe_min = "-0";
             // The sweep starts at -0, and the output must write it as 0, with no minus sign.
             s.p.pe_max = "1";
         },
         Expect::Runs, "pH   7 \r\npe   0 \r\n"},
        {"huge step",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_delta = "1e300";
         },
         Expect::Refused, "pH_max"},
        {"tiny step, too many values",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             // With the default pe range of -4 to 16, a step of 1e-9 gives 20e9 + 1 values, more
             // than an int counts.
             s.p.pe_delta = "1e-9";
         },
         Expect::Refused, "more than 2,147,483,647"},
        {"tiny step, too many digits",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             // Over the default pH range of 2 to 12, a step of 1e-300 needs about 300 significant
             // digits, and the digit check refuses it.
             s.p.pH_delta = "1e-300";
         },
         Expect::Refused, "more digits than can be computed exactly"},
        // Numbers as typed: a field with more digits than values are written with is refused,
        // naming it as typed; so is a sweep whose values would need more.
        {"more digits than a double holds",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_max = "2.0000000000000003";
             // The maximum has 17 significant digits, and the refusal names it as typed.
             s.p.pH_delta = "0.0000000000000001";
         },
         Expect::Refused,
         "pH_max is \"2.0000000000000003\", a number of 17 significant digits; values are "
         "computed and written with at most 15. Type at most 15 significant digits."},
        {"a step that a double would round",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             // Counted from its first 1, this step has 34 significant digits.
             s.p.pH_delta = "0.1000000000000000055511151231257827";
         },
         Expect::Refused, "pH_delta is \"0.1000000000000000055511151231257827\", a number of 34"},
        {"a maximum a double would round",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_max = "1999999999999999996";
             s.p.pH_delta = "1e18";
         },
         Expect::Refused, "pH_max is \"1999999999999999996\", a number of 19"},
        {"a maximum above the minimum only beyond 15 digits",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_min = "0.1";
             // The two fields differ only in the 19th digit; never makes sure the refusal is the
             // digit count's, not the claim that the minimum is not below the maximum.
             s.p.pH_max = "0.1000000000000000001";
         },
         Expect::Refused, "pH_max is \"0.1000000000000000001\", a number of 19", "pH_min >=pH_max"},
        {"values between 15-digit fields that need 16",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_min = "1000";
             s.p.pH_max = "1000.00000000001";
             // Each field has at most 15 digits, but a value such as 1000.000000000005 between
             // them needs 16.
             s.p.pH_delta = "0.000000000005";
         },
         Expect::Refused,
         "The pH sweep (pH_min, pH_max, pH_delta) needs more digits than can be "
         "computed exactly"},
        {"15 digits are written as typed",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_min = "7.00000000000001";
             s.p.pH_max = "7.00000000000003";
             // The middle value 7.00000000000002 keeps all 15 digits as typed.
             s.p.pH_delta = "0.00000000000001";
         },
         Expect::Runs, "pH   7.00000000000002 \r\n"},
        {"an end of 16 digits at the sweep's scale but 1 as typed",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_min = "0.999999999999999";
             s.p.pH_max = "1";
             // At the step's 15 decimals the end would be 1.000000000000000, 16 digits, but it is
             // written "1".
             s.p.pH_delta = "0.000000000000001";
         },
         Expect::Runs, "pH   0.999999999999999 \r\npe   1 \r\n"},
        {"a missed maximum is named as typed",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_min = "2.0";
             s.p.pH_max = "11.00";
             // The values 2, 4, 6, 8, 10 and 12 miss 11; the message quotes the fields as typed
             // ("2.0", "11.00") and names 10 and 12 around the maximum.
             s.p.pH_delta = "2";
         },
         Expect::Refused,
         "pH_max is \"11.00\", which the pH sweep from 2.0 in steps of 2 does "
         "not meet: it passes 10 and then 12."},
        {"huge values",
         [](CaseFiles& s) {
             s.templateBytes(kEightRecords);
             s.p.pH_min = "1e300";
             s.p.pH_max = "3e300";
             // With a step as large as the values, the run is refused with a message that mentions
             // pH.
             s.p.pH_delta = "1e300";
         },
         Expect::Refused, "pH"},
    };
    return cases;
}

} // namespace

TEST(HostileInput, EachRunsCorrectlyOrIsRefusedWithoutTouchingTheOutput) {
    // Taken once, so the permission case can be skipped for root.
    const bool root = ::geteuid() == 0;
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        if (root && std::string(c.name) == "template without read permission") {
            // Permission bits do not keep root from reading; the case runs for other users.
            std::cout << "[ NOTE ] skipped \"" << c.name << "\": running as root\n";
            continue;
        }
        TempDir dir;
        RunParameters p;
        // Each case gets its own folder with an earlier out.pqi already in it.
        p.outputPath = dir.write("out.pqi", kOldOutput);
        CaseFiles setup{dir, p};
        c.setup(setup);
        // Taken after setup and compared after the run, so neither a refused run nor a finished
        // one may leave an extra file in the folder.
        const std::vector<std::string> before = dir.entries();

        RecordingSink sink;
        TemplateTable table;
        HeadEnd headEnd = 0;
        const RunOutcome outcome = runGeneration(p, table, headEnd, sink);

        // Every run, refused or finished, must report at least one box.
        ASSERT_FALSE(sink.boxes.empty());
        EXPECT_EQ(dir.entries(), before) << "a temporary file was left behind";
        if (c.expect == Expect::Refused) {
            EXPECT_EQ(outcome.status, RunOutcome::Status::Refused);
            bool named = false;
            for (const Box& box : sink.boxes) {
                EXPECT_EQ(box.title, "Error") << box;
                named = named || box.text.find(c.says) != std::string::npos;
                // Any box, not only the first, may carry the expected text, but none may be the
                // forbidden message.
                EXPECT_NE(box.text, c.never);
            }
            EXPECT_TRUE(named) << "no message says: " << c.says << "\nfirst: " << sink.boxes[0];
            EXPECT_EQ(readFile(p.outputPath), kOldOutput);
        } else {
            EXPECT_EQ(outcome.status, RunOutcome::Status::Done) << sink.boxes[0];
            // A finished run's last box must be the done message.
            EXPECT_EQ(sink.boxes.back(), (Box{kDoneText, "Message"}));
            EXPECT_NE(readFile(p.outputPath).find(c.says), std::string::npos);
        }
    }
}

// A template that never ends, like a file that keeps growing while it is read: a FIFO fed without
// pause. It is read up to the size limit and refused; before that limit it was read until memory
// ran out.
TEST(HostileInput, EndlessTemplateIsRefusedAtTheSizeLimit) {
    TempDir dir;
    const std::string fifo = dir.file("endless.pqi");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The previous handler is kept so it can be put back after the run.
    const auto previous = std::signal(SIGPIPE, SIG_IGN); // the feeder learns of the end by EPIPE
    std::thread feeder([&] {
        // Opening for writing blocks until the run opens the FIFO for reading; the loop then
        // writes until a write fails once the reader has closed.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string chunk(65536, 'x');
        while (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
    });
    RunParameters p;
    p.templatePath = fifo;
    p.outputPath = dir.file("out.pqi");
    RecordingSink sink;
    TemplateTable table;
    HeadEnd headEnd = 0;
    const RunOutcome outcome = runGeneration(p, table, headEnd, sink);
    // join returns only after the run has opened the FIFO and closed it again, which ends the
    // feeder's writes.
    feeder.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(outcome.status, RunOutcome::Status::Refused);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_NE(sink.boxes[0].text.find("is larger than 4 MB"), std::string::npos) << sink.boxes[0];
    // Only the FIFO remains: no output and no temporary file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"endless.pqi"});
}

// The edges of the number forms. The fuzz target for the number text stopped first on the smallest
// normal double: its 15-digit form lies below that double, so it reads back as out of range. Such
// values never come out of a grid (grid values are decimals of at most 15 digits); here they keep
// their forms and are refused with a message, not misread.
TEST(NumberTextEdges, ExtremeValuesKeepTheirFormsAndReadBackOrAreRefused) {
    struct Case {
        double value;
        const char* plain;
        NumberStatus readsBack;
    };
    // Each value keeps its 15-digit form; the first four forms lie outside the double range when
    // read back, and the two values just inside it read back to the same form.
    const Case cases[] = {
        {DBL_MIN, "2.2250738585072e-308", NumberStatus::OutOfRange},
        {DBL_TRUE_MIN, "4.94065645841247e-324", NumberStatus::OutOfRange},
        {DBL_MAX, "1.79769313486232e+308", NumberStatus::OutOfRange},
        {-DBL_MAX, "-1.79769313486232e+308", NumberStatus::OutOfRange},
        {2.22507385850721e-308, "2.22507385850721e-308", NumberStatus::Ok},
        {1.79769313486231e308, "1.79769313486231e+308", NumberStatus::Ok},
        {1e300, "1e+300", NumberStatus::Ok},
        {-0.0, "0", NumberStatus::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(plainNumber(c.value), c.plain);
        // printNumber puts a blank before any value that is not negative and one after each; -0.0
        // < 0 is false, so -0.0 gets the leading blank like 0.
        EXPECT_EQ(printNumber(c.value), (c.value < 0 ? "" : " ") + std::string(c.plain) + " ");
        const ParsedNumber back = parseNumberText(c.plain);
        EXPECT_EQ(back.status, c.readsBack);
        if (back.status == NumberStatus::Ok) {
            // A value that reads back must give the same form again, so the form is stable.
            EXPECT_EQ(plainNumber(back.value), c.plain);
        }
    }
}
