// Finding and switching dialog controls by id.
#include "widgets/controls.h"

#include <QValidator>
#include <limits>

#include "win32/message_box.h"

namespace station {

// Small helpers for dialogs: they switch controls found by id, prepare and read text, and handle
// number boxes that are refused. The two switches look a control up by its object name and do
// nothing when there is none, so a caller may pass an id its dialog lacks.
void ShowDlgItem(const QWidget* window, int id, bool show) {
    if (QWidget* control = DlgItem(window, id)) {
        control->setVisible(show);
    }
}

void EnableDlgItem(const QWidget* window, int id, bool enable) {
    if (QWidget* control = DlgItem(window, id)) {
        control->setEnabled(enable);
    }
}

QString DisplayText(const QString& text) {
    QString shown = text;
    // Only the pair is replaced; a "\r" on its own stays.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

std::optional<QString> CharacterAboveLatin1(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() > 0xFF) {
            // A character beyond the basic plane takes two UTF-16 units, and taking one would
            // return half of it.
            return text.mid(i, text[i].isHighSurrogate() ? 2 : 1);
        }
    }
    return std::nullopt;
}

int LeadingInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Limited after each digit, so a long run of digits cannot overflow the 64-bit value.
        // Reading stops at the first other character: " -12a" gives -12.
        if (value > std::numeric_limits<int>::max()) {
            value = std::numeric_limits<int>::max();
        }
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace station

namespace station {
namespace {

// Rewrites the input in place and accepts it, so it changes text but never refuses any.
class UpperCase : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

}  // namespace

OkCancel AddOkCancel(QDialog* dialog) {
    // 1 and 2 are the values of IDOK and IDCANCEL, by which DlgItem finds the buttons.
    OkCancel buttons{SetControlId(new QPushButton(QStringLiteral("OK"), dialog), 1),
                     SetControlId(new QPushButton(QStringLiteral("Cancel"), dialog), 2)};
    buttons.ok->setDefault(true);
    QObject::connect(buttons.ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(buttons.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

void SetUpperCase(QLineEdit* edit) {
    // The edit is the validator's parent and deletes it. A line edit has one validator, so this
    // replaces one set earlier.
    edit->setValidator(new UpperCase(edit));
}

void RefuseNumberBox(HWND owner, QLineEdit* edit, const QString& text) {
    // Returns only once the box is answered, so the focus set next is not taken away by it.
    MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text.utf16()), nullptr,
                MB_OK | MB_ICONEXCLAMATION);
    edit->setFocus();
    edit->selectAll();
}

QString NumberRangeMessage(int low, int high) {
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high);
}

}  // namespace station
