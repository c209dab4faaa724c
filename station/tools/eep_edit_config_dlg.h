// "Quantrel Engineer configuration": the progress and log dialog in which
// the EEPROM editor writes its image to one device. One second after it
// opens it starts the worker (RunEngineerConfigure), which logs each step;
// the worker's box is confirmed, then the dialog ends with IDOK after
// success and IDCANCEL after a failure. Nothing ends it while the worker
// runs (Escape, Enter and the close box are refused).
#pragma once

#include <QPlainTextEdit>
#include <optional>
#include <string>

#include "config_image/ceep.h"
#include "run/chosen_device.h"
#include "tools/tool_dialog.h"

namespace station {

class CEepEditConfigDlg : public ToolDialog {
public:
    enum ControlId {
        IDC_LOG = 1043,
        IDC_PROGRESS = 1044,
    };
    static constexpr UINT_PTR kStartTimer = 1;
    static constexpr UINT kStartDelayMs = 1000;

    CEepEditConfigDlg();
    // Closes the device table once more, however the dialog ended.
    ~CEepEditConfigDlg() override;

    CEEP* configImage = nullptr;
    std::optional<ChosenDevice> device;  // the device the operator chose
    int writeIso = 0;
    std::u16string isoPath;
    // After the ISO branch: the written device as found again.
    std::optional<DeviceIdentity> foundAgain;

    QString LogText() const { return log_->toPlainText(); }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnTimer(UINT_PTR id) override;

private:
    void Append(const QString& text);

    QPlainTextEdit* log_;
    int result_ = IDCANCEL;
};

}  // namespace station
