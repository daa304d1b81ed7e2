#include "window_placement.h"

#include <algorithm>

namespace phpegen {

std::optional<QRect> besideWindow(const QRect& main, QSize natural, QSize minimum,
                                  const QRect& available, int gap) {
    const int right = available.x() + available.width() - (main.x() + main.width() + gap);
    const int left = main.x() - gap - available.x();
    int width = natural.width();
    int x = 0;
    if (right >= width) {
        x = main.x() + main.width() + gap;
    } else if (left >= width) {
        x = main.x() - gap - width;
    } else if (std::max(right, left) >= minimum.width()) {
        width = std::max(right, left);
        x = right >= left ? main.x() + main.width() + gap : available.x();
    } else {
        // No room beside it: over the main window's side nearer the screen's edge with more
        // room (its right, where the main window has its fewest controls, on a tie), as narrow
        // as the window may be; the Window menu brings either forward.
        width = std::min(std::max(std::max(right, left), minimum.width()), available.width());
        x = right >= left ? available.x() + available.width() - width : available.x();
    }
    const int height = std::max(std::min(natural.height(), available.height()), minimum.height());
    const int lowest = available.y() + available.height() - height;
    const int y = std::max(std::min(main.y(), lowest), available.y());
    return QRect(x, y, width, height);
}

} // namespace phpegen
