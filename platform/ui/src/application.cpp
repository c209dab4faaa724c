// The Application: the GUI thread's context object and the platform hooks
// that need a GUI (message boxes, device changes).
#include <cassert>

#include "gui_state.h"
#include "platform/machine.h"
#include "platform/message_box.h"
#include "ui/gui_thread.h"
#include "ui/prompter.h"
#include "win32/message.h"

namespace ui {
namespace detail {

GuiState& Gui() {
    static GuiState* state = new GuiState;  // outlives static destructors
    return *state;
}

}  // namespace detail

namespace {

// What the Application replaced, put back when it goes.
struct Hooks {
    platform::MessageBoxHandler previousHandler;
    int deviceListener = 0;
};
Hooks hooks;

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    {
        std::lock_guard guard(detail::Gui().lock);
        assert(detail::Gui().context == nullptr && "one ui::Application at a time");
        detail::Gui().context = new QObject;
    }
    hooks.previousHandler =
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& request) {
            return CallOnGuiThread([&] {
                detail::NewMessageBox();
                return CurrentPrompter()->Ask(request);
            });
        });
    // Posted, not sent: the machine model raising the event never waits for
    // a window.
    // The event's details stay behind: a posted pointer would outlive them.
    hooks.deviceListener =
        platform::machine::AddDeviceChangeListener([](const platform::machine::DeviceChange& c) {
            PostMessageA(HWND_BROADCAST, WM_DEVICECHANGE, c.dbtEvent, 0);
        });
}

Application::~Application() {
    platform::machine::RemoveDeviceChangeListener(hooks.deviceListener);
    platform::SetMessageBoxHandler(std::move(hooks.previousHandler));
    QObject* context = nullptr;
    {
        std::lock_guard guard(detail::Gui().lock);
        std::swap(context, detail::Gui().context);
    }
    delete context;  // destroys the jobs not yet run, releasing their waiters
}

}  // namespace ui
