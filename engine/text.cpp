/*
 * Builds the small texts messages are made of: names quoted as they are or with control bytes
 * escaped and cut short, blanks of a chosen set trimmed, and seconds written as a duration.
 */
#include "text.h"

namespace phpegen {

std::string inQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

std::string quote(std::string_view text, std::size_t shown) {
    std::string out = "\"";
    std::size_t n = 0;
    for (char c : text) {
        // n counts the bytes already taken, so "..." appears only when a byte beyond the first
        // shown remains; a text of exactly shown bytes is kept whole.
        if (n++ == shown) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are copied unchanged, so UTF-8 names pass through.
        if (u < 0x20 || u == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string_view trim(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    // An empty or all-blank text gives an empty view.
    if (first == std::string_view::npos)
        return text.substr(text.size());
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string durationText(double seconds) {
    // Adding 0.5 rounds to the nearest second: 3599.6 becomes 3600, shown as "1 h 0 min"; from an
    // hour on, the seconds are dropped.
    const auto s = static_cast<long long>(seconds + 0.5);
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

} // namespace phpegen
