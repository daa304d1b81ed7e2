// Texts for messages, in one place: names in quotes, blanks trimmed, durations.
#pragma once

#include <string>
#include <string_view>

namespace phpegen {

// A text in double quotes as it is: "fe.pqi".
std::string inQuotes(std::string_view text);

// A text in double quotes for a message, with bytes that are not printable shown as \xNN and a
// text longer than `shown` bytes cut short with "...".
std::string quote(std::string_view text, std::size_t shown = 60);
// A file's name in quotes for a message: whole, bytes that are not printable shown as \xNN.
inline std::string quotePath(std::string_view path) {
    return quote(path, 4096);
}

// The blanks of a line of fields (a tab-separated file): blank, tab and a line's carriage return.
inline constexpr std::string_view kLineBlanks = " \t\r";
// Every blank of C's isspace in the "C" locale, line ends too.
inline constexpr std::string_view kAllBlanks = " \t\r\n\v\f";

// The text without the given blanks at its start and end.
std::string_view trim(std::string_view text, std::string_view blanks);

// A duration as people read it, rounded to the second: "42 s", "3 min 5 s", "2 h 10 min".
std::string durationText(double seconds);

} // namespace phpegen
