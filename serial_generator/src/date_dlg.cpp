// The date dialog.
#include "date_dlg.h"

#include <cstdio>

#include "generator_key.h"
#include "platform/text.h"
#include "win32/time.h"

namespace tallo {
namespace {

// The full English month names, whatever the host's locale.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// The confirmation text for now, or empty when it does not fit the 128
// characters the text may take.
std::u16string TodayText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[128];
    int length = std::snprintf(
        text, sizeof text,
        "Today is %s %02u, %u.\nIf it's incorrect, pleasse click \"Cancel\" and correct it.",
        kMonths[(now.wMonth + 11) % 12], static_cast<unsigned>(now.wDay),
        static_cast<unsigned>(now.wYear));
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
        return {};
    }
    return platform::WidenBytes(text);
}

}  // namespace

CDateDlg::CDateDlg(QWidget* parent) : ui::Dialog(parent), text_(new QLabel(this)) {
    SetTemplate(QStringLiteral("Date"), 156, 51, QStringLiteral("Microsoft Sans Serif"), 16);
    text_->setObjectName(QStringLiteral("1006"));
    text_->setText(QStringLiteral("Static"));
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(text_, 4, 4, 148, 24);
    Place(AddCommandButton(IDOK, QStringLiteral("OK")), 4, 32, 50, 14);
    Place(AddCommandButton(IDCANCEL, QStringLiteral("Cancel")), 100, 32, 50, 14);
}

BOOL CDateDlg::OnInitDialog() {
    if (Today() < lastDate) {
        MessageBoxW(GetSafeHwnd(), u"The time is incorrect, please correct it.", nullptr, MB_OK);
        EndDialog(IDCANCEL);
        return TRUE;
    }
    text_->setText(QString::fromStdU16String(TodayText()));
    return TRUE;
}

}  // namespace tallo
