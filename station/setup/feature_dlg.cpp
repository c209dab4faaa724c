// The advanced feature settings.
#include "setup/feature_dlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>

#include "widgets/controls.h"

namespace station {

namespace {

// Shows three feature bytes of a configuration image as 24 check boxes, and its LED and suspend
// bytes as a mode list with a number box each. OnInitDialog copies the image into the dialog's
// members, and OnOK is the one place that writes them back. In between, each change runs the same
// circle: ReadControls takes the boxes into the members, a band is chosen from the value, and
// ShowControls writes the members out again. A handler that changes a member must therefore show
// it before it refreshes, or the old text is read back over it.
constexpr int kFeatureFields[] = {CEEP::kFieldFeature10, CEEP::kFieldFeature239,
                                  CEEP::kFieldFeature249};
// The order is the bit order: label k belongs to bit k % 8 of feature byte k / 8, so "Auto-Run
// Secure (Vaultiq)" at index 10 is bit 2 of the second byte. An entry moved or inserted would
// rename the bits after it.
constexpr const char* kCheckLabels[CFeatureDlg::kChecks] = {
    "Force USB Sub Class 02",
    "Force using PIO transfer mode",
    "Enable USB attach before HDD/ODD initialization",
    "Device power control(Suspend Indicator)",
    "SATA Speed Indicator",
    "Write Protect",
    "Force SATA 3G",
    "HDD Standby",
    "Vendor String",
    "Force Usb Sub Class 05",
    "Auto-Run Secure (Vaultiq)",
    "ESD protect / Not Detach",
    "Not Wait Sata Phy Ready 1 Sec",
    "Breathing LED",
    "NC",
    "NC",
    "Disable START_STOP Command",
    "Zorvex B Not Suspend",
    "NC",
    "CPU 30Mhz",
    "Support SATA Hot Plug",
    "Force Suspend",
    "Disable Regulator Power Off",
    "Write Stall",
};
// Control ids, not indexes into the labels. The other boxes exist too but are hidden, and carry
// their bits unchanged from loading to saving.
constexpr int kShown[] = {1008, 1010, 1012, 1013, 1018, 1025};

QCheckBox* CheckOf(const QWidget* dialog, int k) {
    return DlgItem<QCheckBox>(dialog, CFeatureDlg::IDC_FIRST_CHECK + k);
}

}  // namespace

CFeatureDlg::CFeatureDlg(QWidget* parent) : ui::Dialog(parent) {
    SetTemplate(QStringLiteral("Advanced Feature Settings"), 300, 236,
                QStringLiteral("Microsoft Sans Serif"), 12);
    Place(new QGroupBox(QStringLiteral("MISC"), this), 4, 4, 292, 208);
    for (int k = 0; k < kChecks; ++k) {
        auto* box = SetControlId(new QCheckBox(QString::fromLatin1(kCheckLabels[k]), this),
                                 IDC_FIRST_CHECK + k);
        // Shown, not edited: neither a click nor a key changes a box.
        box->installEventFilter(this);
        // All boxes start at the same spot; the loop below gives the shown ones a row each, at
        // heights 14, 26 and so on to 74, clear of the label at 90.
        Place(box, 10, 14, 280, 12);
    }
    int row = 0;
    for (int id : kShown) {
        Place(DlgItem(this, id), 10, 14 + 12 * row++, 280, 12);
    }
    auto label = [this](const char* text, int y) {
        Place(new QLabel(QString::fromLatin1(text), this), 10, y, 200, 10);
    };
    label("Access LED mode setting", 90);
    ledMode_ = SetControlId(new QComboBox(this), IDC_LED_MODE);
    ledMode_->addItems({QStringLiteral("Decided by P3_0"), QStringLiteral("TIMER mode"),
                        QStringLiteral("DASP mode")});
    Place(ledMode_, 10, 102, 150, 14);
    ledValue_ = SetControlId(new QLineEdit(this), IDC_LED_VALUE);
    // A validator still lets unfinished text such as an empty box stand, so ReadByteBox checks the
    // range again.
    ledValue_->setValidator(new QIntValidator(0, 255, ledValue_));
    Place(ledValue_, 166, 102, 40, 14);
    ledText_ = SetControlId(new QLabel(this), IDC_LED_TEXT);
    Place(ledText_, 10, 118, 280, 22);
    label("Automatic Suspend timer", 146);
    suspendMode_ = SetControlId(new QComboBox(this), IDC_SUSPEND_MODE);
    suspendMode_->addItems(
        {QStringLiteral("Timeout disabled"), QStringLiteral("Timer second mode (unit 5 sec)"),
         QStringLiteral("Timer minute mode (unit 30 min)"), QStringLiteral("21 min"),
         QStringLiteral("Period between 8 and 12 hrs"), QStringLiteral("21 min 15 s")});
    Place(suspendMode_, 10, 158, 150, 14);
    suspendValue_ = SetControlId(new QLineEdit(this), IDC_SUSPEND_VALUE);
    suspendValue_->setValidator(new QIntValidator(0, 255, suspendValue_));
    Place(suspendValue_, 166, 158, 40, 14);
    suspendText_ = SetControlId(new QLabel(this), IDC_SUSPEND_TEXT);
    Place(suspendText_, 10, 174, 280, 22);
    const OkCancel buttons = AddOkCancel(this);
    Place(buttons.ok, 190, 216, 50, 14);
    Place(buttons.cancel, 246, 216, 50, 14);

    connect(ledValue_, &QLineEdit::textChanged, this, [this] {
        if (!showing_) {
            LedRefresh();
        }
    });
    connect(suspendValue_, &QLineEdit::textChanged, this, [this] {
        if (!showing_) {
            SuspendRefresh();
        }
    });
    // The activated signal comes only from the operator's choice, not from setCurrentIndex, so a
    // refresh can set the list without starting this handler again.
    connect(ledMode_, qOverload<int>(&QComboBox::activated), this,
            [this](int item) { OnLedMode(item); });
    connect(suspendMode_, qOverload<int>(&QComboBox::activated), this,
            [this](int item) { OnSuspendMode(item); });
}

// Swallows the events that would toggle a box or act on it by key, while the box keeps its normal,
// not greyed, look. Other keys, Tab among them, go on to the base class, so the keyboard can still
// move through the dialog.
bool CFeatureDlg::eventFilter(QObject* watched, QEvent* event) {
    if (qobject_cast<QCheckBox*>(watched) != nullptr) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                return true;
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                switch (static_cast<QKeyEvent*>(event)->key()) {
                    case Qt::Key_Space:
                    case Qt::Key_Left:
                    case Qt::Key_Right:
                    case Qt::Key_Up:
                    case Qt::Key_Down:
                        return true;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }
    return ui::Dialog::eventFilter(watched, event);
}

BOOL CFeatureDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    // Nothing past this point, OnOK included, tests the pointer again, so a dialog without an
    // image must end here.
    if (featureImage == nullptr) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    BYTE bytes[3] = {};
    for (int f = 0; f < 3; ++f) {
        featureImage->GetField(kFeatureFields[f], &bytes[f], 1);
    }
    BYTE suspend = 0, led = 0;
    featureImage->GetField(CEEP::kFieldAutoSuspend, &suspend, 1);
    featureImage->GetField(CEEP::kFieldAccessLed, &led, 1);
    suspendByte = suspend;
    ledByte = led;
    for (int k = 0; k < kChecks; ++k) {
        // Unpacks one bit per box, lowest bit first: a second byte of 0x21 sets boxes 8 and 13,
        // the vendor string and the breathing LED.
        featureChecks[k] = bytes[k / 8] >> (k % 8) & 1;
    }
    // The boxes must hold the loaded values before the two refreshes, which begin by reading the
    // boxes back.
    ShowControls();
    // Once is enough, because the operator cannot change the check boxes these labels depend on.
    SetToggleLabels();
    LedRefresh();
    SuspendRefresh();
    for (int k = 0; k < kChecks; ++k) {
        const int id = IDC_FIRST_CHECK + k;
        const bool shown = std::find(std::begin(kShown), std::end(kShown), id) != std::end(kShown);
        ShowDlgItem(this, id, shown);
        EnableDlgItem(this, id, shown);
    }
    return TRUE;
}

// Accepts a whole number from 0 to 255, blanks around it ignored. An empty box counts as no number
// and is refused; value is written only on success.
bool CFeatureDlg::ReadByteBox(QLineEdit* box, int* value) {
    bool isNumber = false;
    const int number = box->text().trimmed().toInt(&isNumber);
    if (!isNumber || number < 0 || number > 255) {
        RefuseNumberBox(GetSafeHwnd(), box, NumberRangeMessage(0, 255));
        return false;
    }
    *value = number;
    return true;
}

// Reads both numbers into locals first, so a refusal of either leaves all members as they were.
// The second box is not looked at once the first is refused, which gives one message at a time.
bool CFeatureDlg::ReadControls() {
    int led = 0, suspend = 0;
    if (!ReadByteBox(ledValue_, &led) || !ReadByteBox(suspendValue_, &suspend)) {
        return false;
    }
    for (int k = 0; k < kChecks; ++k) {
        featureChecks[k] = CheckOf(this, k)->isChecked();
    }
    ledByte = led;
    suspendByte = suspend;
    return true;
}

void CFeatureDlg::ShowControls() {
    // Setting a text emits textChanged. Without this flag the new LED text would start LedRefresh
    // while the suspend box still held its old text, and ReadControls would take that old number
    // over the new suspendByte.
    showing_ = true;
    for (int k = 0; k < kChecks; ++k) {
        CheckOf(this, k)->setChecked(featureChecks[k] != 0);
    }
    ledValue_->setText(QString::number(ledByte));
    suspendValue_->setText(QString::number(suspendByte));
    showing_ = false;
}

// The two captions follow their bits: a longer or more definite text when set, the plain label
// when clear.
void CFeatureDlg::SetToggleLabels() {
    CheckOf(this, IDC_VENDOR_STRING - IDC_FIRST_CHECK)
        ->setText(featureChecks[IDC_VENDOR_STRING - IDC_FIRST_CHECK]
                      ? QStringLiteral("Device Manager will show 8 words Vender Description and "
                                       "16 words Product Description")
                      : QStringLiteral("Vendor String"));
    CheckOf(this, IDC_BREATHING_LED - IDC_FIRST_CHECK)
        ->setText(featureChecks[IDC_BREATHING_LED - IDC_FIRST_CHECK]
                      ? QStringLiteral("Breathing LED enable")
                      : QStringLiteral("Breathing LED"));
}

// Maps the LED byte to its list item and explanation: 0 and 128 give item 0, 1 to 127 the timer,
// 129 and up DASP. A value of 50 reads as 500 ms and 2 Hz; zero has already returned before the
// division.
CFeatureDlg::Band CFeatureDlg::LedBand(int value) {
    if (value == 0 || value == 128) {
        return {0, QStringLiteral("Decided by P3_0 : LOW=DASP mode\r\t\t     HI=TIMER mode (2Hz)")};
    }
    if (value < 128) {
        return {1, QString::asprintf("TIMER mode (unit 10ms) : %dms ( %fHz )", value * 10,
                                     100.0 / value)};
    }
    return {2, QStringLiteral("DASP mode : LED is lighter")};
}

// Maps the suspend byte to its list item and explanation. The first band counts 5-second units, so
// 12 gives 60 sec and 240 gives 1200 sec; the next counts 30-minute units from 240, so 241 gives
// 30 min and 251 gives 330 min. The values above have fixed meanings, and 0 and 254 fall to the
// default, disabled.
CFeatureDlg::Band CFeatureDlg::SuspendBand(int value) {
    if (value >= 1 && value <= 240) {
        return {1,
                QString::asprintf("Corresponding timeout period %4d sec ( unit 5 sec : value *5 )",
                                  value * 5)};
    }
    if (value >= 241 && value <= 251) {
        return {2, QString::asprintf(
                       "Corresponding timeout period %4d min ( unit 30 min : (value -240)*30 )",
                       (value - 240) * 30)};
    }
    switch (value) {
        case 252:
            return {3, QStringLiteral("Corresponding timeout period 21 min")};
        case 253:
            return {4, QStringLiteral("Period between 8 and 12 hrs")};
        case 255:
            return {5, QStringLiteral("Corresponding timeout period 21 min 15 sec")};
        default:
            return {0, QStringLiteral("Timeout disabled")};
    }
}

// A refused read changes nothing: the mode list goes back to the band of
// the value the dialog holds.
void CFeatureDlg::KeepModes() {
    ledMode_->setCurrentIndex(LedBand(ledByte).item);
    suspendMode_->setCurrentIndex(SuspendBand(suspendByte).item);
}

// Brings list, box and text into line with the typed value. The band follows the number, not the
// list, so typing a value of another band moves the list there.
void CFeatureDlg::LedRefresh() {
    if (!ReadControls()) {
        KeepModes();
        return;
    }
    const Band band = LedBand(ledByte);
    ledMode_->setCurrentIndex(band.item);
    // The number is open to typing only in timer mode; a hidden box still holds its text, which
    // ReadControls goes on reading.
    ledValue_->setVisible(band.item == 1);
    ledText_->setText(band.text);
    ShowControls();
}

void CFeatureDlg::SuspendRefresh() {
    if (!ReadControls()) {
        KeepModes();
        return;
    }
    // 254 has no item of its own; it is turned into 0, the value the list offers for a disabled
    // timeout.
    if (suspendByte == 254) {
        suspendByte = 0;
    }
    const Band band = SuspendBand(suspendByte);
    suspendMode_->setCurrentIndex(band.item);
    // Only the two bands with a unit take a typed number; the other items stand for one value
    // each.
    suspendValue_->setVisible(band.item == 1 || band.item == 2);
    suspendText_->setText(band.text);
    ShowControls();
}

// Re-selecting the mode shown keeps a value that lies in its band.
void CFeatureDlg::OnLedMode(int item) {
    // Reads first, so that a number typed in the other box is taken along and not lost when
    // ShowControls rewrites both.
    if (!ReadControls()) {
        KeepModes();
        return;
    }
    if (item == 0) {
        ledByte = 128;
    } else if (item == 1 && !(ledByte >= 1 && ledByte <= 127)) {
        // Coming from another band, the timer starts at 50, which is 500 ms.
        ledByte = 50;
    } else if (item == 2) {
        ledByte = 129;
    }
    // LedRefresh reads the box, so the new byte has to be there first.
    ShowControls();
    LedRefresh();
}

void CFeatureDlg::OnSuspendMode(int item) {
    if (!ReadControls()) {
        KeepModes();
        return;
    }
    switch (item) {
        case 0:
            suspendByte = 0;
            break;
        case 1:
            // A value already in the band stays: 30 remains 150 sec, while 250 from the minute
            // band becomes 12, or 60 sec.
            suspendByte = suspendByte >= 1 && suspendByte <= 240 ? suspendByte : 12;
            break;
        case 2:
            suspendByte = suspendByte >= 241 && suspendByte <= 251 ? suspendByte : 241;
            break;
        case 3:
            suspendByte = 252;
            break;
        case 4:
            suspendByte = 253;
            break;
        default:
            suspendByte = 255;
    }
    ShowControls();
    SuspendRefresh();
}

void CFeatureDlg::OnOK() {
    if (!ReadControls()) {
        return;  // the dialog stays open for the correction
    }
    // The same rule as in SuspendRefresh, applied once more to the value just read, so that 254
    // never goes into the image.
    if (suspendByte == 254) {
        suspendByte = 0;
    }
    BYTE bytes[3] = {};
    for (int k = 0; k < kChecks; ++k) {
        // The reverse of the unpacking in OnInitDialog: box 13 adds 0x20 to the second byte. The
        // bytes start at zero, so a clear box leaves its bit clear.
        bytes[k / 8] = static_cast<BYTE>(bytes[k / 8] | (featureChecks[k] ? 1 << (k % 8) : 0));
    }
    // These three follow the order of kFeatureFields, by which the bytes were loaded; a change to
    // one order needs the same change in the other, or bits would be saved into the wrong field.
    featureImage->SetField(CEEP::kFieldFeature10, &bytes[0], 1);
    featureImage->SetField(CEEP::kFieldFeature239, &bytes[1], 1);
    featureImage->SetField(CEEP::kFieldFeature249, &bytes[2], 1);
    BYTE suspend = static_cast<BYTE>(suspendByte), led = static_cast<BYTE>(ledByte);
    featureImage->SetField(CEEP::kFieldAutoSuspend, &suspend, 1);
    featureImage->SetField(CEEP::kFieldAccessLed, &led, 1);
    EndDialog(IDOK);
}

}  // namespace station
