// The engineering tools as the start-up dialogs reach them: the set-up
// dialogs sit below the tools, so the tools register how they open here.
#pragma once

#include <functional>

namespace station {

struct EngineerTools {
    std::function<void()> writer;  // the engineering writer, modal
    std::function<void()> update;  // the firmware update tool, modal
    std::function<void()> editor;  // the EEPROM editor, modal
};

// The tools register once, as the program starts; without them a tool
// opens nothing.
void SetEngineerTools(EngineerTools tools);
const EngineerTools& GetEngineerTools();

}  // namespace station
