// The settings dialog.
#include "setup/setting_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "setup/io_test_dlg.h"
#include "widgets/controls.h"
#include "widgets/icons.h"

namespace station {

// Lets the operator edit a StationSettings through check boxes and number boxes. The constructor
// pairs each control with a settings member in switches_ and numbers_, and UpdateData walks those
// two tables in either direction, so a control added there needs no further transfer code. The
// click handlers take the controls into settings before they act, and OnOK closes the dialog only
// when that transfer is accepted.
CSettingDlg::CSettingDlg(QWidget* parent) : ui::Dialog(parent) {
    settings = StationSettings{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    SetTemplate(QStringLiteral("Benchmark Settings"), 156, 148,
                QStringLiteral("Microsoft Sans Serif"), 12);

    auto* icon = new QLabel(this);
    Place(icon, 128, 4, 20, 20);
    icon->setPixmap(LoadStationIcon(IDR_MAINFRAME).pixmap(icon->size()));

    // Creates the box and enters it in switches_ together, so a hidden switch still makes the
    // round trip: a nonzero setting ticks it and comes back as 1, even if it was 5.
    auto addSwitch = [this](int id, const char* text, int StationSettings::*member, int y,
                            bool hidden) {
        auto* box = SetControlId(new QCheckBox(QString::fromLatin1(text), this), id);
        Place(box, 8, y, 92, 10);
        box->setHidden(hidden);
        switches_.push_back({box, member});
        return box;
    };
    // "&&" is how the template writes one ampersand.
    addSwitch(IDC_FW_UPDATE, "Enable FW update", &StationSettings::enableFwUpdate, 44, true);
    addSwitch(IDC_SPI_PROTECTED, "SPI protected mode", &StationSettings::spiProtectedMode, 44,
              true);
    addSwitch(IDC_BARCODE, "Enable BarCode", &StationSettings::enableBarCode, 8, false);
    ioTest_ = addSwitch(IDC_IO_TEST, "Enable I/O test", &StationSettings::enableIoTest, 20, false);
    addSwitch(IDC_PARTITION, "Partition && Format Disk", &StationSettings::partitionFormatDisk, 44,
              true)
        ->setText(QStringLiteral("Partition & Format Disk"));
    readWriteTest_ = addSwitch(IDC_READ_WRITE_TEST, "Enable Read/Write test",
                               &StationSettings::enableReadWriteTest, 32, false);
    addSwitch(IDC_FORCE_USB20, "USB 3.0 Device retest USB 2.0", &StationSettings::forceUsb20Test,
              44, true);
    auto* hddTest = SetControlId(new QCheckBox(QStringLiteral("Enable write test for HDD"), this),
                                 IDC_HDD_WRITE_TEST);
    Place(hddTest, 8, 44, 92, 10);
    hddTest->hide();

    testLength_ = SetControlId(new QLineEdit(this), IDC_TEST_LENGTH);
    Place(testLength_, 102, 31, 28, 12);
    auto* unit = SetControlId(new QLabel(QStringLiteral("MB"), this), IDC_TEST_LENGTH_UNIT);
    Place(unit, 132, 33, 16, 8);
    // The false marks this as no rate, which only changes the wording when the text is not a
    // number.
    numbers_.push_back({testLength_, &StationSettings::testFileLength, false, kMinTestFileLength,
                        kMaxTestFileLength});

    struct RateRow {
        int id;
        const char* label;
        int StationSettings::*member;
    };
    const RateRow rates[] = {
        {IDC_MIN_WRITE_U20, "USB 2.0 Minimum write rate:", &StationSettings::minWriteU20},
        {IDC_MIN_READ_U20, "USB 2.0 Minimum read rate:", &StationSettings::minReadU20},
        {IDC_MIN_WRITE_U30, "USB 3.0 Minimum write rate:", &StationSettings::minWriteU30},
        {IDC_MIN_READ_U30, "USB 3.0 Minimum read rate:", &StationSettings::minReadU30},
    };
    int y = 60;
    // The rows land at y 60, 74, 88 and 102. Their order here is also the order of checking, after
    // the test length, and the first bad value ends the check.
    for (const RateRow& row : rates) {
        Place(new QLabel(QString::fromLatin1(row.label), this), 8, y + 2, 92, 8);
        auto* edit = SetControlId(new QLineEdit(this), row.id);
        Place(edit, 102, y, 28, 12);
        Place(new QLabel(QStringLiteral("MB/S"), this), 132, y + 2, 20, 8);
        numbers_.push_back({edit, row.member, true, 0, kMaxRate});
        y += 14;
    }

    OkCancel buttons = AddOkCancel(this);
    Place(buttons.ok, 26, 126, 50, 14);
    Place(buttons.cancel, 82, 126, 50, 14);
    // Qt emits clicked for the user's clicks but not for setChecked, so UpdateData(false) can tick
    // these boxes without running the handlers.
    connect(readWriteTest_, &QCheckBox::clicked, this, [this] { OnReadWriteTestClicked(); });
    connect(ioTest_, &QCheckBox::clicked, this, [this] { OnIoTestClicked(); });
}

bool CSettingDlg::UpdateData(bool save) {
    if (!save) {
        for (const Switch& s : switches_) {
            s.box->setChecked(settings.*s.member != 0);
        }
        for (const Number& n : numbers_) {
            n.edit->setText(QString::number(settings.*n.member));
        }
        return true;
    }
    // Numbers first, as the template orders them, so a refusal leaves the
    // switches as they were.
    StationSettings taken = settings;
    for (const Number& n : numbers_) {
        bool isNumber = false;
        // Parsing as 64 bits lets 3000000000 count as a number and fail on its range. Empty text
        // is no number and is refused too.
        const qlonglong value = n.edit->text().trimmed().toLongLong(&isNumber);
        if (!isNumber || value < n.low || value > n.high) {
            // With "abc" in the box, the test length asks for an integer while a rate names its
            // range; a number out of range gets the range message in both cases.
            RefuseNumberBox(GetSafeHwnd(), n.edit,
                            isNumber || n.rate ? NumberRangeMessage(n.low, n.high)
                                               : QStringLiteral("Please enter an integer."));
            return false;
        }
        taken.*n.member = static_cast<int>(value);
    }
    for (const Switch& s : switches_) {
        taken.*s.member = s.box->isChecked() ? 1 : 0;
    }
    // Reached only when every number passed, so settings never holds half of an edit.
    settings = taken;
    return true;
}

BOOL CSettingDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    UpdateData(false);
    // Reading the values straight back puts what the caller filled in through the range checks, so
    // one out of range is refused as the dialog opens.
    UpdateData(true);
    ShowTestLength(settings.enableReadWriteTest != 0);
    DlgItem(this, IDC_SPI_PROTECTED)->hide();
    return TRUE;
}

void CSettingDlg::OnOK() {
    if (UpdateData(true)) {
        ui::Dialog::OnOK();
    }
}

void CSettingDlg::OnReadWriteTestClicked() {
    // The next call goes by the box and not by settings, because a refused number leaves settings
    // with the old switch value.
    UpdateData(true);
    ShowTestLength(readWriteTest_->isChecked());
}

void CSettingDlg::ShowTestLength(bool show) {
    testLength_->setVisible(show);
    ShowDlgItem(this, IDC_TEST_LENGTH_UNIT, show);
}

void CSettingDlg::OnIoTestClicked() {
    // UpdateData comes first so that unticking the box is stored as well; the pin dialog opens
    // only for a box just ticked and numbers that were accepted.
    if (!UpdateData(true) || !ioTest_->isChecked()) {
        return;
    }
    CIOTest dialog(this);
    // P1_1..P1_3 are not brought out: they keep the dialog's High.
    auto keepsHigh = [](int pin) { return pin >= 1 && pin <= 3; };
    for (int pin = 0; pin < kPinCount; ++pin) {
        dialog.pins.testEnable[pin] = settings.pins.testEnable[pin];
        dialog.pins.testType[pin] = settings.pins.testType[pin];
        if (!keepsHigh(pin)) {
            dialog.pins.defaultVoltage[pin] = settings.pins.defaultVoltage[pin];
        }
    }
    if (dialog.DoModal() == IDOK) {
        // Cancel skips this, leaving the pins as they were though the I/O test stays enabled. On
        // OK, voltages 1 to 3 are set to 1 whatever the dialog returned.
        settings.pins = dialog.pins;
        for (int pin = 1; pin <= 3; ++pin) {
            settings.pins.defaultVoltage[pin] = 1;
        }
    }
    // Rewrites the boxes from the accepted values, so a length typed as " 064" now shows 64.
    UpdateData(false);
}

}  // namespace station
