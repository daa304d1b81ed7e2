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
        return std::nullopt;
    }
    const int height = std::max(std::min(natural.height(), available.height()), minimum.height());
    const int lowest = available.y() + available.height() - height;
    const int y = std::max(std::min(main.y(), lowest), available.y());
    return QRect(x, y, width, height);
}

} // namespace phpegen
