// The size of a saved figure and the part of the diagram it shows, as the command line and the
// Figure panel give them: "85x70mm", "3.35x2.75in", "1000x800px" (pixels at the figure's dpi), and
// ranges "2:12". Standard C++ only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace phpegen::results {

struct FigureSize {
    double widthMm = 85.0;
    double heightMm = 80.0;
};

// WIDTHxHEIGHT followed by mm, cm, in or px (px at dpi dots per inch); none on a mistake, with
// error saying what is wrong and how the value is written.
std::optional<FigureSize> parseFigureSize(std::string_view text, double dpi, std::string& error);

// The size as it is given back: "85x80mm".
std::string figureSizeText(const FigureSize& size);

// A figure's size in pixels at dpi dots per inch, rounded.
struct PixelSize {
    int width = 0;
    int height = 0;
};
PixelSize pixelsAt(const FigureSize& size, double dpi);

// "LOW:HIGH" with LOW < HIGH; none with error on a mistake.
struct ViewRange {
    double low = 0.0;
    double high = 0.0;
};
std::optional<ViewRange> parseViewRange(std::string_view text, std::string& error);

} // namespace phpegen::results
