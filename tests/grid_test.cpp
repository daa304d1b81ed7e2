#include "grid.h"
#include "number_text.h"

#include <gtest/gtest.h>

using namespace phpegen;

namespace {

Axis axis(double min, double max, double step) {
    Axis::Result r = Axis::make(min, max, step);
    EXPECT_EQ(r.problem, Axis::Problem::None);
    return *r.axis;
}

} // namespace

TEST(Band, StrictComparisonsKeepTheLinesInside) {
    EXPECT_TRUE(inBand(5, -4));
    EXPECT_FALSE(inBand(2, -2));    // below the lower line
    EXPECT_FALSE(inBand(12, 8));    // above the upper line
    EXPECT_TRUE(inBand(0, 21.714)); // on the upper line
    EXPECT_TRUE(inBand(0, 0.7143)); // on the lower line
    EXPECT_FALSE(inBand(0, 21.714000000000002));
    EXPECT_FALSE(inBand(0, 0.7142999999999999));
}

TEST(Axis, ValuesAreTheDecimalsMeant) {
    Axis pe = axis(-1, 1, 0.1);
    ASSERT_EQ(pe.count(), 21);
    std::vector<std::string> texts;
    for (std::int64_t i = 0; i < pe.count(); ++i)
        texts.push_back(plainNumber(pe.value(i)));
    EXPECT_EQ(texts[0], "-1");
    EXPECT_EQ(texts[9], "-0.1");
    EXPECT_EQ(texts[10], "0");
    EXPECT_EQ(texts[11], "0.1");
    EXPECT_EQ(texts[20], "1");
    EXPECT_EQ(pe.value(10), 0.0);
    EXPECT_EQ(pe.value(13), 0.3); // the double nearest to 0.3, not 0.1 + 0.1 + 0.1

    Axis pH = axis(2, 3, 0.1);
    EXPECT_EQ(pH.count(), 11);
    EXPECT_EQ(plainNumber(pH.value(3)), "2.3");
    EXPECT_EQ(plainNumber(pH.last()), "3");

    EXPECT_EQ(axis(0, 14, 0.01).count(), 1401);
    EXPECT_EQ(axis(-20, 20, 0.02).count(), 2001);
    EXPECT_EQ(axis(1e-3, 2e-3, 1e-4).count(), 11);
    EXPECT_EQ(axis(0, 1e6, 2.5e5).count(), 5);
}

TEST(Axis, RefusesSweepsThatWouldNotEnd) {
    Axis::Result r = Axis::make(2, 11, 2);
    EXPECT_EQ(r.problem, Axis::Problem::MissesMaximum);
    EXPECT_EQ(r.below, "10");
    EXPECT_EQ(r.above, "12");
    // The values around a missed maximum exactly, also where they need more than 15 digits.
    r = Axis::make(0.1, 1e14, 0.7);
    EXPECT_EQ(r.problem, Axis::Problem::MissesMaximum);
    EXPECT_EQ(r.below, "99999999999999.5");
    EXPECT_EQ(r.above, "100000000000000.2");
    EXPECT_EQ(Axis::make(2, 12, 0).problem, Axis::Problem::StepNotPositive);
    EXPECT_EQ(Axis::make(2, 12, -1).problem, Axis::Problem::StepNotPositive);
    EXPECT_EQ(Axis::make(0, 1, 0.3).problem, Axis::Problem::MissesMaximum);
    EXPECT_EQ(Axis::make(1e-300, 1, 1e-300).problem, Axis::Problem::TooManyDigits);
    EXPECT_EQ(Axis::make(0, 1e10, 1e-9).problem, Axis::Problem::TooManyDigits);
    EXPECT_EQ(Axis::make(0, 1e9, 1e-4).problem, Axis::Problem::TooManyValues);
    // Values between the ends need 16 digits (1000.000000000005), or the ends themselves do.
    EXPECT_EQ(Axis::make(1000, 1000.00000000001, 5e-12).problem, Axis::Problem::TooManyDigits);
    EXPECT_EQ(Axis::make(0, 0.1 + 0.2, 0.1 + 0.2).problem, Axis::Problem::TooManyDigits);
    // A value between normal ends that comes too near zero: 1e-321, which a double holds with
    // three digits only.
    EXPECT_EQ(Axis::make(-1e-307, 3.00000000000013e-308, 1.00000000000001e-308).problem,
              Axis::Problem::TooManyDigits);
    // Only the end needs 16 digits at the sweep's scale, and it is 1.
    EXPECT_EQ(Axis::make(0.999999999999999, 1, 1e-15).problem, Axis::Problem::None);
}

TEST(RowSpan, AgreesWithTheBandTestAtEveryPoint) {
    struct Case {
        double pHMin, pHMax, pHStep, peMin, peMax, peStep;
    };
    const Case cases[] = {
        {2, 12, 1, -4, 16, 1},
        {0, 14, 0.05, -20, 20, 0.1},
        {0, 1, 1, 0.7143, 21.429, 0.7143}, // points on the lower line
        {0, 1, 1, 21.714, 22.714, 1},      // and on the upper one
        {-10, 30.6, 0.7, -40, 50.28, 0.37},
        {7, 8, 1, 0, 1, 1},
        {0, 14, 0.01, 21.7, 21.8, 0.01},
        {0, 1, 1, -20, 20, 0.01},        // wide, and tall
        {0, 100, 50, -200, 30, 0.5},     // columns so far apart that the band has gaps between
        {-40, 60, 20, -100, 100, 0.125}, // them, rows in them that hold no point
        {0, 14, 1, 30, 40, 1},           // every row above the band
        {0, 14, 1, -60, -50, 1},         // every row below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pH " << c.pHMin << " to " << c.pHMax << " pe "
                                        << c.peMin << " to " << c.peMax);
        Grid grid{axis(c.pHMin, c.pHMax, c.pHStep), axis(c.peMin, c.peMax, c.peStep)};
        // The sweep visits each row that holds a point, and no other, with its exact span.
        std::vector<std::int64_t> visited;
        sweepRows(grid, [&](const RowSpan& span) {
            visited.push_back(span.row);
            return true;
        });
        std::vector<std::int64_t> holding;
        std::int64_t total = 0;
        for (std::int64_t r = 0; r < grid.pe.count(); ++r) {
            const RowSpan span = rowSpan(grid, r);
            std::int64_t inRow = 0;
            for (std::int64_t i = 0; i < grid.pH.count(); ++i) {
                const bool inside = inBand(grid.pH.value(i), span.pe);
                EXPECT_EQ(inside, i >= span.first && i <= span.last)
                    << "pH " << grid.pH.value(i) << " pe " << span.pe;
                inRow += inside;
            }
            if (inRow > 0)
                holding.push_back(r);
            total += inRow;
        }
        EXPECT_EQ(visited, holding);
        EXPECT_EQ(countGrid(grid).admitted, total);
    }
}

// A pe range of a billion rows around a band of twenty: the sweep visits the twenty. Stepping
// through every row took minutes (the test's time limit stops it).
TEST(RowSpan, SweepSkipsTheRowsOutsideTheBand) {
    const Grid tall{axis(2, 3, 1), axis(-4, 1000000000, 1)};
    const Grid small{axis(2, 3, 1), axis(-4, 100, 1)};
    std::int64_t visits = 0, first = -1, last = -1, points = 0;
    sweepRows(tall, [&](const RowSpan& span) {
        ++visits;
        first = first < 0 ? span.row : first;
        last = span.row;
        points += span.admitted();
        return true;
    });
    EXPECT_EQ(visits, 22); // pe -2 to 19
    EXPECT_EQ(tall.pe.value(first), -2.0);
    EXPECT_EQ(tall.pe.value(last), 19.0);
    EXPECT_EQ(points, countGrid(small).admitted);
    EXPECT_EQ(points, 42);
}

TEST(RowSpan, DefaultGridCounts) {
    Grid grid{axis(2, 12, 1), axis(-4, 16, 1)};
    GridCounts c = countGrid(grid);
    EXPECT_EQ(c.visited, 231);
    EXPECT_EQ(c.admitted, 188);
}

// The summed text lengths of countGrid against the texts themselves, point by point, for grids
// counted by rows and by columns: fractions with and without trailing zeros, values below 10^-4
// and at 10^15 (written with an exponent), negative values and zero, solution numbers crossing
// powers of ten.
TEST(GridCounts, NumberTextLengthsAreTheWrittenOnes) {
    struct Case {
        double pHMin, pHMax, pHStep, peMin, peMax, peStep;
    };
    const Case cases[] = {
        {2, 12, 1, -4, 16, 1},
        {0, 14, 0.05, -20, 20, 0.1},              // more rows than columns
        {0, 14, 0.01, -1, 1, 0.25},               // more columns than rows
        {-0.0003, 0.0003, 0.00002, -1, 1, 0.5},   // pH around 0 below 10^-4, and 0 itself
        {3, 3.0001, 0.000001, -5e-5, 5e-5, 1e-6}, // long fractions; pe below 10^-4 in columns
        {-45, 45, 7.5, -100, 100, 0.01},          // many solution digits
        {0.999999999999999, 1, 1e-15, 0, 1, 1},   // an end of 16 digits at the sweep's scale
        {0, 2, 0.001, 0.7, 1.3, 0.0025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pH " << c.pHMin << " to " << c.pHMax << " pe "
                                        << c.peMin << " to " << c.peMax);
        const Grid grid{axis(c.pHMin, c.pHMax, c.pHStep), axis(c.peMin, c.peMax, c.peStep)};
        GridCounts expected;
        expected.visited = grid.points();
        for (std::int64_t r = 0; r < grid.pe.count(); ++r) {
            for (std::int64_t i = 0; i < grid.pH.count(); ++i) {
                if (!inBand(grid.pH.value(i), grid.pe.value(r)))
                    continue;
                ++expected.admitted;
                expected.pHText += static_cast<std::int64_t>(printNumber(grid.pH.value(i)).size());
                expected.peText += static_cast<std::int64_t>(printNumber(grid.pe.value(r)).size());
                expected.solutionText +=
                    static_cast<std::int64_t>(printNumber(r * grid.pH.count() + i + 1).size());
            }
        }
        const GridCounts got = countGrid(grid);
        EXPECT_EQ(got.admitted, expected.admitted);
        EXPECT_EQ(got.pHText, expected.pHText);
        EXPECT_EQ(got.peText, expected.peText);
        EXPECT_EQ(got.solutionText, expected.solutionText);
    }
}
