// The words and sizes of a figure for a paper: numbers as journals print them, columns in
// chemists' words, the title and caption of a diagram, the figure's size and view as given, and
// the totals of a template's SOLUTION block.
#include "figure_size.h"
#include "figure_text.h"
#include "samples.h"
#include "solution_totals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

using namespace phpegen;
using namespace phpegen::results;

// Each value is paired with the text figureNumber must give. 9.99999e-7 checks that rounding up
// carries into the exponent, giving 1 × 10⁻⁶ and not 10 × 10⁻⁷. Negative values and negative
// exponents use the typographic minus sign, not a hyphen. Values from 0.01 to 10 stay plain, and
// so does zero.
TEST(FigureText, NumbersAsJournalsPrintThem) {
    const std::pair<double, const char*> cases[] = {
        {1e-6, "1 × 10⁻⁶"},
        {2.5e-5, "2.5 × 10⁻⁵"},
        {9.99999e-7, "1 × 10⁻⁶"},
        {0.01, "0.01"},
        {10, "10"},
        {1.5, "1.5"},
        {-0.25, "−0.25"},
        {0, "0"},
        {12345, "1.234 × 10⁴"},
        {-3e-12, "−3 × 10⁻¹²"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(figureNumber(v), text) << v;
}

// columnTitle reads the key's prefix. m_ becomes a molality m(…), la_ becomes log₁₀ a(…), and si_
// becomes SI with a leading capital letter lowered. Formula digits turn into subscripts, and a
// trailing charge such as +2 becomes ²⁺. Scale::Log10 puts log₁₀ in front. A key with any other
// prefix, such as frac_, comes back unchanged.
TEST(FigureText, ColumnsInChemistsWords) {
    const std::pair<std::pair<const char*, Scale>, const char*> cases[] = {
        {{"m_Mn+2", Scale::Log10}, "log₁₀ m(Mn²⁺)"},
        {{"m_Fe(OH)2+", Scale::Linear}, "m(Fe(OH)₂⁺)"},
        {{"si_Pyrochroite", Scale::Linear}, "SI pyrochroite"},
        {{"si_Fe(OH)3(a)", Scale::Linear}, "SI Fe(OH)₃(a)"},
        {{"la_Fe+3", Scale::Linear}, "log₁₀ a(Fe³⁺)"},
        {{"frac_Mn2", Scale::Linear}, "frac_Mn2"},
    };
    for (const auto& [in, text] : cases)
        EXPECT_EQ(columnTitle(in.first, in.second), text) << in.first;
}

// The title is built from the element and the temperature, never from the path. Hydrogen and
// oxygen always follow the element.
TEST(FigureText, TitleAndCaptionOfTheSystemNeverTheFile) {
    Diagram d;
    d.path = "/runs/fe-grid.sel";
    d.element = "Fe";
    d.axisTemperature = 25;
    // Equal ends mean one total. With no template totals it is stated in mol/kgw in the first
    // caption line.
    d.totalMin = d.totalMax = 1e-5;
    // The caption names the database only by its file name.
    d.database = "/opt/phreeqc/database/phreeqc.dat";
    EXPECT_EQ(figureTitle(d), "Fe–O–H, 25 °C");
    EXPECT_EQ(figureCaption(d),
              (std::vector<std::string>{"Fe 1 × 10⁻⁵ mol/kgw; 25 °C; database phreeqc.dat",
                                        "Boundaries at equal Fe atoms in solution"}));
    // The template's totals in its units, the other elements in the title; the ionic strength;
    // the minerals' convention.
    d.solutionTotals = {{"Fe", 1e-6, ""}, {"Na", 10, ""}, {"Cl", 10, "charge"}, {"C(4)", 1, ""}};
    // The template's totals replace the single Fe total and share one units word, written after
    // the last total. The title adds each other element once, in the template's order, and writes
    // C(4) as C. The Cl line's rest, charge, shows nowhere.
    d.solutionUnits = "mmol/kgw";
    // A set ionic-strength range adds "I = low to high mol/kgw" to the first caption line.
    d.muMin = 0.0101;
    d.muMax = 0.0123;
    // Any mineral key adds the stable-solid convention to the second caption line.
    d.mineralKeys = {"si_Hematite"};
    d.axisTemperature = 90;
    EXPECT_EQ(figureTitle(d), "Fe–O–H–Na–Cl–C, 90 °C");
    const auto caption = figureCaption(d);
    ASSERT_EQ(caption.size(), 2u);
    EXPECT_EQ(caption[0], "Fe 1 × 10⁻⁶, Na 10, Cl 10, C(4) 1 mmol/kgw; 90 °C; database "
                          "phreeqc.dat; I = 0.0101 to 0.0123 mol/kgw");
    EXPECT_EQ(caption[1], "Boundaries at equal Fe atoms in solution; stable solid: largest SI per "
                          "Fe atom");
    EXPECT_EQ(figureTitle(d).find("fe-grid"), std::string::npos);
    // A column map adds ": " and the columnTitle of valueKey in its scale to the title.
    d.map = DiagramRequest::Map::Column;
    d.valueKey = "m_Fe+2";
    d.scale = Scale::Log10;
    EXPECT_EQ(figureTitle(d), "Fe–O–H–Na–Cl–C, 90 °C: log₁₀ m(Fe²⁺)");
    // On a temperature axis no single temperature is stated, on a total's axis no single total.
    d.map = DiagramRequest::Map::Predominance;
    // With a temperature axis, the title drops ", 90 °C" and the caption drops "90 °C; ".
    d.axes = AxisNames{{Quantity::PH, {}}, {Quantity::Temp, {}}};
    EXPECT_EQ(figureTitle(d), "Fe–O–H–Na–Cl–C");
    EXPECT_EQ(figureCaption(d)[0], "Fe 1 × 10⁻⁶, Na 10, Cl 10, C(4) 1 mmol/kgw; database "
                                   "phreeqc.dat; I = 0.0101 to 0.0123 mol/kgw");
    // With a log-total axis for Fe, the caption leaves out Fe's total, and the temperature comes
    // back.
    d.axes = AxisNames{{Quantity::PH, {}}, {Quantity::LogTotal, "Fe"}};
    EXPECT_EQ(figureTitle(d), "Fe–O–H–Na–Cl–C, 90 °C");
    EXPECT_EQ(figureCaption(d)[0], "Na 10, Cl 10, C(4) 1 mmol/kgw; 90 °C; database "
                                   "phreeqc.dat; I = 0.0101 to 0.0123 mol/kgw");
    // The axes' titles: a total's in the units of its line, its own or its block's.
    EXPECT_EQ(axisTitle(d, d.axes.x), "pH");
    // Fe's line has an empty rest, so the block's units are used.
    EXPECT_EQ(axisTitle(d, d.axes.y), "log₁₀ Fe (mmol/kgw)");
    EXPECT_EQ(axisTitle(d, AxisName{Quantity::Temp, {}}), "T / °C");
    // From the rest "mg/l as Fe" only the unit word mg/l reaches the axis title.
    d.solutionTotals[0].rest = "mg/l as Fe";
    EXPECT_EQ(axisTitle(d, d.axes.y), "log₁₀ Fe (mg/l)");
}

// 85 mm at 300 dpi is 85 / 25.4 × 300 ≈ 1003.9 and rounds to 1004. 70 mm gives ≈ 826.8, which
// rounds to 827. 3.5 in × 25.4 is 88.9 mm, and an upper-case X is read too.
TEST(FigureSize, UnitsAndMistakes) {
    std::string error;
    const auto mm = parseFigureSize("85x70mm", 300, error);
    ASSERT_TRUE(mm);
    EXPECT_DOUBLE_EQ(mm->widthMm, 85);
    EXPECT_DOUBLE_EQ(mm->heightMm, 70);
    EXPECT_EQ(pixelsAt(*mm, 300).width, 1004);
    EXPECT_EQ(pixelsAt(*mm, 300).height, 827);
    const auto in = parseFigureSize("3.5X2in", 300, error);
    ASSERT_TRUE(in);
    EXPECT_DOUBLE_EQ(in->widthMm, 88.9);
    // A size in pixels comes back as the same pixels at the dpi it was parsed with.
    const auto px = parseFigureSize("1200x900px", 600, error);
    ASSERT_TRUE(px);
    EXPECT_EQ(pixelsAt(*px, 600).width, 1200);
    EXPECT_EQ(pixelsAt(*px, 600).height, 900);
    EXPECT_EQ(figureSizeText({85, 80}), "85x80mm");
    // Refused are a missing unit, a missing side, a side not above zero, non-numbers and an
    // unknown unit. Also refused are 5x5mm, though well formed, and 3000x70mm, which is about
    // 35,433 pixels at 300 dpi. Each message quotes the input and gives 85x70mm as an example.
    for (const char* bad : {"85x70", "85mm", "x70mm", "85x-70mm", "0x70mm", "axbmm", "5x5mm",
                            "3000x70mm", "85x70ft"}) {
        error.clear();
        EXPECT_FALSE(parseFigureSize(bad, 300, error)) << bad;
        EXPECT_NE(error.find(std::string("\"") + bad + "\""), std::string::npos) << error;
        EXPECT_NE(error.find("such as 85x70mm"), std::string::npos) << error;
    }
    // 20,000 pixels a side at most: 1.5 m at 600 dpi is too many.
    EXPECT_FALSE(parseFigureSize("1500x100mm", 600, error));
}

TEST(FigureSize, ViewRanges) {
    std::string error;
    // The low end may be negative.
    const auto v = parseViewRange("-10:15", error);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->low, -10);
    EXPECT_EQ(v->high, 15);
    // The ends must be two numbers with low strictly below high, so 2:2 is refused. After the
    // loop, error holds the last refusal's message, which names the LOW:HIGH form.
    for (const char* bad : {"12:2", "2", "2:2", "a:b", ":5"})
        EXPECT_FALSE(parseViewRange(bad, error)) << bad;
    EXPECT_NE(error.find("LOW:HIGH"), std::string::npos);
}

TEST(SolutionTotals, TheHeadsLastSolutionBlockInItsUnits) {
    // The directory is fixed under the system temp directory, is rewritten on each run and is
    // removed at the end.
    const auto dir = std::filesystem::temp_directory_path() / "phpegen-solution-totals";
    std::filesystem::create_directories(dir);
    const auto path = (dir / "t.pqi").string();
    {
        std::ofstream out(path);
        // Three SOLUTION blocks. Only the one just before SELECTED_OUTPUT counts, so Ca 3 and Mg 5
        // are never read. Inside it, temp, units, pH, pe and -water are not totals. The totals
        // keep the order of their lines, and text after # is not kept in a line's rest.
        out << "SOLUTION 1 first\n  Ca 3\nEND\n"
               "SOLUTION 1 the grid's\n    temp 25\n    units mol/kgw\n    pH 7 charge\n"
               "    pe 4\n    Fe 1e-6 # iron\n    C(4) 1e-3 as HCO3\n    -water 1\n    Na 0.01\n"
               "SELECTED_OUTPUT 1\n    -pH true\nSOLUTION 2 of the tail\n    Mg 5\nEND\n";
    }
    const SolutionTotals t = solutionTotals(path);
    EXPECT_TRUE(t.error.empty()) << t.error;
    EXPECT_EQ(t.units, "mol/kgw");
    ASSERT_EQ(t.totals.size(), 3u);
    EXPECT_EQ(t.totals[0].element, "Fe");
    EXPECT_DOUBLE_EQ(t.totals[0].amount, 1e-6);
    EXPECT_EQ(t.totals[1].element, "C(4)");
    EXPECT_EQ(t.totals[1].rest, "as HCO3");
    EXPECT_EQ(t.totals[2].element, "Na");
    // Without a units line PHREEQC's own default.
    {
        std::ofstream out(path);
        out << "SOLUTION 1\n  Fe 0.01\nSELECTED_OUTPUT\n";
    }
    // With no units line, the units are mmol/kgw.
    EXPECT_EQ(solutionTotals(path).units, "mmol/kgw");
    // A file that can't be read gives an error naming the file.
    EXPECT_NE(solutionTotals((dir / "missing.pqi").string()).error.find("missing.pqi"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Samples, GoodLinesReadBadOnesNamedAndSkipped) {
    const SamplesRead read =
        readSamplesText("Name,pH,Eh_V,note\r\nWell 1,6.5,0.2958,a\n\"Spring, north\",8,-0.05916,b\n"
                        "bad,abc,0.1,c\nshort,7\n,7,0.1,d\nfar,30,0,e\nnoeh,7,x,f\n",
                        "s.csv", 0.05916);
    ASSERT_EQ(read.samples.size(), 2u);
    EXPECT_EQ(read.samples[0].name, "Well 1");
    EXPECT_NEAR(read.samples[0].pe, 5.0, 1e-9);
    EXPECT_EQ(read.samples[1].name, "Spring, north");
    EXPECT_NEAR(read.samples[1].pe, -1.0, 1e-9);
    EXPECT_EQ(read.samples[1].line, 3);
    EXPECT_EQ(read.skipped, (std::vector<std::string>{
                                "s.csv line 4: pH \"abc\" is no pH between -2 and 16; skipped.",
                                "s.csv line 5: has 2 fields of 4; skipped.",
                                "s.csv line 6: has no name; skipped.",
                                "s.csv line 7: pH \"30\" is no pH between -2 and 16; skipped.",
                                "s.csv line 8: Eh_V \"x\" is no number; skipped."}));
    EXPECT_TRUE(read.error.empty());
    // Nothing to draw: no line of names, none good, an empty file.
    for (const auto& [text, why] :
         {std::pair{"pH,pe\n7,4\n", "has no line of names with name, pH and pe"},
          std::pair{"name,pH,pe\nx,y,z\n", "has no good line of samples"},
          std::pair{"", "is empty"}}) {
        // Each error quotes the file name. No samples are kept.
        const SamplesRead bad = readSamplesText(text, "s.csv", 0.05916);
        EXPECT_TRUE(bad.samples.empty());
        EXPECT_NE(bad.error.find(why), std::string::npos) << bad.error;
        EXPECT_NE(bad.error.find("\"s.csv\""), std::string::npos) << bad.error;
    }
}
