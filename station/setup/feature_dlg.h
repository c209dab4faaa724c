// "Advanced Feature Settings": the feature bits of a configuration image
// (fields 14, 15 and 17, one box per bit, six shown and none editable), and
// two byte settings, the access LED mode (field 16) and the automatic
// suspend timer (field 21), each with a mode list, a value box and a line
// that explains the value. OK writes the five fields; Cancel none.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <array>

#include "config_image/ceep.h"
#include "ui/dialog.h"

namespace station {

class CFeatureDlg : public ui::Dialog {
public:
    enum ControlId {
        IDC_LED_TEXT = 1003,
        IDC_LED_VALUE = 1004,
        IDC_FIRST_CHECK = 1005,  // 1005..1028
        IDC_VENDOR_STRING = 1013,
        IDC_BREATHING_LED = 1018,
        IDC_SUSPEND_VALUE = 1030,
        IDC_SUSPEND_TEXT = 1032,
        IDC_SUSPEND_MODE = 1033,
        IDC_LED_MODE = 1034,
    };
    static constexpr int kChecks = 24;

    explicit CFeatureDlg(QWidget* parent = nullptr);

    CEEP* featureImage = nullptr;
    std::array<int, kChecks> featureChecks{};
    int ledByte = 0;
    int suspendByte = 0;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    // Drops a click, the space bar and the arrow keys bound for a box.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Band {
        int item;      // of the mode list
        QString text;  // the explanation
    };
    static Band LedBand(int value);
    static Band SuspendBand(int value);

    // False, after the framework's range message, when a value box does
    // not hold a number from 0 to 255; the members are then unchanged.
    bool ReadByteBox(QLineEdit* box, int* value);
    bool ReadControls();
    void KeepModes();
    void ShowControls();
    void LedRefresh();
    void SuspendRefresh();
    void OnLedMode(int item);
    void OnSuspendMode(int item);
    void SetToggleLabels();

    QLineEdit* ledValue_;
    QLineEdit* suspendValue_;
    QComboBox* ledMode_;
    QComboBox* suspendMode_;
    QLabel* ledText_;
    QLabel* suspendText_;
    bool showing_ = false;
};

}  // namespace station
