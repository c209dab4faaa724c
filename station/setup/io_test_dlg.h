// "I/O test setting": per GPIO pin, whether the pin check tests it, whether
// it is a button or an LED, and its default voltage.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <array>

#include "setup/station_settings.h"
#include "ui/dialog.h"

namespace station {

class CIOTest : public ui::Dialog {
public:
    // Row i's controls: name 1005 + 4i, "Enable test" 1006 + 4i, IO type
    // 1007 + 4i, default voltage 1008 + 4i.
    static constexpr int kFirstRowId = 1005;

    explicit CIOTest(QWidget* parent = nullptr);

    // Enable 0, type Button and voltage High for every pin until the caller
    // fills them.
    PinTable pins;

    // Moves pins into the controls, or (save) the controls into pins.
    void UpdateData(bool save);

    // The pin's name as the board prints it: P1_0..P1_7, P3_0..P3_7.
    static QString PinName(int pin);
    // Rows the board does not bring out: P1_1, P1_2, P1_3, P3_6, P3_7.
    static bool IsHiddenPin(int pin);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    std::array<QCheckBox*, kPinCount> enable_{};
    std::array<QComboBox*, kPinCount> type_{};
    std::array<QComboBox*, kPinCount> voltage_{};
};

}  // namespace station
