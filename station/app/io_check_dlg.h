// "Quantrel I/O check": one GPIO pin of one device per modal run. A button
// pin passes when its level, read twice in a row with both reads agreeing,
// leaves the pin's default while the dialog is open; an LED pin is switched
// once and the operator judges it ("Pass" or "Fail"). The pins are driven
// from an agreed word and must read back as driven.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "setup/station_settings.h"
#include "ui/dialog.h"

namespace station {

class CQuantrelIoCheckSpecial : public ui::Dialog {
public:
    enum ControlId { IDC_PROMPT = 1151 };
    enum Timer : UINT_PTR { kButtonPoll = 7001, kLedSwitch = 7002 };
    static constexpr UINT kPollMs = 100;

    explicit CQuantrelIoCheckSpecial(QWidget* parent = nullptr);

    int deviceIndex = 0;
    int hubPort = 0;  // shown in the prompt
    QString promptText;
    PinTable pins;  // enable, type (0 button, 1 LED), default level
    int currentPin = 0;

    // "P1_0".."P1_7", "P3_0".."P3_7"; empty outside 0..15.
    static QString PinName(int pin);

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

private:
    QLabel* prompt_;
    QPushButton* pass_;
    QPushButton* fail_;
};

}  // namespace station
