// Who answers MessageBox. The dialog layer installs a handler that shows a
// box on the GUI thread; a program or test without a GUI may install its
// own. The device library only calls MessageBox and never sees either.
#pragma once

#include <functional>
#include <string>

#include "win32/message_box.h"

namespace platform {

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::u16string text;
    std::u16string caption;  // the application's name when the caller gave none
    UINT type = MB_OK;
};

// Runs on the thread that called MessageBox and returns the button chosen.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Installs handler (empty: none) and returns the one it replaces. With no
// handler, a box is written to standard error and gets the most cautious
// answer (CautiousAnswer), since nobody is there to choose.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// IDOK for an OK box, IDNO for Yes/No, IDCANCEL when there is a Cancel.
int CautiousAnswer(UINT type);

// The name shown by boxes that give no caption of their own: the one set
// here, else the program's file name without its folder and ".exe".
std::u16string ApplicationName();
void SetApplicationName(std::u16string name);

}  // namespace platform
