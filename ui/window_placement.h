// Where a second window goes so that it does not hide the first one.
#pragma once

#include <QRect>
#include <QSize>

#include <optional>

namespace phpegen {

// The frame (place and size) for a window of frame size `natural`, at least `minimum`, beside the
// window whose frame is `main`, within the screen's `available` area: to its right where the
// screen has room, else to its left, else narrower on the wider side as long as the minimum
// fits. Its top is level with main's, moved up as far as needed to stay on the screen, and it is
// never taller than the screen. Where neither side has room for the minimum width, it goes over
// the main window at the screen's edge with more room (the right on a tie), at its minimum width.
std::optional<QRect> besideWindow(const QRect& main, QSize natural, QSize minimum,
                                  const QRect& available, int gap = 8);

} // namespace phpegen
