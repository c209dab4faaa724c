// Placing the main window and the bench window side by side.
#include "app/window_placement.h"

#include <algorithm>

namespace station {

SideBySide PlaceSideBySide(const QRect& available, QSize left, QSize right, int gap) {
    SideBySide places{available.topLeft(), {}};
    const int beside = available.left() + left.width() + gap;
    const int rightmost = available.left() + available.width() - right.width();
    places.right = QPoint(std::max(available.left(), std::min(beside, rightmost)), available.top());
    return places;
}

}  // namespace station
