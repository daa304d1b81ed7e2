#include "grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace phpegen {

bool inBand(double pH, double pe) {
    const double sx = kBandSlope * pH;
    const double upper = sx + kBandUpper;
    const double lower = sx + kBandLower;
    return !(pe > upper) && !(pe < lower);
}

namespace {

// A finite double as its shortest round-trip decimal: mantissa * 10^exponent, mantissa without
// trailing zeros (at most 17 digits).
struct Decimal {
    std::int64_t mantissa = 0;
    int exponent = 0;
};

Decimal toDecimal(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // d.ddddde+XX or de+XX, with an optional leading '-'
    std::int64_t m = 0;
    int fracDigits = 0;
    bool negative = false;
    bool inFraction = false;
    const char* p = buf;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            inFraction = true;
            continue;
        }
        m = m * 10 + (*p - '0');
        if (inFraction)
            ++fracDigits;
    }
    int exp10 = 0;
    if (p < r.ptr) {
        ++p;
        if (*p == '+')
            ++p;
        std::from_chars(p, r.ptr, exp10);
    }
    Decimal d{negative ? -m : m, exp10 - fracDigits};
    while (d.mantissa != 0 && d.mantissa % 10 == 0) {
        d.mantissa /= 10;
        ++d.exponent;
    }
    if (d.mantissa == 0)
        d.exponent = 0;
    return d;
}

constexpr int kMaxPow10 = 18;

std::int64_t pow10(int n) {
    std::int64_t p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// m * 10^shift, or nothing when that leaves 64 bits.
std::optional<std::int64_t> shifted(std::int64_t m, int shift) {
    if (shift < 0 || shift > kMaxPow10)
        return m == 0 ? std::optional<std::int64_t>(0) : std::nullopt;
    std::int64_t out = 0;
    if (__builtin_mul_overflow(m, pow10(shift), &out))
        return std::nullopt;
    return out;
}

// scaled / 10^scale, rounded once to the nearest double.
double fromScaled(std::int64_t scaled, int scale) {
    char buf[48];
    auto r = std::to_chars(buf, buf + 30, scaled);
    char* end = r.ptr;
    if (scale != 0) {
        *end++ = 'e';
        end = std::to_chars(end, buf + sizeof buf, -scale).ptr;
    }
    double v = 0.0;
    std::from_chars(buf, end, v);
    return v;
}

} // namespace

Axis::Result Axis::make(double min, double max, double step) {
    Result result;
    if (!(step > 0.0)) {
        result.problem = Problem::StepNotPositive;
        return result;
    }
    const Decimal dMin = toDecimal(min);
    const Decimal dMax = toDecimal(max);
    const Decimal dStep = toDecimal(step);
    const int scale = std::max({0, -dMin.exponent, -dMax.exponent, -dStep.exponent});
    auto a = shifted(dMin.mantissa, dMin.exponent + scale);
    auto b = shifted(dMax.mantissa, dMax.exponent + scale);
    auto d = shifted(dStep.mantissa, dStep.exponent + scale);
    std::int64_t span = 0;
    if (!a || !b || !d || __builtin_sub_overflow(*b, *a, &span) || span <= 0) {
        result.problem = Problem::TooManyDigits;
        return result;
    }
    const std::int64_t steps = span / *d;
    if (span % *d != 0) {
        result.problem = Problem::MissesMaximum;
        result.below = fromScaled(*a + steps * *d, scale);
        // *a + (steps + 1) * *d may leave 64 bits; the double is close enough for a message.
        result.above = result.below + step;
        std::int64_t above = 0;
        if (!__builtin_add_overflow(*a + steps * *d, *d, &above))
            result.above = fromScaled(above, scale);
        return result;
    }
    if (steps >= kMaxGridPoints) {
        result.problem = Problem::TooManyValues;
        return result;
    }
    Axis axis;
    axis.scaledMin_ = *a;
    axis.scaledStep_ = *d;
    axis.scale_ = scale;
    axis.count_ = steps + 1;
    result.axis = axis;
    return result;
}

double Axis::value(std::int64_t i) const {
    return fromScaled(scaledMin_ + i * scaledStep_, scale_);
}

namespace {

// Indices 0 to n - 1 of one line of the grid (a row or a column), where the points under the
// upper line form a prefix and the points over the lower line a suffix, because both bounds move
// one way along the line. Estimates where the prefix ends and the suffix starts from fractional
// positions of the band's lines, then settles both with the exact tests: constant time.
template <class UnderUpper, class OverLower>
std::pair<std::int64_t, std::int64_t> admittedRange(std::int64_t n, double lastAt, double firstAt,
                                                    UnderUpper underUpper, OverLower overLower) {
    auto clamp = [n](double at) -> std::int64_t {
        const double idx = std::floor(at);
        if (!(idx > -1.0))
            return -1;
        if (!(idx < static_cast<double>(n)))
            return n - 1;
        return static_cast<std::int64_t>(idx);
    };
    // last: the largest index under the upper line (-1 when none).
    std::int64_t last = clamp(lastAt);
    while (last + 1 < n && underUpper(last + 1))
        ++last;
    while (last >= 0 && !underUpper(last))
        --last;
    // first: the smallest index over the lower line (n when none).
    std::int64_t first = clamp(firstAt) + 1;
    while (first - 1 >= 0 && overLower(first - 1))
        --first;
    while (first < n && !overLower(first))
        ++first;
    return {first, last};
}

double stepOf(const Axis& axis) {
    const std::int64_t n = axis.count();
    return n > 1 ? (axis.last() - axis.first()) / static_cast<double>(n - 1) : 1.0;
}

} // namespace

RowSpan rowSpan(const Grid& grid, std::int64_t row) {
    RowSpan span;
    span.row = row;
    span.pe = grid.pe.value(row);
    const double pe = span.pe;
    // Along a row both bounds s * pH + a and s * pH + b fall as pH rises.
    const Axis& pH = grid.pH;
    const double x0 = pH.first();
    const double dx = stepOf(pH);
    auto [first, last] = admittedRange(
        pH.count(), ((pe - kBandUpper) / kBandSlope - x0) / dx,
        ((pe - kBandLower) / kBandSlope - x0) / dx,
        [&](std::int64_t i) { return !(pe > kBandSlope * pH.value(i) + kBandUpper); },
        [&](std::int64_t i) { return !(pe < kBandSlope * pH.value(i) + kBandLower); });
    span.first = first;
    span.last = last;
    return span;
}

namespace {

// The admitted pe indices of the column of pH index col: along a column the bounds stay and pe
// rises, so the points under the upper line are a prefix and those over the lower line a suffix.
std::int64_t admittedInColumn(const Grid& grid, std::int64_t col) {
    const double sx = kBandSlope * grid.pH.value(col);
    const double upper = sx + kBandUpper;
    const double lower = sx + kBandLower;
    const Axis& pe = grid.pe;
    const double y0 = pe.first();
    const double dy = stepOf(pe);
    auto [first, last] = admittedRange(
        pe.count(), (upper - y0) / dy, (lower - y0) / dy - 1.0,
        [&](std::int64_t j) { return !(pe.value(j) > upper); },
        [&](std::int64_t j) { return !(pe.value(j) < lower); });
    return last >= first ? last - first + 1 : 0;
}

} // namespace

GridCounts countGrid(const Grid& grid) {
    GridCounts counts;
    counts.visited = grid.points();
    // Count along the shorter axis: the same points, by rows or by columns.
    if (grid.pH.count() < grid.pe.count()) {
        for (std::int64_t col = 0; col < grid.pH.count(); ++col)
            counts.admitted += admittedInColumn(grid, col);
        return counts;
    }
    sweepRows(grid, [&](const RowSpan& span) {
        counts.admitted += span.admitted();
        return true;
    });
    return counts;
}

} // namespace phpegen
