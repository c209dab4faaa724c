// The GUI thread: the thread that built the ui::Application. Widgets live
// there; other threads hand it work and, when they need an answer, wait.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QApplication>

#include "platform/message_target.h"

namespace ui {

// The station's QApplication. The thread that builds it becomes the GUI
// thread; while it lives, MessageBox from any thread is answered by the
// prompter (ui/prompter.h) on the GUI thread, and the platform's
// device-change events reach every top-level window as WM_DEVICECHANGE.
// One at a time.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    ~Application() override;
};

// True on the GUI thread (false while there is no Application).
bool OnGuiThread();

// Queues job behind every job queued before it and returns at once. Without
// an Application, or when it goes away first, the job is destroyed unrun.
void PostToGuiThread(std::function<void()> job);

// Runs job on the GUI thread and returns once it has run; on the GUI thread,
// or when there is no Application, it runs at once on the caller's thread.
// False when the GUI went away before the job could run. An exception the
// job throws comes out here.
bool RunOnGuiThread(const std::function<void()>& job);

// RunOnGuiThread for a job with a result, such as a modal dialog built and
// run on the GUI thread for a worker:
//   int answer = ui::CallOnGuiThread([&] { CBarCodeDlg dlg; return dlg.DoModal(); });
// A job that could not run gives a value-initialised result.
template <class F>
auto CallOnGuiThread(F&& job) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        RunOnGuiThread(job);
    } else {
        std::optional<Result> result;
        RunOnGuiThread([&] { result.emplace(job()); });
        return result ? std::move(*result) : Result{};
    }
}

// On the GUI thread: runs every job queued so far (a test's step between
// posting from a worker and looking at the widgets). Elsewhere it does
// nothing.
void DrainGuiQueue();

// The dispatcher that window handles of Qt windows use: jobs run on the
// GUI thread in the order dispatched.
std::shared_ptr<platform::MessageDispatcher> GuiDispatcher();

}  // namespace ui
