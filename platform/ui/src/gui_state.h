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

}  // namespace ui::detail
