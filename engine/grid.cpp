#include "grid.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

namespace phpegen {

bool inBand(const Band& band, double pH, double pe) {
    const double sx = band.slope * pH;
    const double upper = sx + band.upper;
    const double lower = sx + band.lower;
    return !(pe > upper) && !(pe < lower);
}

bool inBand(double pH, double pe) {
    return inBand(kFixedBand, pH, pe);
}

namespace {

// A finite double as its shortest round-trip decimal (at most 17 digits).
DecimalNumber toDecimal(double v) {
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
    DecimalNumber d{negative ? -m : m, exp10 - fracDigits};
    while (d.mantissa != 0 && d.mantissa % 10 == 0) {
        d.mantissa /= 10;
        ++d.exponent;
    }
    if (d.mantissa == 0)
        d.exponent = 0;
    return d;
}

__extension__ typedef __int128 Wide; // exact sums of two scaled values

constexpr int kMaxPow10 = 18;
constexpr std::int64_t kDigitsLimit = 1'000'000'000'000'000; // 10^kSignificantDigits

std::int64_t pow10(int n) {
    std::int64_t p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// m * 10^shift, or nothing when that leaves 64 bits.
std::optional<std::int64_t> shifted(std::int64_t m, std::int64_t shift) {
    if (m == 0)
        return 0;
    if (shift < 0 || shift > kMaxPow10)
        return std::nullopt;
    std::int64_t out = 0;
    if (__builtin_mul_overflow(m, pow10(static_cast<int>(shift)), &out))
        return std::nullopt;
    return out;
}

Wide magnitude(Wide v) {
    return v < 0 ? -v : v;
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

// scaled / 10^scale exactly, in the form values are written in when it has at most 15 significant
// digits, and in full otherwise.
std::string scaledText(Wide scaled, int scale) {
    Wide digits = magnitude(scaled);
    int trailing = 0;
    while (digits != 0 && digits % 10 == 0 && trailing < scale) {
        digits /= 10;
        ++trailing;
    }
    if (magnitude(scaled) <= std::numeric_limits<std::int64_t>::max() && digits < kDigitsLimit)
        return plainNumber(fromScaled(static_cast<std::int64_t>(scaled), scale));
    std::string text;
    for (Wide v = magnitude(scaled); v != 0 || static_cast<int>(text.size()) <= scale; v /= 10) {
        if (static_cast<int>(text.size()) == scale && scale > 0)
            text += '.';
        text += static_cast<char>('0' + static_cast<int>(v % 10));
    }
    if (scaled < 0)
        text += '-';
    std::reverse(text.begin(), text.end());
    if (scale > 0) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

} // namespace

Axis::Result Axis::make(double min, double max, double step) {
    return make(toDecimal(min), toDecimal(max), toDecimal(step));
}

Axis::Result Axis::make(DecimalNumber min, DecimalNumber max, DecimalNumber step, bool single) {
    Result result;
    if (step.mantissa <= 0) {
        result.problem = Problem::StepNotPositive;
        return result;
    }
    for (const DecimalNumber& d : {min, max, step}) {
        if (magnitude(d.mantissa) >= kDigitsLimit) {
            result.problem = Problem::TooManyDigits;
            return result;
        }
    }
    // All three as integers of one scale: value = scaled / 10^scale.
    std::int64_t scale = 0;
    for (const DecimalNumber& d : {min, max, step}) {
        if (d.mantissa != 0)
            scale = std::max<std::int64_t>(scale, -static_cast<std::int64_t>(d.exponent));
    }
    const auto a = shifted(min.mantissa, min.exponent + scale);
    const auto b = shifted(max.mantissa, max.exponent + scale);
    const auto d = shifted(step.mantissa, step.exponent + scale);
    if (single && a && b && d && *b == *a) {
        Axis axis;
        axis.scaledMin_ = *a;
        axis.scaledStep_ = *d;
        axis.scale_ = static_cast<int>(scale);
        axis.count_ = 1;
        result.axis = axis;
        return result;
    }
    if (!a || !b || !d || *b <= *a) {
        result.problem = Problem::TooManyDigits;
        return result;
    }
    const Wide span = Wide{*b} - *a;
    const Wide steps = span / *d;
    if (span % *d != 0) {
        result.problem = Problem::MissesMaximum;
        const Wide below = *a + steps * *d;
        result.below = scaledText(below, static_cast<int>(scale));
        result.above = scaledText(below + *d, static_cast<int>(scale));
        return result;
    }
    if (steps >= kMaxGridPoints) {
        result.problem = Problem::TooManyValues;
        return result;
    }
    // min and max have at most 15 significant digits as typed; the values between them have as
    // many as their scaled integers, and the largest of those in size are next to the ends.
    if (steps >= 2 &&
        (magnitude(Wide{*a} + *d) >= kDigitsLimit || magnitude(Wide{*b} - *d) >= kDigitsLimit)) {
        result.problem = Problem::TooManyDigits;
        return result;
    }
    // A value that crosses zero may come nearer to it than a double holds 15 digits for.
    if (*a < 0 && *b > 0) {
        const Wide below = *a + (-Wide{*a}) / *d * *d;
        for (const Wide k : {below, below + *d}) {
            const double v = fromScaled(static_cast<std::int64_t>(k), static_cast<int>(scale));
            if (k != 0 && std::fpclassify(v) == FP_SUBNORMAL) {
                result.problem = Problem::TooManyDigits;
                return result;
            }
        }
    }
    Axis axis;
    axis.scaledMin_ = *a;
    axis.scaledStep_ = *d;
    axis.scale_ = static_cast<int>(scale);
    axis.count_ = static_cast<std::int64_t>(steps) + 1;
    result.axis = axis;
    return result;
}

double Axis::value(std::int64_t i) const {
    return fromScaled(scaledMin_ + i * scaledStep_, scale_);
}

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::optional<AxisName> parseAxisName(std::string_view text) {
    if (sameLetters(text, "ph"))
        return AxisName{Quantity::PH, {}};
    if (sameLetters(text, "pe"))
        return AxisName{Quantity::Pe, {}};
    if (sameLetters(text, "temp"))
        return AxisName{Quantity::Temp, {}};
    if (text.size() > 4 && sameLetters(text.substr(0, 4), "log:")) {
        const std::string_view element = text.substr(4);
        for (const char c : element)
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == ';')
                return std::nullopt;
        return AxisName{Quantity::LogTotal, std::string(element)};
    }
    return std::nullopt;
}

std::string axisNameText(const AxisName& name) {
    switch (name.quantity) {
    case Quantity::PH:
        return "pH";
    case Quantity::Pe:
        return "pe";
    case Quantity::Temp:
        return "temp";
    case Quantity::LogTotal:
        return "log:" + name.element;
    }
    return {};
}

int logTotalDigits(const Axis& axis) {
    return std::min(kSignificantDigits, axis.scale() + 2);
}

std::size_t axisTextTo(char* out, const AxisName& name, const Axis& axis, std::int64_t i) {
    switch (name.quantity) {
    case Quantity::PH:
    case Quantity::Pe:
    case Quantity::Temp:
        break;
    case Quantity::LogTotal: {
        const long double amount = std::pow(10.0L, static_cast<long double>(axis.value(i)));
        const auto r = std::to_chars(out, out + kMaxNumberText, static_cast<double>(amount),
                                     std::chars_format::general, logTotalDigits(axis));
        return static_cast<std::size_t>(r.ptr - out);
    }
    }
    return printNumberTo(out, axis.value(i));
}

bool admits(const Grid& grid, std::int64_t column, std::int64_t row) {
    return !grid.banded() || inBand(grid.band, grid.pH.value(column), grid.pe.value(row));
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

GridIndex indexOfSolution(const Grid& grid, std::int64_t solution) {
    const GridIndex whole{(solution - 1) / grid.pH.count(), (solution - 1) % grid.pH.count()};
    if (!grid.segments)
        return whole;
    const auto& segments = *grid.segments;
    const auto after = std::upper_bound(
        segments.begin(), segments.end(), whole, [](const GridIndex& at, const Segment& s) {
            return at.row < s.row || (at.row == s.row && at.column < s.first);
        });
    if (after == segments.begin())
        return {0, -1};
    const Segment& s = *(after - 1);
    const auto row = static_cast<std::int64_t>(after - 1 - segments.begin());
    return {row, s.row == whole.row && whole.column <= s.last ? whole.column : -1};
}

std::vector<Segment> segmentsOf(const Grid& grid, const std::vector<std::int64_t>& solutions) {
    std::vector<Segment> segments;
    for (const std::int64_t solution : solutions) {
        const std::int64_t row = (solution - 1) / grid.pH.count();
        const std::int64_t column = (solution - 1) % grid.pH.count();
        if (!segments.empty() && segments.back().row == row && segments.back().last + 1 == column)
            ++segments.back().last;
        else
            segments.push_back({row, column, column});
    }
    return segments;
}

RowSpan rowSpan(const Grid& grid, std::int64_t row) {
    RowSpan span;
    span.row = row;
    if (grid.segments) {
        const Segment& s = (*grid.segments)[static_cast<std::size_t>(row)];
        span.pe = grid.pe.value(s.row);
        span.first = s.first;
        span.last = s.last;
        return span;
    }
    span.pe = grid.pe.value(row);
    if (!grid.banded()) {
        span.first = 0;
        span.last = grid.pH.count() - 1;
        return span;
    }
    const double pe = span.pe;
    // Along a row both bounds s * pH + a and s * pH + b fall as pH rises.
    const Axis& pH = grid.pH;
    const Band& band = grid.band;
    const double x0 = pH.first();
    const double dx = stepOf(pH);
    auto [first, last] = admittedRange(
        pH.count(), ((pe - band.upper) / band.slope - x0) / dx,
        ((pe - band.lower) / band.slope - x0) / dx,
        [&](std::int64_t i) { return !(pe > band.slope * pH.value(i) + band.upper); },
        [&](std::int64_t i) { return !(pe < band.slope * pH.value(i) + band.lower); });
    span.first = first;
    span.last = last;
    return span;
}

std::int64_t nextRowWithPoints(const Grid& grid, const RowSpan& empty) {
    if (grid.segments)
        return empty.row + 1;
    // No pH value under the upper line: pe is above the band everywhere, and later rows more so.
    if (empty.last < 0)
        return grid.pe.count();
    // The columns up to last lie under the upper line but the row is below their lower lines,
    // the highest of which is at last; the columns beyond lie above the upper line, as every later
    // row does there. So the next row that may hold points is the first one that reaches the
    // lower line at last, found with the band test's own arithmetic.
    const double lower = grid.band.slope * grid.pH.value(empty.last) + grid.band.lower;
    std::int64_t lo = empty.row + 1;
    std::int64_t hi = grid.pe.count();
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (grid.pe.value(mid) < lower)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

namespace {

// The admitted pe indices of the column of pH index col: along a column the bounds stay and pe
// rises, so the points under the upper line are a prefix and those over the lower line a suffix.
std::pair<std::int64_t, std::int64_t> admittedInColumn(const Grid& grid, std::int64_t col) {
    if (!grid.banded())
        return {0, grid.pe.count() - 1};
    const double sx = grid.band.slope * grid.pH.value(col);
    const double upper = sx + grid.band.upper;
    const double lower = sx + grid.band.lower;
    const Axis& pe = grid.pe;
    const double y0 = pe.first();
    const double dy = stepOf(pe);
    auto [first, last] = admittedRange(
        pe.count(), (upper - y0) / dy, (lower - y0) / dy - 1.0,
        [&](std::int64_t j) { return !(pe.value(j) > upper); },
        [&](std::int64_t j) { return !(pe.value(j) < lower); });
    return {first, last};
}

template <class Int> Int floorDiv(Int a, Int b) {
    const Int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

template <class Int> Int ceilDiv(Int a, Int b) {
    return -floorDiv<Int>(-a, b);
}

constexpr auto kPowers = [] {
    std::array<Wide, kMaxPow10 + 2> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}();

Wide pow10Wide(int n) {
    return kPowers[static_cast<std::size_t>(n)];
}

// Digits of |v|, for |v| below 10^19.
int decimalDigits(Wide v) {
    v = magnitude(v);
    int d = 1;
    while (d <= kMaxPow10 && v >= kPowers[static_cast<std::size_t>(d)])
        ++d;
    return d;
}

// The summed lengths of the written forms (printNumber) of an axis's values over an index range,
// from the digit patterns of its scaled integers k = a + i * d: within the values of one sign and
// digit count every length follows from how many trailing zeros k has, and the values with at
// least j of them recur every so many indices. A few divisions per digit count the range spans,
// whatever its length.
class AxisText {
  public:
    explicit AxisText(const Axis& axis)
        : a_(axis.scaledMin()), d_(axis.scaledStep()), scale_(axis.scale()) {
        // i * d = -a (mod 10^j): solvable when gcd(d, 10^j) divides a, then i = first (mod period).
        for (int j = 1; j <= kMaxPow10; ++j) {
            const std::int64_t m = pow10(j);
            const std::int64_t g = std::gcd(d_ % m, m);
            if (a_ % g != 0)
                continue;
            const std::int64_t period = m / g;
            // The inverse of d / g modulo period, by the extended Euclid.
            Wide r0 = (d_ / g) % period, r1 = period, s0 = 1, s1 = 0;
            while (r1 != 0) {
                const Wide q = r0 / r1;
                std::tie(r0, r1) = std::pair{r1, r0 - q * r1};
                std::tie(s0, s1) = std::pair{s1, s0 - q * s1};
            }
            const Wide inverse = ((s0 % period) + period) % period;
            const Wide target = ((-Wide{a_} / g) % period + period) % period;
            multiples_[j] = {period, static_cast<std::int64_t>(target * inverse % period)};
        }
    }

    std::int64_t length(std::int64_t i0, std::int64_t i1) const {
        if (i1 < i0)
            return 0;
        std::int64_t total = 2 * (i1 - i0 + 1); // the blank or sign before, the blank after
        const Wide k0 = a_ + Wide{i0} * d_;
        const Wide k1 = a_ + Wide{i1} * d_;
        if (k0 <= 0 && k1 >= 0 && a_ % d_ == 0)
            total += 1; // "0"
        if (k0 < 0)     // the negative values, by the digit counts of their magnitudes
            total += lengthBetween(-std::min<Wide>(k1, -1), -k0, -1, i0, i1);
        if (k1 > 0)
            total += lengthBetween(std::max<Wide>(k0, 1), k1, 1, i0, i1);
        return total;
    }

  private:
    struct Multiples {
        std::int64_t period = 0; // 0: k is never a multiple of 10^j
        std::int64_t first = 0;
    };

    // The values of the given sign whose magnitude lies in [low, high], within indices [i0, i1].
    std::int64_t lengthBetween(Wide low, Wide high, int sign, std::int64_t i0,
                               std::int64_t i1) const {
        std::int64_t total = 0;
        const int most = decimalDigits(high);
        for (int digits = decimalDigits(low); digits <= most; ++digits) {
            const Wide from = sign > 0 ? pow10Wide(digits - 1) : 1 - pow10Wide(digits);
            const Wide to = sign > 0 ? pow10Wide(digits) - 1 : -pow10Wide(digits - 1);
            const auto first =
                static_cast<std::int64_t>(std::max<Wide>(i0, ceilDiv<Wide>(from - a_, d_)));
            const auto last =
                static_cast<std::int64_t>(std::min<Wide>(i1, floorDiv<Wide>(to - a_, d_)));
            if (last >= first)
                total += classLength(digits, first, last);
        }
        return total;
    }

    // How many i in [first, last] have 10^j dividing k.
    std::int64_t multiplesOf(int j, std::int64_t first, std::int64_t last) const {
        if (j <= 0)
            return last - first + 1;
        if (j > kMaxPow10 || multiples_[j].period == 0)
            return 0; // no k other than 0 has so many trailing zeros
        const Multiples& m = multiples_[j];
        return floorDiv(last - m.first, m.period) - floorDiv(first - 1 - m.first, m.period);
    }

    // The lengths of the texts, without sign or blanks, of the values whose |k| has the given
    // digit count: fixed form (2.35, 0.0001) from 10^-4 to below 10^15, else exponent form
    // (1.5e-05, 1e+15), as plainNumber writes them.
    std::int64_t classLength(int digits, std::int64_t first, std::int64_t last) const {
        const std::int64_t count = last - first + 1;
        const int exponent = digits - 1 - scale_;
        if (exponent >= -4 && exponent < 15) {
            // Integer digits ("0" below 1), then the point and the fraction that is left once
            // the trailing zeros are gone: scale - min(trailing zeros, scale) digits.
            std::int64_t length = count * std::max(1, digits - scale_) + count * scale_;
            for (int j = 1; j <= scale_ && j <= kMaxPow10; ++j)
                length -= multiplesOf(j, first, last);
            if (scale_ > 0)
                length += count - multiplesOf(scale_, first, last); // the point
            return length;
        }
        // Significant digits (digits less trailing zeros), a point after the first when there are
        // more, "e", the exponent's sign and at least two digits.
        std::int64_t length = count * digits;
        for (int j = 1; j < digits; ++j)
            length -= multiplesOf(j, first, last);
        if (digits > 1)
            length += count - multiplesOf(digits - 1, first, last);
        return length + count * (2 + std::max(2, decimalDigits(exponent)));
    }

    std::int64_t a_;
    std::int64_t d_;
    int scale_;
    Multiples multiples_[kMaxPow10 + 1];
};

// The summed lengths of " n " for the solution numbers a, a + step, ..., count of them (a >= 1).
std::int64_t solutionTextLength(std::int64_t a, std::int64_t step, std::int64_t count) {
    std::int64_t total = 2 * count;
    const std::int64_t last = a + (count - 1) * step;
    const int most = decimalDigits(last);
    for (int digits = decimalDigits(a); digits <= most; ++digits) {
        const std::int64_t from = std::max(a, pow10(digits - 1));
        const std::int64_t to = std::min(last, pow10(digits) - 1);
        if (to >= from)
            total += digits * (floorDiv(to - a, step) - ceilDiv(from - a, step) + 1);
    }
    return total;
}

std::int64_t printLength(double value) {
    char buf[kMaxNumberText];
    return static_cast<std::int64_t>(printNumberTo(buf, value));
}

} // namespace

namespace {

// The summed lengths of the texts of an axis's values i0 to i1 as a head copy writes them.
class AxisLengths {
  public:
    AxisLengths(const AxisName& name, const Axis& axis) : name_(name), axis_(axis) {
        if (name.quantity != Quantity::LogTotal)
            linear_.emplace(axis);
    }
    std::int64_t length(std::int64_t i0, std::int64_t i1) const {
        if (linear_)
            return linear_->length(i0, i1);
        std::int64_t total = 0;
        char buf[kMaxNumberText];
        for (std::int64_t i = i0; i <= i1; ++i)
            total += static_cast<std::int64_t>(axisTextTo(buf, name_, axis_, i));
        return total;
    }

  private:
    const AxisName& name_;
    const Axis& axis_;
    std::optional<AxisText> linear_;
};

} // namespace

GridCounts countGrid(const Grid& grid) {
    GridCounts counts;
    if (!grid.banded() && !grid.segments) {
        // Every point: each x value once in every row, each y value once in every column.
        const std::int64_t nx = grid.pH.count();
        const std::int64_t ny = grid.pe.count();
        counts.visited = counts.admitted = nx * ny;
        counts.pHText = ny * AxisLengths(grid.axes.x, grid.pH).length(0, nx - 1);
        counts.peText = nx * AxisLengths(grid.axes.y, grid.pe).length(0, ny - 1);
        counts.solutionText = solutionTextLength(1, 1, nx * ny);
        return counts;
    }
    counts.visited = grid.points();
    const std::int64_t perRow = grid.pH.count(); // from one row's number to the next
    // Count along the shorter axis: the same points, by rows or by columns.
    if (grid.banded() && grid.pH.count() < grid.pe.count()) {
        const AxisText peText(grid.pe);
        for (std::int64_t col = 0; col < grid.pH.count(); ++col) {
            const auto [first, last] = admittedInColumn(grid, col);
            if (last < first)
                continue;
            const std::int64_t n = last - first + 1;
            counts.admitted += n;
            counts.pHText += n * printLength(grid.pH.value(col));
            counts.peText += peText.length(first, last);
            counts.solutionText += solutionTextLength(solutionNumber(grid, first, col), perRow, n);
        }
        return counts;
    }
    const AxisLengths pHText(grid.axes.x, grid.pH);
    sweepRows(grid, [&](const RowSpan& span) {
        const std::int64_t n = span.admitted();
        char buf[kMaxNumberText];
        counts.admitted += n;
        counts.peText += n * static_cast<std::int64_t>(axisTextTo(buf, grid.axes.y, grid.pe,
                                                                  peIndexOfRow(grid, span.row)));
        counts.pHText += pHText.length(span.first, span.last);
        counts.solutionText += solutionTextLength(solutionNumber(grid, span.row, span.first), 1, n);
        return true;
    });
    return counts;
}

} // namespace phpegen
