// A Qt window with a window handle. Messages posted or sent to the handle
// from any thread run the window's WindowProc on the GUI thread, in order;
// SendMessage from a worker waits until it has run. The station's windows
// derive from a Qt class and from MessageWindow (ui::Dialog does both).
#pragma once

#include <QWidget>
#include <memory>

#include "ui/timer.h"
#include "win32/message.h"

namespace ui {

class MessageWindow {
public:
    // Binds widget (usually the object itself) to a new window handle,
    // built and destroyed on the GUI thread. A top-level window receives
    // HWND_BROADCAST, and so WM_DEVICECHANGE.
    MessageWindow(QWidget* widget, bool topLevel);
    virtual ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND GetSafeHwnd() const { return handle_; }
    QWidget* Widget() const { return widget_; }

    // One-shot timers of this window (ui/timer.h); OnTimer(id) when due.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    BOOL KillTimer(UINT_PTR id);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Every message of the handle, on the GUI thread. An override handles
    // its own messages and passes the rest (or all) to the base class.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // The default handling: WM_TIMER calls OnTimer, WM_COMMAND OnCommand,
    // WM_CLOSE closes the widget; anything else answers 0.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void OnTimer(UINT_PTR id);
    // wParam's low word is the command id. TRUE when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

private:
    struct Target;
    std::shared_ptr<Target> target_;
    QWidget* widget_;
    HWND handle_ = nullptr;
};

// The widget bound to window, or null (on the GUI thread only).
QWidget* WidgetFromHandle(HWND window);

}  // namespace ui
