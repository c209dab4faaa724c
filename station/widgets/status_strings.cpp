// The station's string table registered for the windows, which load its
// texts by id as resources.
#include "widgets/status_strings.h"

#include "ui/strings.h"

namespace station {
namespace {

const struct Registration {
    Registration() {
        for (const StationText& row : StationTexts()) {
            ui::RegisterStrings(ui::kProgramModule, {{row.id, row.text}});
        }
    }
} kRegistration;

}  // namespace

QString LoadStationString(UINT id) {
    auto text = ui::LoadString(id);
    return text ? QString::fromStdU16String(*text) : QString();
}

}  // namespace station
