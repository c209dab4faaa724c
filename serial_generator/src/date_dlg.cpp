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

constexpr char kTodayFormat[] =
    "Today is %B %d, %Y.\nIf it's incorrect, pleasse click \"Cancel\" and correct it.";

// The confirmation text for now: kTodayFormat with %B the English month
// name (whatever the host's locale), %d the two-digit day and %Y the year;
// empty when it does not fit the 128 characters the text may take.
std::u16string TodayText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string text;
    for (const char* p = kTodayFormat; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            text.push_back(*p);
            continue;
        }
        char field[16];
        switch (*++p) {
            case 'B':
                text += kMonths[(now.wMonth + 11) % 12];
                continue;
            case 'd':
                std::snprintf(field, sizeof field, "%02u", static_cast<unsigned>(now.wDay));
                break;
            case 'Y':
                std::snprintf(field, sizeof field, "%u", static_cast<unsigned>(now.wYear));
                break;
            default:
                std::snprintf(field, sizeof field, "%%%c", *p);
                break;
        }
        text += field;
    }
    if (text.size() >= 128) {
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
