// The bridge's secure partition: the split of the medium behind the CD-ROM
// image area into the public area and the secure area (the public size is
// kept across power cycles), the five password slots with the lock they
// put on the split, and the window READ(10)/WRITE(10) see: the public area,
// then the two log sectors. A bridge built without the feature answers
// F1h..F3h as unknown, and its READ(10) addresses the medium from sector 0.
// Not thread-safe: its bridge serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "emulator/bridge/bridge_block.h"
#include "emulator/bridge/bridge_medium.h"

namespace emulator {

class BridgeSecurity final : public BridgeBlock {
public:
    enum class Outcome {
        Done,
        BadField,       // a selector or length the command cannot take
        WrongPassword,  // the password does not match
        Locked,         // a password is set and has not been checked since power-up
    };

    BridgeSecurity(BridgeMedium& medium, bool present);

    bool Present() const { return present_; }
    // T: the public and secure areas together (0 without the feature).
    uint32_t Combined() const;
    // U: the public area's sectors.
    uint64_t PublicSize() const;
    uint8_t Status() const;

    // F1h: set (AAh) or check (55h) with the two selectors and the payload.
    Outcome Password(bool set, uint8_t selectorA, uint8_t selectorB,
                     std::span<const uint8_t> payload);
    // F3h set: 0..T; refused while locked, as moving the boundary would
    // show secure sectors in the public area.
    Outcome SetPublicSize(uint32_t sectors);

    // The READ(10) window: the public area's U sectors, then the log
    // sectors. WindowSectors is U + 2; MediumSector maps an LBA inside it.
    uint64_t WindowSectors() const;
    uint64_t MediumSector(uint64_t lba) const;

    // Power and soft resets close the lock again; passwords and U stay.
    void Reset(BridgeReset) override { open_ = false; }
    // A fresh device: no passwords, the whole combined size public.
    void Erase();

private:
    bool Matches(uint8_t slot, const std::string& password) const;
    bool Locked() const;
    void Clear();

    BridgeMedium& medium_;
    bool present_;
    std::array<std::string, 5> passwords_;  // empty: the slot is unset
    bool open_ = false;
    uint32_t public_ = 0;
};

}  // namespace emulator
