// The station's settings: integers in the section "Settings" of the
// program's profile: under HKEY_CURRENT_USER, the key
// Software\Quantrel\Quantrel MFG Kit\TavrixMFG once the application has set
// its registry key. A missing value reads as its default.
#pragma once

#include "run/settings.h"

namespace station {

// The section all settings live in.
inline constexpr char16_t kSettingsSection[] = u"Settings";

// Every setting from the profile, each missing one at its default; a
// stored test length outside its range reads as its default too.
StationSettings ReadStationSettings();
// Writes every setting and all 48 pin values; false when the registry
// refused one (the others are still written).
bool WriteStationSettings(const StationSettings& settings);

}  // namespace station
