// The compiled-in version.
#include "ui/version.h"

#include <mutex>
#include <string>

#include "platform/text.h"

namespace ui {
namespace {

// Answers with the version parsed from the project version string unless an override is in force.
// The override may itself be empty, so a separate flag tells "no version" from "not overridden".
// One mutex guards both.
struct Version {
    std::mutex lock;
    bool overridden = false;
    std::optional<ProgramVersion> version;
};

Version& State() {
    static Version* version = new Version;  // outlives static destructors
    return *version;
}

// "1.2.3" (CMake's project version): missing parts are 0.
ProgramVersion Compiled() {
    const std::string text = TAVRIX_PROJECT_VERSION;
    WORD parts[4] = {};
    size_t at = 0;
    // For "1.2.3" the scan starts at 0, 2 and 4, then stands at the end, so the fourth part keeps
    // its 0.
    for (WORD& part : parts) {
        if (at >= text.size()) {
            break;
        }
        size_t end = text.find('.', at);
        // For the last part end is npos; the length is then huge and substr cuts it at the end of
        // the text.
        part = static_cast<WORD>(std::stoul(text.substr(at, end - at)));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

std::u16string ProgramVersion::Text() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." +
                       std::to_string(patch) + "." + std::to_string(build);
    return platform::WidenBytes(text);
}

std::optional<ProgramVersion> ReadProgramVersion() {
    std::lock_guard guard(State().lock);
    return State().overridden ? State().version : Compiled();
}

void OverrideProgramVersion(std::optional<ProgramVersion> version) {
    std::lock_guard guard(State().lock);
    State().overridden = true;
    State().version = version;
}

void RestoreProgramVersion() {
    std::lock_guard guard(State().lock);
    State().overridden = false;
    State().version.reset();
}

}  // namespace ui
