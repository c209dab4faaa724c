// The program's version, compiled in from the project's version; it stands
// in for the fixed file information of a Windows program's version
// resource.
#pragma once

#include <optional>
#include <string>

#include "win32/types.h"

namespace ui {

struct ProgramVersion {
    WORD major = 0;
    WORD minor = 0;
    WORD patch = 0;
    WORD build = 0;
    // "major.minor.patch.build", as the file version reads.
    std::u16string Text() const;
};

// The program's version; nothing when it has none (only when a test says so).
std::optional<ProgramVersion> ReadProgramVersion();
// Tests: pretend the program has this version, or none (nullopt).
void OverrideProgramVersion(std::optional<ProgramVersion> version);
// Back to the compiled-in version.
void RestoreProgramVersion();

}  // namespace ui
