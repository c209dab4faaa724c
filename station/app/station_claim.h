// What the station must hold before it builds its bench or shows a window:
// a state folder that keeps the platform's rule, and the claim on it, since
// a second station on the folder would drive the same devices and empty
// the running station's volumes.
#pragma once

#include "win32/types.h"

namespace station {

// False, after telling the operator which folder and what rule it breaks,
// when the state folder is refused: nothing may be written there.
bool StateFolderAccepted();

// One station per state folder: the named mutex "TavrixMFG station", held
// from Take until the claim is destroyed, for every process on the folder.
class StationClaim {
public:
    StationClaim() = default;
    ~StationClaim();
    StationClaim(const StationClaim&) = delete;
    StationClaim& operator=(const StationClaim&) = delete;

    // False, after telling the operator, when another station runs on the
    // state folder or that cannot be told.
    bool Take();

private:
    HANDLE lock_ = nullptr;
};

}  // namespace station
