// The element's total moved at a point and the solubility's lines, on small diagrams made here:
// the scale of the free ion where a dimer takes part (a quadratic with a closed form), the species
// that leads at each total, and lines that come out exactly straight where the log solubility is
// linear in pH and pe.
#include "solubility.h"

#include <gtest/gtest.h>

#include <cmath>

namespace phpegen::results {
namespace {

// A diagram of nx by ny points (pH and pe from 0 by 1), every point with a row.
Diagram grid(std::int64_t nx, std::int64_t ny) {
    Diagram d;
    d.pH = {0.0, 1.0, nx, {}};
    d.pe = {0.0, 1.0, ny, {}};
    d.present.assign(static_cast<std::size_t>(nx * ny), 1);
    d.element = "Fe";
    return d;
}

// One point with Fe+3 at 1e-6 mol/kgw and the dimer Fe2(OH)2+4 at 1e-11 (2e-11 of Fe in it).
Diagram monomerAndDimer() {
    Diagram d = grid(1, 1);
    d.fieldKeys = {"m_Fe+3", "m_Fe2(OH)2+4"};
    d.fieldAtoms = {1.0, 2.0};
    d.field = {0};
    d.value = {1e-6};
    d.speciesWidth = 2;
    d.speciesScores = {{0, -6.0f}, {1, static_cast<float>(std::log10(2e-11))}};
    d.heldAtoms = {1.0, 2.0};
    d.held = {1e-6f, 2e-11f};
    d.totalMin = d.totalMax = 1e-6 + 2e-11;
    return d;
}

TEST(TotalsTest, TheFreeIonsScaleSolvesTheDimersQuadratic) {
    const Diagram d = monomerAndDimer();
    for (const double total : {1e-9, 1e-6, 0.02, 1.0}) {
        // 1e-6 k + 2e-11 k^2 = total, its root in the form that does not cancel
        const double k = 2 * total / (1e-6 + std::sqrt(1e-12 + 8e-11 * total));
        // The amounts are kept as floats: to their precision.
        EXPECT_NEAR(logScaleAt(d, 0, std::log10(total)), std::log10(k), 1e-6) << total;
        EXPECT_NEAR(logDissolvedAt(d, 0, std::log10(k)), std::log10(total), 1e-6) << total;
    }
}

TEST(TotalsTest, TheDimerLeadsOnlyWhereItHoldsMoreOfTheElement) {
    const Diagram d = monomerAndDimer();
    // The dimer holds more iron than Fe+3 where 2e-11 k^2 > 1e-6 k: k > 5e4, a total above 0.1.
    const struct {
        double total;
        std::int16_t field;
    } cases[] = {{1e-6, 0}, {0.02, 0}, {0.09, 0}, {0.11, 1}, {1.0, 1}};
    for (const auto& c : cases) {
        const Diagram at = atTotal(d, c.total);
        EXPECT_EQ(at.field[0], c.field) << c.total;
        EXPECT_EQ(at.drawnTotal, c.total);
        EXPECT_EQ(at.runTotalMin, d.totalMin);
    }
}

TEST(TotalsTest, ALinearLogSolubilityGivesStraightLines) {
    // One species at 1e-6 mol/kgw and one mineral of one atom with SI = 0.5 pH + 0.25 pe - 3: the
    // log solubility is -3 - 0.5 pH - 0.25 pe, its line at -5 is 0.5 pH + 0.25 pe = 2.
    Diagram d = grid(6, 9);
    const auto points = static_cast<std::size_t>(d.points());
    d.fieldKeys = {"m_Fe+3"};
    d.fieldAtoms = {1.0};
    d.speciesWidth = 1;
    d.speciesScores.assign(points, {0, -6.0f});
    d.heldAtoms = {1.0};
    d.held.assign(points, 1e-6f);
    d.mineralKeys = {"si_Goethite"};
    d.mineralAtoms = {1.0};
    d.mineralWidth = 1;
    for (std::int64_t j = 0; j < d.pe.count; ++j)
        for (std::int64_t i = 0; i < d.pH.count; ++i)
            d.mineralScores.push_back({0, static_cast<float>(0.5 * i + 0.25 * j - 3)});
    const std::vector<double> values = logSolubilities(d);
    EXPECT_NEAR(values[static_cast<std::size_t>(d.index(2, 4))], -3 - 1 - 1, 1e-6);
    const std::vector<SolubilityLine> lines = solubilityLines(d, values, {-5.0, -4.5});
    ASSERT_EQ(lines.size(), 2u);
    for (const SolubilityLine& line : lines) {
        ASSERT_GE(line.points.size(), 2u);
        for (const AxisPoint& p : line.points)
            EXPECT_NEAR(0.5 * p.pH + 0.25 * p.pe, -3 - line.level, 1e-5) << p.pH << " " << p.pe;
    }
    EXPECT_EQ(solubilityRows({lines[0]}, 3).substr(0, 16), "3,solubility,-5,");
}

TEST(TotalsTest, TotalsAsGiven) {
    EXPECT_EQ(readTotal("1e-4"), 1e-4);
    EXPECT_EQ(readTotal(" 0.1mmol/kgw"), 0.1 * 1e-3);
    EXPECT_EQ(readTotal("100 umol/kgw"), 100 * 1e-6);
    EXPECT_EQ(readTotal("1e-4 mol/kgw"), 1e-4);
    for (const char* bad : {"", "0", "-1e-4", "abc", "1e-4 mg/l", "11", "nan", "inf"})
        EXPECT_FALSE(readTotal(bad)) << bad;
}

} // namespace
} // namespace phpegen::results
