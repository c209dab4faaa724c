// The bridge's ATA tunnel: D8h runs one ATA command on the drive behind
// the bridge, D7h hands back the registers the last one left. The
// previous-register form (protocol 00h) loads the high-order registers of
// a 48-bit command for the next command only. A command the drive aborts
// ends in CHECK CONDITION (ABORTED COMMAND); its registers stay for D7h,
// with the bridge's outcome in answer byte 15. Not thread-safe: its
// bridge serialises access.
#pragma once

#include <array>
#include <optional>

#include "emulator/bridge/ata_drive.h"
#include "emulator/bridge/bridge_block.h"
#include "platform/scsi.h"
#include "zorvex/wire.h"

namespace emulator {

class AtaTunnel final : public BridgeBlock {
public:
    AtaTunnel(AtaIdentitySpec identity, AtaDrive::MediumSource medium)
        : drive_(std::move(identity), std::move(medium)) {}

    void Command(const platform::ScsiCommand& c, platform::ScsiResult* r);  // D8h
    void Status(const platform::ScsiCommand& c, platform::ScsiResult* r);   // D7h
    AtaDrive& Drive() { return drive_; }
    const AtaDrive& Drive() const { return drive_; }

    // Either reset forgets the loaded registers and the last answer; the
    // drive itself keeps its medium and its log.
    void Reset(BridgeReset kind) override;

private:
    AtaDrive drive_;
    std::optional<AtaRegisters> previous_;
    std::array<uint8_t, zorvex::wire::kAtaAnswerSize> answer_{};
};

}  // namespace emulator
