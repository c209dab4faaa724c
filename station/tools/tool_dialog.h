// What the engineering tools share: a parentless dialog (so it receives
// WM_DEVICECHANGE) with a device list filled by FillDeviceList, the
// operation controls that every operation disables while it runs, one
// worker thread at a time, and the rule that a tool never closes while its
// worker runs (Escape, the close box and its exit button are refused).
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/device_list.h"
#include "ui/dialog.h"
#include "ui/progress_bar.h"

namespace station {

class ToolDialog : public ui::Dialog {
public:
    ToolDialog();
    ~ToolDialog() override;

    ToolDevices& Devices() { return *devices_; }
    ui::ProgressBar* Progress() const { return progress_; }
    // True from a worker's start until its end has been carried out on the
    // GUI thread.
    bool WorkerRunning() const { return workerRunning_; }

    // The worker's state, and its end as the GUI thread carries it out.
    struct Worker;
    void FinishWorker();

protected:
    // Called by the subclass's constructor once its controls exist.
    void SetDeviceList(QComboBox* list) { devices_ = std::make_unique<ToolDevices>(list); }
    void SetProgressBar(ui::ProgressBar* bar) { progress_ = bar; }
    void SetOperationControls(std::vector<int> ids) { operationIds_ = std::move(ids); }
    void EnableOperations(bool enable);
    // An operation's end: the operation controls back, toolBusy 0.
    void EndOperation() {
        EnableOperations(true);
        Devices().SetBusy(0);
    }

    // Runs body on a worker thread; done runs afterwards on the GUI thread.
    // False (nothing started) while a worker runs.
    bool StartWorker(std::function<void()> body, std::function<void()> done);

    // Posts job to the GUI thread, where it runs only while the dialog
    // lives (a worker's log lines and status texts).
    void PostToDialog(std::function<void()> job);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<ToolDevices> devices_;
    ui::ProgressBar* progress_ = nullptr;
    std::vector<int> operationIds_;
    bool workerRunning_ = false;
    std::shared_ptr<Worker> worker_;
    // A worker's end posted to the GUI thread finds out whether the dialog
    // still lives.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// A message box of a tool (any thread): caption null shows the program's
// name. The answer, as MessageBoxW gives it.
int ToolBox(HWND owner, const QString& text, const char16_t* caption, UINT type);

// Replaces path with bytes as the image files are saved: a temporary file
// beside it, then a rename, so a failed save keeps the old file. False
// when the file could not be written.
bool SaveFileReplacing(const QString& path, const std::vector<uint8_t>& bytes);

// What a tool says of a firmware file that failed to load: the loader's
// reason; without one, that the file cannot be opened, or else that the
// load failed.
QString FirmwareLoadFailureText(const QString& path, const std::string& reason);

}  // namespace station
