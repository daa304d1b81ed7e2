/*
 * Covers the number routines. parseNumber reads decimal text into a double. parseNumberText reads
 * it into an exact decimal mantissa and exponent with its count of significant digits, refusing
 * non-decimal forms and values beyond normal doubles. plainNumber and printNumber write the
 * shortest text at fifteen significant digits, and printNumber pads it with spaces. groupedCount
 * puts commas between thousands, and sizeText writes byte counts in decimal units.
 */
#include "number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace phpegen;

TEST(ParseNumber, ReadsDecimalForms) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"2", 2.0},      {"-4", -4.0},     {"+3", 3.0},     {"12.0", 12.0},
        {"1.2E1", 12.0}, {"1.2e+1", 12.0}, {"  12 ", 12.0}, {"\t7.5\t", 7.5},
        {".5", 0.5},     {"5.", 5.0},      {"0.1", 0.1},    {"-0.0001", -0.0001},
        {"25E-1", 2.5},  {"1e300", 1e300}, {"-0", -0.0},    {"007", 7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parseNumber(c.text);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.value);
    }
    // -0 compares equal to 0.0, so only signbit shows that the sign is kept.
    EXPECT_TRUE(std::signbit(*parseNumber("-0")));
}

TEST(ParseNumber, TheExactDecimalAndItsSignificantDigits) {
    struct Case {
        const char* text;
        int digits;
        std::int64_t mantissa; // when digits <= 15
        int exponent;
    };
    // Trailing zeros count as digits neither after nor before the point: 1200.00 is 12 × 10² with
    // 2 digits. A zero has 0 digits. Above 15 digits the digit count is still given, but the
    // mantissa stays 0.
    const Case cases[] = {
        {"0.0250", 2, 25, -3},
        {"1200.00", 2, 12, 2},
        {"-12.340e1", 4, -1234, -1},
        {"1.5e-3", 2, 15, -4},
        {".5", 1, 5, -1},
        {"5.", 1, 5, 0},
        {"007", 1, 7, 0},
        {"1E+2", 1, 1, 2},
        {"-0", 0, 0, 0},
        {"0.000e5", 0, 0, 0},
        {"123456789012345", 15, 123456789012345, 0},
        {"0.100000000000000000000", 1, 1, -1},
        {"1234567890123456", 16, 0, 0},
        {"0.1000000000000000055511151231257827", 34, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedNumber p = parseNumberText(c.text);
        ASSERT_EQ(p.status, NumberStatus::Ok);
        EXPECT_EQ(p.digits, c.digits);
        EXPECT_EQ(p.decimal.mantissa, c.mantissa);
        EXPECT_EQ(p.decimal.exponent, c.exponent);
    }
}

TEST(ParseNumber, RefusesWhatIsNoNumber) {
    for (const char* text : {"", " ", "abc", "1,5", "1.5.2", "e5", "1e", "1e+", "--1", "+-1", "nan",
                             "inf", "-infinity", "0x10", "1 2", "12a", ".", "-", "1d3"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseNumberText(text).status, NumberStatus::NotANumber);
        EXPECT_FALSE(parseNumber(text).has_value());
    }
    // 1e-310 fits only as a subnormal double and is refused like 1e-400.
    for (const char* text : {"1e999", "-1e400", "1e-400", "1e-310"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseNumberText(text).status, NumberStatus::OutOfRange);
    }
}

TEST(NumberForms, FifteenDigitsShortestForm) {
    struct Case {
        double value;
        const char* plain;
        const char* print;
    };
    // Negative zero is written without its sign. 2.3000000000000003 and 0.30000000000000004 round
    // back at fifteen digits. Very small and very large values switch to exponent form, while
    // 0.0001 stays plain. printNumber always adds a trailing space and puts a leading space where
    // a minus sign would go.
    const Case cases[] = {
        {7.0, "7", " 7 "},
        {-4.0, "-4", "-4 "},
        {0.0, "0", " 0 "},
        {-0.0, "0", " 0 "},
        {0.5, "0.5", " 0.5 "},
        {-0.5, "-0.5", "-0.5 "},
        {2.3, "2.3", " 2.3 "},
        {2.0 + 0.1 + 0.1 + 0.1, "2.3", " 2.3 "}, // 2.3000000000000003 rounds back
        {0.1 + 0.2, "0.3", " 0.3 "},
        {-1.38777878078145e-16, "-1.38777878078145e-16", "-1.38777878078145e-16 "},
        {1.0 / 3.0, "0.333333333333333", " 0.333333333333333 "},
        {123456789012345.0, "123456789012345", " 123456789012345 "},
        {1e20, "1e+20", " 1e+20 "},
        {0.0001, "0.0001", " 0.0001 "},
        {12.25, "12.25", " 12.25 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(plainNumber(c.value), c.plain);
        EXPECT_EQ(printNumber(c.value), c.print);
    }
    EXPECT_EQ(printNumber(std::int64_t{4}), " 4 ");
    EXPECT_EQ(printNumber(std::int64_t{2147483647}), " 2147483647 ");
    EXPECT_EQ(plainNumber(std::int64_t{-12}), "-12");
}

TEST(NumberForms, CountsGroupedByThousands) {
    // Even the most negative int64, which has no positive counterpart, gets its groups.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {11797, "11,797"},
        {97720, "97,720"},
        {169435535, "169,435,535"},
        {-1234567, "-1,234,567"},
        {-999, "-999"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(groupedCount(value), text) << value;
}

TEST(NumberForms, DriftingSumStillEndsOnTheMaximumText) {
    // Eleven additions of 0.1 from 1.9 miss 3.0, yet fifteen digits write "3".
    double pH = 2.0 - 0.1;
    for (int i = 0; i < 11; ++i)
        pH += 0.1;
    EXPECT_NE(pH, 3.0);
    EXPECT_EQ(plainNumber(pH), "3");
}

TEST(NumberForms, SizesAsPeopleReadThem) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Units step by 1000 with three significant digits: 12,850 gives 12.9 kB. 999,600 is 999.6 kB
    // and rounds to 1000, so it moves up to 1 MB. One byte is singular.
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 kB"},
        {12'850, "12.9 kB"},
        {999'499, "999 kB"},
        {999'600, "1 MB"}, // rounds up into the next unit
        {442'374'500, "442 MB"},
        {4'450'000'000, "4.45 GB"},
        {49'000'000'000, "49 GB"},
        {18'446'744'073'709'551'615u, "18.4 EB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
}
