/*
 * Converts between numbers and text without consulting the locale. parseNumberText first checks
 * the whole form by hand, then derives an exact decimal (mantissa and exponent) from the digits,
 * and finally takes the double from from_chars, reporting overflow and subnormal results as out of
 * range; parseNumber keeps only its value. The writers are built on to_chars: printNumberTo wraps
 * plainNumberTo's text in blanks, groupedCount puts commas into plainNumber's digits, and sizeText
 * rounds a byte count to three significant digits in powers of 1000.
 */
#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace phpegen {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

ParsedNumber parseNumberText(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    // Only blanks and tabs are trimmed, so a newline or other whitespace makes the text no number.
    std::string_view t = text.substr(b, e - b);

    // Check the whole form first; from_chars alone would also take "inf", "nan" and stop early.
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    const std::size_t numberStart = i;
    std::size_t intDigits = 0;
    while (i < t.size() && isDigit(t[i])) {
        ++i;
        ++intDigits;
    }
    std::size_t fracDigits = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i])) {
            ++i;
            ++fracDigits;
        }
    }
    // At least one digit is needed before or after the point, so ".", "+" and "-." are rejected
    // here.
    if (intDigits + fracDigits == 0)
        return {};
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return {};
    }
    // Anything after the form (letters, a second point, a comma) rejects the whole text.
    if (i != t.size())
        return {};

    // The exact decimal: the digits without the point, then the exponent moved by the fraction.
    std::string_view digits =
        t.substr(numberStart, intDigits + (fracDigits > 0 ? 1 : 0) + fracDigits);
    // Worked example for "12.50e3": digits is "12.50", fracDigits 2, so the exponent starts at -2,
    // becomes 1 after e3 and 2 after the trailing zero is stripped, giving 125e2 = 12500.
    std::int64_t exponent = -static_cast<std::int64_t>(fracDigits);
    // This is the index of the e or E; the boolean adds one for a point, which is present even
    // when fracDigits is 0, as in "5.".
    const std::size_t expAt =
        numberStart + intDigits + fracDigits +
        (numberStart + intDigits < t.size() && t[numberStart + intDigits] == '.');
    if (expAt < t.size()) {
        std::size_t k = expAt + 1;
        const bool expNegative = t[k] == '-';
        if (t[k] == '+' || t[k] == '-')
            ++k;
        std::int64_t e = 0;
        for (; k < t.size(); ++k)
            e = std::min<std::int64_t>(e * 10 + (t[k] - '0'), std::int64_t{1} << 40);
        exponent += expNegative ? -e : e;
    }
    // Leading zeros and the point carry no value. Each stripped trailing zero raises the exponent,
    // but a stripped point does not: "0.0250" gives 25e-3.
    std::size_t lead = 0;
    while (lead < digits.size() && (digits[lead] == '0' || digits[lead] == '.'))
        ++lead;
    std::size_t end = digits.size();
    while (end > lead && (digits[end - 1] == '0' || digits[end - 1] == '.')) {
        if (digits[end - 1] == '0')
            ++exponent;
        --end;
    }
    int significant = 0;
    std::int64_t mantissa = 0;
    for (std::size_t k = lead; k < end; ++k) {
        if (digits[k] == '.')
            continue;
        // Digits past kSignificantDigits are still counted but not accumulated, so the mantissa
        // cannot overflow, and the decimal is then left unset.
        if (++significant <= kSignificantDigits)
            mantissa = mantissa * 10 + (digits[k] - '0');
    }

    double value = 0.0;
    // The parse starts after the sign; the sign is applied to the result afterwards.
    const char* first = t.data() + numberStart;
    const char* last = t.data() + t.size();
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        return {NumberStatus::OutOfRange, 0.0, 0, {}};
    if (ec != std::errc() || ptr != last || !std::isfinite(value))
        return {};
    // A nonzero subnormal would lose digits, so it counts as out of range, the same as an
    // overflow.
    if (value != 0.0 && std::fpclassify(value) == FP_SUBNORMAL)
        return {NumberStatus::OutOfRange, 0.0, 0, {}};
    ParsedNumber parsed{NumberStatus::Ok, negative ? -value : value, significant, {}};
    // For zero, significant is 0, so decimal keeps its default of {0, 0}.
    if (significant > 0 && significant <= kSignificantDigits)
        parsed.decimal = {negative ? -mantissa : mantissa, static_cast<int>(exponent)};
    return parsed;
}

std::optional<double> parseNumber(std::string_view text) {
    ParsedNumber p = parseNumberText(text);
    if (p.status != NumberStatus::Ok)
        return std::nullopt;
    return p.value;
}

std::size_t plainNumberTo(char* out, double value) {
    // Zero, including -0.0 (which compares equal to 0.0), is written as "0", so "-0" never
    // appears.
    if (value == 0.0) {
        out[0] = '0';
        return 1;
    }
    auto r = std::to_chars(out, out + kMaxNumberText, value, std::chars_format::general, 15);
    return static_cast<std::size_t>(r.ptr - out);
}

std::string plainNumber(double value) {
    char buf[kMaxNumberText];
    return std::string(buf, plainNumberTo(buf, value));
}

std::string significantNumber(double value, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                 std::clamp(digits, 1, 17));
    return std::string(buf, r.ptr);
}

std::string plainNumber(std::int64_t value) {
    char buf[kMaxNumberText];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string groupedCount(std::int64_t value) {
    const std::string digits = plainNumber(value);
    const std::size_t sign = value < 0 ? 1 : 0;
    std::string out = digits.substr(0, sign);
    const std::size_t n = digits.size() - sign;
    for (std::size_t k = 0; k < n; ++k) {
        // A comma precedes each group whose remaining count is a multiple of three: for 7 digits,
        // commas go before k=1 and k=4, giving "1,234,567".
        if (k > 0 && (n - k) % 3 == 0)
            out += ',';
        out += digits[sign + k];
    }
    return out;
}

std::size_t printNumberTo(char* out, double value) {
    std::size_t n = 0;
    // Written as !(value < 0.0) so that NaN also gets the leading blank.
    if (!(value < 0.0))
        out[n++] = ' ';
    n += plainNumberTo(out + n, value);
    out[n++] = ' ';
    return n;
}

std::size_t printNumberTo(char* out, std::int64_t value) {
    std::size_t n = 0;
    if (value >= 0)
        out[n++] = ' ';
    // n is measured from out, so it includes the leading blank; the last byte of the buffer stays
    // free for the trailing blank.
    n = static_cast<std::size_t>(std::to_chars(out + n, out + kMaxNumberText - 1, value).ptr - out);
    out[n++] = ' ';
    return n;
}

std::string printNumber(double value) {
    char buf[kMaxNumberText];
    return std::string(buf, printNumberTo(buf, value));
}

std::string printNumber(std::int64_t value) {
    char buf[kMaxNumberText];
    return std::string(buf, printNumberTo(buf, value));
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Three significant digits, rounded half up in integers.
    int digits = static_cast<int>(std::to_string(bytes).size());
    std::uint64_t unitOfLast = 1;
    for (int i = 3; i < digits; ++i)
        unitOfLast *= 10;
    std::uint64_t kept = bytes / unitOfLast + (bytes % unitOfLast >= (unitOfLast + 1) / 2 ? 1 : 0);
    if (kept == 1000) { // 999.6 kB is 1 MB
        kept = 100;
        ++digits;
    }
    const int unit = (digits - 1) / 3; // 1 for kB
    const int whole = digits - 3 * unit;
    std::string text = std::to_string(kept);
    // When whole is 3, kept is already the integer part and needs no point.
    if (whole < 3) {
        text.insert(static_cast<std::size_t>(whole), ".");
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text + " " + kUnits[unit - 1];
}

} // namespace phpegen
