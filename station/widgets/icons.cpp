// The station's icons from the style's standard pixmaps.
#include "widgets/icons.h"

#include <QApplication>
#include <QStyle>

namespace station {

// Turns a resource id into one of Qt's standard pixmaps, then asks the application's current style
// for the icon, so the picture follows the style in force at the call.
QIcon LoadStationIcon(int id) {
    QStyle::StandardPixmap pixmap;
    switch (id) {
        case IDR_MAINFRAME:
            pixmap = QStyle::SP_ComputerIcon;
            break;
        case IDI_PLUG_IN:
            pixmap = QStyle::SP_DriveHDIcon;
            break;
        case IDI_PROMPT_2:
            pixmap = QStyle::SP_MessageBoxWarning;
            break;
        case IDI_BARCODE:
            pixmap = QStyle::SP_MessageBoxQuestion;
            break;
        case IDI_RESULT:
            pixmap = QStyle::SP_MessageBoxInformation;
            break;
        default:
            // Returning here means pixmap is never read unset; isNull() on the result detects this
            // case.
            return QIcon();
    }
    return QApplication::style()->standardIcon(pixmap);
}

}  // namespace station
