// Where the start-up dialogs find the engineering tools.
#include "setup/engineer_tools.h"

namespace station {

namespace {

EngineerTools& Registered() {
    static EngineerTools tools;
    return tools;
}

}  // namespace

void SetEngineerTools(EngineerTools tools) {
    Registered() = std::move(tools);
}

const EngineerTools& GetEngineerTools() {
    return Registered();
}

}  // namespace station
