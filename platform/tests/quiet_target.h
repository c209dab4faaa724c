// A SCSI target for tests of the machine model that need a disk behind a
// node or a volume but never read it.
#pragma once

#include "platform/scsi.h"

namespace platform_test {

// Answers every command GOOD without data.
class QuietTarget : public platform::ScsiTarget {
public:
    bool Execute(const platform::ScsiCommand&, platform::ScsiResult* r, DWORD*) override {
        *r = {};
        return true;
    }
};

}  // namespace platform_test
