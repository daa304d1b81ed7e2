// Fuzz target: the number text. Any bytes are read as a field text, and their first eight bytes
// also as a double and as an integer; the forms must agree with each other and read back.
#include "number_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace phpegen;

namespace {

void require(bool ok, const char* what, const std::string& detail) {
    if (ok)
        return;
    std::fprintf(stderr, "broken: %s [%s]\n", what, detail.c_str());
    std::abort();
}

// The normal doubles whose 15-digit form is still a normal double.
constexpr double kSmallest15 = 2.22507385850721e-308;
constexpr double kLargest15 = 1.79769313486231e308;

// The forms of one finite double.
void checkDouble(double v) {
    const std::string plain = plainNumber(v);
    require(!plain.empty() && plain.size() < kMaxNumberText, "plainNumber length", plain);
    require(plain != "-0", "plainNumber writes no -0", plain);
    require(plain.find_first_of(" ,") == std::string::npos, "plainNumber has no blank or comma",
            plain);
    const std::string mantissa = plain.substr(0, plain.find('e'));
    if (mantissa.find('.') != std::string::npos)
        require(mantissa.back() != '0' && mantissa.back() != '.', "no trailing zero", plain);
    if (plain.find('.') != std::string::npos)
        require(std::isdigit(static_cast<unsigned char>(plain[plain.find('.') - 1])) != 0,
                "a digit before the point", plain);
    require(plain.find_first_not_of("0123456789.e+-") == std::string::npos, "plainNumber digits",
            plain);

    const std::string printed = printNumber(v);
    const std::string expected = (plain[0] == '-' ? std::string() : std::string(" ")) + plain + " ";
    require(printed == expected, "printNumber is blank or sign, digits, blank", printed);

    // Round trip: the text reads back as a number that is written the same way. Values whose
    // 15-digit form leaves the range of normal doubles (subnormals, the smallest normals that
    // round below it, the largest that round above it) are refused by parseNumber as out of
    // range instead.
    const ParsedNumber back = parseNumberText(plain);
    if (std::fabs(v) >= kSmallest15 && std::fabs(v) <= kLargest15) {
        require(back.status == NumberStatus::Ok, "plainNumber reads back", plain);
        require(plainNumber(back.value) == plain, "plainNumber round trip", plain);
        require(std::fabs(back.value - v) <= std::fabs(v) * 1e-14, "value kept to 15 digits",
                plain);
    } else if (v != 0.0) {
        require(back.status != NumberStatus::NotANumber, "an extreme value is still a number form",
                plain);
    } else {
        require(back.status == NumberStatus::Ok && back.value == 0.0, "zero reads back", plain);
    }
}

void checkInteger(std::int64_t n) {
    const std::string plain = plainNumber(n);
    std::int64_t back = 0;
    auto r = std::from_chars(plain.data(), plain.data() + plain.size(), back);
    require(r.ec == std::errc() && r.ptr == plain.data() + plain.size() && back == n,
            "integer round trip", plain);
    const std::string printed = printNumber(n);
    require(printed == (n < 0 ? "" : " ") + plain + " ", "printNumber of an integer", printed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const ParsedNumber p = parseNumberText(text);
    const std::optional<double> q = parseNumber(text);
    require(q.has_value() == (p.status == NumberStatus::Ok), "parseNumber agrees",
            std::string(text));
    if (p.status == NumberStatus::Ok) {
        require(std::isfinite(p.value), "a parsed number is finite", std::string(text));
        require(*q == p.value || (std::isnan(*q) && std::isnan(p.value)), "same value",
                std::string(text));
        require(p.value == 0.0 || std::fabs(p.value) >= DBL_MIN, "no subnormal", std::string(text));
        checkDouble(p.value);
        // The same text with blanks around it is the same number.
        const ParsedNumber padded = parseNumberText(" \t" + std::string(text) + "\t ");
        require(padded.status == NumberStatus::Ok && padded.value == p.value, "blanks around",
                std::string(text));
        // The exact decimal, when it has at most 15 digits, is the value, and its 15-digit form.
        if (p.digits == 0) {
            require(p.value == 0.0 && p.decimal.mantissa == 0, "no digits is zero",
                    std::string(text));
        } else if (p.digits <= kSignificantDigits) {
            const std::string exact =
                std::to_string(p.decimal.mantissa) + "e" + std::to_string(p.decimal.exponent);
            double d = 0.0;
            std::from_chars(exact.data(), exact.data() + exact.size(), d);
            require(d == p.value, "the decimal is the value", exact);
            require(p.decimal.mantissa % 10 != 0, "no trailing zero in the mantissa", exact);
            const ParsedNumber written = parseNumberText(plainNumber(p.value));
            require(written.decimal.mantissa == p.decimal.mantissa &&
                        written.decimal.exponent == p.decimal.exponent,
                    "a value of 15 digits is written as typed", exact);
        }
    } else {
        require(p.value == 0.0, "no value without a number", std::string(text));
    }

    if (size >= 8) {
        double d = 0.0;
        std::memcpy(&d, data, sizeof d);
        if (std::isfinite(d))
            checkDouble(d);
        std::int64_t n = 0;
        std::memcpy(&n, data, sizeof n);
        checkInteger(n);
    }
    return 0;
}
