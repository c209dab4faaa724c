// The I/O test setting dialog: two columns of eight pin rows.
#include "setup/io_test_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "widgets/controls.h"

namespace station {

namespace {
// Edits the test settings of the I/O pins, one row of controls per pin. The caller fills pins
// after construction; OnInitDialog copies it to the controls, and OnOK copies the choices back, so
// cancelling leaves pins alone. One pin index ties together the name, the control ids, the
// position and the stored values.
constexpr int kColumnPitch = 196;  // dialog units from one column of pins to the next
}  // namespace

CIOTest::CIOTest(QWidget* parent) : ui::Dialog(parent) {
    // 1 is the list index of "High", the starting voltage unless the caller replaces pins.
    pins.defaultVoltage.fill(1);
    // Wider than the template's 374 units so that "Default voltage" shows
    // whole in the fonts this system has.
    SetTemplate(QStringLiteral("I/O test setting"), 398, 135,
                QStringLiteral("Microsoft Sans Serif"), 12);
    for (int column = 0; column < 2; ++column) {
        const int x = 4 + column * kColumnPitch;
        Place(new QLabel(QStringLiteral("IO Type"), this), x + 92, 4, 44, 10);
        Place(new QLabel(QStringLiteral("Default voltage"), this), x + 140, 4, 54, 10);
    }
    for (int pin = 0; pin < kPinCount; ++pin) {
        // Pin 10 lands in the second column, third row: x = 4 + 196 = 200, y = 16 + 2 * 12 = 40.
        const int x = 4 + (pin / 8) * kColumnPitch;
        const int y = 16 + (pin % 8) * 12;
        // Each pin owns four consecutive ids: name, enable, type, voltage.
        const int id = kFirstRowId + 4 * pin;
        auto* name = SetControlId(new QLabel(PinName(pin), this), id);
        enable_[pin] = SetControlId(new QCheckBox(QStringLiteral("Enable test"), this), id + 1);
        type_[pin] = SetControlId(new QComboBox(this), id + 2);
        voltage_[pin] = SetControlId(new QComboBox(this), id + 3);
        // The item order is the stored value (Button 0, LED 1; Low 0, High 1), so reordering would
        // change what saved settings mean.
        type_[pin]->addItems({QStringLiteral("Button"), QStringLiteral("LED")});
        voltage_[pin]->addItems({QStringLiteral("Low"), QStringLiteral("High")});
        Place(name, x, y + 1, 28, 10);
        Place(enable_[pin], x + 32, y, 56, 11);
        Place(type_[pin], x + 92, y, 44, 11);
        Place(voltage_[pin], x + 140, y, 44, 11);
        // Hidden pins still get controls, so UpdateData needs no special case and carries their
        // values through.
        if (IsHiddenPin(pin)) {
            for (QWidget* control :
                 {static_cast<QWidget*>(name), static_cast<QWidget*>(enable_[pin]),
                  static_cast<QWidget*>(type_[pin]), static_cast<QWidget*>(voltage_[pin])}) {
                control->hide();
            }
        }
    }
    OkCancel buttons = AddOkCancel(this);
    Place(buttons.ok, 298, 116, 44, 14);
    Place(buttons.cancel, 350, 116, 44, 14);
}

QString CIOTest::PinName(int pin) {
    // Pin 5 is "P1_5" and pin 14 is "P3_6".
    return QStringLiteral("P%1_%2").arg(pin < 8 ? 1 : 3).arg(pin % 8);
}

bool CIOTest::IsHiddenPin(int pin) {
    return pin == 1 || pin == 2 || pin == 3 || pin == 14 || pin == 15;
}

BOOL CIOTest::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    UpdateData(false);
    return TRUE;
}

void CIOTest::OnOK() {
    // Runs before the base class ends the dialog, so the caller finds the new choices in pins.
    UpdateData(true);
    ui::Dialog::OnOK();
}

void CIOTest::UpdateData(bool save) {
    for (int pin = 0; pin < kPinCount; ++pin) {
        if (save) {
            pins.testEnable[pin] = enable_[pin]->isChecked() ? 1 : 0;
            // A stored value the lists do not offer shows no choice and is
            // kept as it was.
            if (type_[pin]->currentIndex() >= 0) {
                pins.testType[pin] = type_[pin]->currentIndex();
            }
            if (voltage_[pin]->currentIndex() >= 0) {
                pins.defaultVoltage[pin] = voltage_[pin]->currentIndex();
            }
        } else {
            enable_[pin]->setChecked(pins.testEnable[pin] != 0);
            // A stored type of 5 matches no item and selects index -1, which the save branch
            // skips, leaving 5 in place.
            type_[pin]->setCurrentIndex(pins.testType[pin]);
            voltage_[pin]->setCurrentIndex(pins.defaultVoltage[pin]);
        }
    }
}

}  // namespace station
