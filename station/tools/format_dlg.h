// "Format Disk": prepares the disk behind one device on a worker. A device
// whose disk has a drive letter gets its volume quick-formatted as NTFS
// "Portable disk"; one without gets a master boot record with one
// partition. A device that is gone or cannot be told apart is refused with
// its name. The operator confirms first, asked by the device's name; the format's progress comes as
// the registered message "FormatDiskMessage". The dialog closes itself
// 500 ms after the worker ends, and nothing closes it earlier.
#pragma once

#include <QLabel>
#include <optional>

#include "run/chosen_device.h"
#include "tools/tool_dialog.h"

namespace station {

class FormatMsgProgressBar : public ToolDialog {
public:
    enum ControlId {
        IDC_PROGRESS = 1003,
        IDC_TEXT = 1004,
    };
    static constexpr UINT kCloseDelayMs = 500;

    FormatMsgProgressBar();

    // The device the operator chose, found again in the worker's
    // enumeration; the questions name it.
    std::optional<ChosenDevice> formatDevice;
    UINT formatMessageId = 0;

    QString Text() const { return text_->text(); }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override {}  // Enter never ends it: the close timer does
    void OnTimer(UINT_PTR id) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void SetText(const QString& text);

    QLabel* text_;
};

}  // namespace station
