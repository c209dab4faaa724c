// What the dialog layer's files share inside the library.
#pragma once

#include <QObject>
#include <mutex>

namespace ui::detail {

struct GuiState {
    std::mutex lock;
    QObject* context = nullptr;  // lives on the GUI thread while an Application does
};

GuiState& Gui();

// A message box is about to be asked, on the GUI thread: what the question
// before it threw away is forgotten, unless its guard still runs.
void NewMessageBox();

}  // namespace ui::detail
