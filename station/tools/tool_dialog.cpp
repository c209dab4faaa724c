// The engineering tools' shared frame.
#include "tools/tool_dialog.h"

#include <QCloseEvent>
#include <QFile>
#include <QSaveFile>
#include <atomic>

#include "ui/gui_thread.h"
#include "widgets/controls.h"
#include "win32/file.h"
#include "win32/message.h"
#include "win32/message_box.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace station {

// Gives the tools one background worker at a time and ties its end to the dialog's life.
// StartWorker stores the callbacks in a shared Worker and starts a thread; RunWorker calls body
// there and posts the end to the GUI thread, where done runs and then FinishWorker clears the
// running flag. The thread, the posted end and the dialog each hold the Worker, so it outlives
// whichever goes first. A shared alive flag, cleared by the destructor, tells posted jobs whether
// the dialog may still be touched.
struct ToolDialog::Worker {
    std::function<void()> body;
    std::function<void()> done;
    std::shared_ptr<std::atomic<bool>> dialogAlive;
    ToolDialog* dialog;
    HANDLE thread = nullptr;
};

namespace {

DWORD RunWorker(LPVOID parameter) {
    auto* worker = static_cast<std::shared_ptr<ToolDialog::Worker>*>(parameter);
    // The heap copy only carries the reference through CreateThread's untyped parameter; it is
    // moved out and freed at once.
    std::shared_ptr<ToolDialog::Worker> self = std::move(*worker);
    delete worker;
    self->body();
    ui::PostToGuiThread([self] {
        // Must be tested before done, which may use the dialog. During done WorkerRunning() is
        // still true, so a StartWorker called from there returns false.
        if (self->dialogAlive->load()) {
            self->done();
            self->dialog->FinishWorker();
        }
    });
    return 0;
}

}  // namespace

ToolDialog::ToolDialog() : ui::Dialog(nullptr) {}

ToolDialog::~ToolDialog() {
    *alive_ = false;
    // The flag is cleared first, so an end still in the queue does nothing. The wait then keeps
    // the dialog's members in place until body has returned.
    if (worker_ && worker_->thread) {
        WaitForSingleObject(worker_->thread, INFINITE);
        CloseHandle(worker_->thread);
    }
}

void ToolDialog::EnableOperations(bool enable) {
    for (int id : operationIds_) {
        EnableDlgItem(this, id, enable);
    }
}

bool ToolDialog::StartWorker(std::function<void()> body, std::function<void()> done) {
    if (workerRunning_) {
        return false;
    }
    if (worker_ && worker_->thread) {
        // The old thread has already posted its end, so this waits at most for its return before
        // the handle is closed.
        WaitForSingleObject(worker_->thread, INFINITE);  // ended: its end ran
        CloseHandle(worker_->thread);
    }
    worker_ = std::make_shared<Worker>();
    worker_->body = std::move(body);
    worker_->done = std::move(done);
    worker_->dialogAlive = alive_;
    worker_->dialog = this;
    workerRunning_ = true;
    auto* parameter = new std::shared_ptr<Worker>(worker_);
    worker_->thread = CreateThread(nullptr, 0, RunWorker, parameter, 0, nullptr);
    if (worker_->thread == nullptr) {
        // No thread took the parameter over, so it is freed here.
        delete parameter;
        workerRunning_ = false;
        return false;
    }
    return true;
}

void ToolDialog::PostToDialog(std::function<void()> job) {
    // Captures the flag itself and not the dialog, so the test stays valid after the dialog is
    // gone.
    ui::PostToGuiThread([alive = alive_, job = std::move(job)] {
        if (alive->load()) {
            job();
        }
    });
}

void ToolDialog::FinishWorker() {
    workerRunning_ = false;
}

LRESULT ToolDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // devices_ is null until the subclass calls SetDeviceList, and a message may come earlier.
    if (message == WM_DEVICECHANGE && devices_) {
        devices_->NoteDeviceChange();
    }
    return ui::Dialog::WindowProc(message, wParam, lParam);
}

void ToolDialog::OnCancel() {
    if (workerRunning_) {
        return;  // its worker still uses the dialog
    }
    ui::Dialog::OnCancel();
}

void ToolDialog::closeEvent(QCloseEvent* event) {
    if (workerRunning_) {
        event->ignore();
        return;
    }
    ui::Dialog::closeEvent(event);
}

int ToolBox(HWND owner, const QString& text, const char16_t* caption, UINT type) {
    return MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text.utf16()),
                       reinterpret_cast<LPCWSTR>(caption), type);
}

bool SaveFileReplacing(const QString& path, const std::vector<uint8_t>& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
        // Drops the temporary file, so a short write leaves the old file in place.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString FirmwareLoadFailureText(const QString& path, const std::string& reason) {
    if (!reason.empty()) {
        return QString::fromLocal8Bit(reason.c_str());
    }
    // Opened only to choose between the two texts; nothing is read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("Cannot open the firmware file %1").arg(path);
    }
    return QStringLiteral("Firmware load failed");
}

}  // namespace station
