/*
 * Reads and writes a figure's size and a view range given as text. parseFigureSize turns
 * "WIDTHxHEIGHT" with a unit into millimetres and uses pixelsAt to hold the result within its
 * pixel limit at the figure's dpi. figureSizeText gives a size back in millimetres.
 */
#include "figure_size.h"

#include "number_text.h"

#include <charconv>
#include <cmath>

namespace phpegen::results {

namespace {

std::string text(double v) {
    return significantNumber(v, 6);
}

} // namespace

std::optional<FigureSize> parseFigureSize(std::string_view value, double dpi, std::string& error) {
    // Copied before value loses its unit suffix, so every error quotes the text exactly as given.
    const std::string given(value);
    const auto fail = [&](const std::string& why) -> std::optional<FigureSize> {
        error = "The figure's size \"" + given + "\" " + why +
                ": write it as WIDTHxHEIGHT with mm, cm, in or px, such as 85x70mm.";
        return std::nullopt;
    };
    struct Unit {
        std::string_view suffix;
        double mm; // millimetres per unit; 0 for pixels
    };
    const Unit units[] = {{"mm", 1.0}, {"cm", 10.0}, {"in", 25.4}, {"px", 0.0}};
    const Unit* unit = nullptr;
    for (const Unit& u : units) {
        // The suffix must leave something before it, so "mm" alone counts as having no unit;
        // suffixes match only in their own case, so "MM" is no unit.
        if (value.size() > u.suffix.size() &&
            value.substr(value.size() - u.suffix.size()) == u.suffix) {
            unit = &u;
            value.remove_suffix(u.suffix.size());
            break;
        }
    }
    if (!unit)
        return fail("has no unit");
    const std::size_t x = value.find_first_of("xX");
    if (x == std::string_view::npos)
        return fail("has no x between its width and height");
    const auto w = parseNumber(value.substr(0, x)), h = parseNumber(value.substr(x + 1));
    if (!w || !h)
        return fail("has a width or height that is no number");
    // Written as negations so that a NaN width or height fails as well.
    if (!(*w > 0) || !(*h > 0))
        return fail("needs a width and height above 0");
    // Pixels become millimetres at dpi: 1000px at 300 dpi is 1000 × 25.4 / 300 ≈ 84.7 mm.
    const double perUnit = unit->mm > 0 ? unit->mm : 25.4 / dpi;
    FigureSize size{*w * perUnit, *h * perUnit};
    // A figure from a stamp to a poster: at most 2 m and, in pixels, at most 20,000 a side.
    const PixelSize px = pixelsAt(size, dpi);
    if (size.widthMm < 10 || size.heightMm < 10)
        return fail("is smaller than 10 mm a side");
    // At 300 dpi the pixel limit binds first, at 20000 × 25.4 / 300 ≈ 1693 mm, below 2 m.
    if (size.widthMm > 2000 || size.heightMm > 2000 || px.width > 20000 || px.height > 20000)
        return fail("is larger than 2 m or 20,000 pixels a side at the figure's dpi");
    return size;
}

std::string figureSizeText(const FigureSize& size) {
    return text(size.widthMm) + "x" + text(size.heightMm) + "mm";
}

// Rounded to the nearest pixel: 85 mm at 300 dpi is 1003.9 pixels, so 1004.
PixelSize pixelsAt(const FigureSize& size, double dpi) {
    return {static_cast<int>(std::lround(size.widthMm / 25.4 * dpi)),
            static_cast<int>(std::lround(size.heightMm / 25.4 * dpi))};
}

std::optional<ViewRange> parseViewRange(std::string_view value, std::string& error) {
    const std::size_t colon = value.find(':');
    const auto lo =
        colon == std::string_view::npos ? std::nullopt : parseNumber(value.substr(0, colon));
    const auto hi =
        colon == std::string_view::npos ? std::nullopt : parseNumber(value.substr(colon + 1));
    // Text without a colon parses as neither bound; the negated comparison also rejects equal and
    // reversed bounds and NaN, so "2:12" passes while "12:2" and "5:5" do not.
    if (!lo || !hi || !(*lo < *hi)) {
        error = "The view \"" + std::string(value) +
                "\" is no range: write it as LOW:HIGH with LOW below HIGH, such as 2:12.";
        return std::nullopt;
    }
    return ViewRange{*lo, *hi};
}

} // namespace phpegen::results
