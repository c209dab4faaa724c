// Binding Qt windows to the platform's window handles.
#include "ui/window.h"

#include <map>

#include "platform/message_target.h"
#include "ui/gui_thread.h"

namespace ui {
namespace {

// Handle to widget, for the owners of message boxes. Only the GUI thread
// builds and destroys windows, so only it reads and writes this.
std::map<HWND, QWidget*>& Widgets() {
    // Never freed, so a window destroyed late in shutdown can still erase its entry.
    static auto* widgets = new std::map<HWND, QWidget*>;
    return *widgets;
}

}  // namespace

// The registry is given this shared object, not the window itself. A delivery that still holds it
// after the window is destroyed finds a null pointer and answers 0.
struct MessageWindow::Target : platform::MessageTarget {
    MessageWindow* window = nullptr;  // null once the window is going

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        return window ? window->WindowProc(message, wParam, lParam) : 0;
    }
};

MessageWindow::MessageWindow(QWidget* widget, bool topLevel)
    : target_(std::make_shared<Target>()), widget_(widget) {
    // Set before registering, so the first message already finds its window.
    target_->window = this;
    handle_ = platform::RegisterMessageTarget(target_, GuiDispatcher(), topLevel);
    Widgets()[handle_] = widget_;
}

MessageWindow::~MessageWindow() {
    // The handle is withdrawn first: SetTimer checks IsWindow, so no new timer can be armed for it
    // after KillAllTimers has run.
    platform::UnregisterMessageTarget(handle_);
    KillAllTimers(handle_);
    Widgets().erase(handle_);
    target_->window = nullptr;
}

UINT_PTR MessageWindow::SetTimer(UINT_PTR id, UINT elapseMs) {
    // The leading :: reaches the global function; without it the name would find this class's own
    // member.
    return ::SetTimer(handle_, id, elapseMs, nullptr);
}

BOOL MessageWindow::KillTimer(UINT_PTR id) {
    return ::KillTimer(handle_, id);
}

LRESULT MessageWindow::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(handle_, message, wParam, lParam);
}

BOOL MessageWindow::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(handle_, message, wParam, lParam);
}

LRESULT MessageWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(message, wParam, lParam);
}

LRESULT MessageWindow::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            OnTimer(static_cast<UINT_PTR>(wParam));
            return 0;
        case WM_COMMAND:
            // OnCommand's result is dropped: WM_COMMAND is answered with 0 whether or not it was
            // handled.
            OnCommand(wParam, lParam);
            return 0;
        case WM_CLOSE:
            // Goes through Qt's close, so the widget's close event can still refuse it.
            widget_->close();
            return 0;
        default:
            return 0;
    }
}

void MessageWindow::OnTimer(UINT_PTR) {}

BOOL MessageWindow::OnCommand(WPARAM, LPARAM) {
    return FALSE;
}

QWidget* WidgetFromHandle(HWND window) {
    auto it = Widgets().find(window);
    // A handle that no living MessageWindow owns, null included, gives no widget.
    return it == Widgets().end() ? nullptr : it->second;
}

}  // namespace ui
