// The GPIO pin check dialog.
#include "app/io_check_dlg.h"

#include "run/pin_reads.h"
#include "widgets/controls.h"

namespace station {

namespace {

// The word with pin at level, every other pin as in word.
WORD WithPin(WORD word, int pin, int level) {
    const WORD bit = static_cast<WORD>(1u << pin);
    return static_cast<WORD>(level != 0 ? (word | bit) : (word & ~bit));
}

}  // namespace

CQuantrelIoCheckSpecial::CQuantrelIoCheckSpecial(QWidget* parent) : ui::Dialog(parent) {
    SetTemplate(QStringLiteral("Quantrel I/O check"), 186, 74,
                QStringLiteral("Microsoft Sans Serif"), 8);
    promptText =
        QStringLiteral("Please press  \"OK\", \r\nafter press down button P1_7 \"one second\".");
    prompt_ = SetControlId(new QLabel(this), IDC_PROMPT);
    prompt_->setWordWrap(true);
    prompt_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(prompt_, 7, 7, 172, 40);
    pass_ = AddCommandButton(IDOK, QStringLiteral("Pass"));
    fail_ = AddCommandButton(IDCANCEL, QStringLiteral("Fail"));
    pass_->setDefault(true);
    Place(pass_, 63, 53, 50, 14);
    Place(fail_, 129, 53, 50, 14);
}

QString CQuantrelIoCheckSpecial::PinName(int pin) {
    if (pin < 0 || pin >= kPinCount) {
        return QString();
    }
    return QString::asprintf("P%d_%d", pin < 8 ? 1 : 3, pin % 8);
}

BOOL CQuantrelIoCheckSpecial::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    if (currentPin < 0 || currentPin >= kPinCount) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    // A word that cannot be read is no word to drive the pins from: writing
    // it would pull every other pin low. Nor are pins that do not read back
    // as driven. The pin counts as an error.
    const std::optional<WORD> word = ReadPins(deviceIndex);
    if (!word ||
        !DrivePins(deviceIndex, WithPin(*word, currentPin, pins.defaultVoltage[currentPin]),
                   ButtonPins(pins))) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    const QByteArray name = PinName(currentPin).toLatin1();
    pass_->show();
    fail_->show();
    switch (pins.testType[currentPin]) {
        case 0:
            promptText = QString::asprintf("Hub port %02d\r\nPlease press button %s", hubPort,
                                           name.constData());
            pass_->hide();
            SetTimer(kButtonPoll, kPollMs);
            break;
        case 1:
            promptText = QString::asprintf("Hub port %02d\r\nPlease check  LED %s", hubPort,
                                           name.constData());
            SetTimer(kLedSwitch, kPollMs);
            break;
        default:
            break;
    }
    prompt_->setText(DisplayText(promptText));
    return TRUE;
}

void CQuantrelIoCheckSpecial::OnTimer(UINT_PTR id) {
    KillTimer(id);
    // A level counts only when two reads agree: one disturbed read is
    // never a press, nor the word the LED is driven from.
    const std::optional<WORD> word = ReadPins(deviceIndex);
    if (id == kButtonPoll) {
        if (word && ((*word >> currentPin) & 1) != pins.defaultVoltage[currentPin]) {
            EndDialog(IDOK);
        } else {
            SetTimer(kButtonPoll, kPollMs);
        }
    } else if (id == kLedSwitch) {
        const int opposite = pins.defaultVoltage[currentPin] != 0 ? 0 : 1;
        if (!word ||
            !DrivePins(deviceIndex, WithPin(*word, currentPin, opposite), ButtonPins(pins))) {
            EndDialog(IDCANCEL);
        }
    } else {
        ui::Dialog::OnTimer(id);
    }
}

}  // namespace station
