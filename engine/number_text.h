// Number text: the one place where numbers become text and text becomes numbers.
// Locale-free: a decimal point is always a point, whatever the process locale says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace phpegen {

enum class NumberStatus { Ok, NotANumber, OutOfRange };

// Values are written with at most this many significant digits, and so are read with no more.
inline constexpr int kSignificantDigits = 15;

// A decimal exactly as typed: mantissa * 10^exponent, the mantissa without trailing zeros (0 for
// zero, with exponent 0).
struct DecimalNumber {
    std::int64_t mantissa = 0;
    int exponent = 0;
};

struct ParsedNumber {
    NumberStatus status = NumberStatus::NotANumber;
    double value = 0.0;
    // The significant digits of the text (leading and trailing zeros not counted: "0.0250" has
    // 2), and when they are at most kSignificantDigits the text's exact decimal.
    int digits = 0;
    DecimalNumber decimal;
};

// Reads an optional sign, digits with an optional fraction (".5" and "5." are read too) and an
// optional exponent (E or e, then an optionally signed integer), with blanks or tabs around it.
// Anything else (letters, "nan", "inf", hexadecimal, a comma as separator) is not a number; a value
// beyond the range of a double, or so small that it would lose its digits, is out of range.
ParsedNumber parseNumberText(std::string_view text);

// The value of parseNumberText when it is Ok.
std::optional<double> parseNumber(std::string_view text);

// Longest text plainNumber can produce (sign, 15 digits, point, exponent) plus room to spare.
inline constexpr std::size_t kMaxNumberText = 32;

// The value rounded to 15 significant digits and written in the shortest way: no trailing zeros
// after the point, no point when the rounded value is whole, a leading zero before a fraction
// below one, exponent form for very large and very small values. "-" before a negative value,
// never "-0". Writes into out (at least kMaxNumberText chars) and returns the length.
std::size_t plainNumberTo(char* out, double value);
std::string plainNumber(double value);
std::string plainNumber(std::int64_t value);
// The value with at most `digits` significant digits (1 to 17), as printf's %g writes it in the
// C locale ("85.5", "0.0001", "1e-05"), whatever the process locale says.
std::string significantNumber(double value, int digits);
// A count as the command line writes it: thousands grouped by commas ("11,797", "-1,234,567",
// "999"), the same on every machine whatever the locale.
std::string groupedCount(std::int64_t value);

// A blank (or the minus sign of a negative value), the digits, and one blank: " 7 ", "-4 ".
std::size_t printNumberTo(char* out, double value);
std::size_t printNumberTo(char* out, std::int64_t value);
std::string printNumber(double value);
std::string printNumber(std::int64_t value);

// A size in bytes as people read it, in powers of 1000 with three significant digits and no
// trailing zeros: "812 bytes", "12.8 kB", "442 MB", "4.45 GB".
std::string sizeText(std::uint64_t bytes);

} // namespace phpegen
