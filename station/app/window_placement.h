// Where the station's main window and the bench window go on the screen:
// side by side, so that neither hides the other's rows.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace station {

struct SideBySide {
    QPoint left;   // the main window's frame
    QPoint right;  // the other window's frame
};

// Both top-aligned on the available area, the main window at its left edge
// and the other gap pixels to its right. When the other would run off the
// area it keeps to the area's right edge instead, overlapping the main
// window as little as the area allows.
SideBySide PlaceSideBySide(const QRect& available, QSize left, QSize right, int gap);

}  // namespace station
