// The ATA tunnel block of the emulated bridge.
#include "emulator/bridge/ata_tunnel.h"

#include "emulator/scsi.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

// Passes ATA commands wrapped in a CDB to the drive and keeps the registers it answers with. A
// 48-bit command takes two CDBs: the first stores the high-order registers in previous_ and runs
// nothing, the second joins them with its own registers and uses them up. Command writes answer_
// after each run, passed or failed, and Status hands it out until the next run or a reset replaces
// it.
void AtaTunnel::Command(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    const uint8_t* cdb = c.cdb;
    uint8_t protocol = cdb[wire::kAtaProtocolAt];
    AtaRegisters registers{cdb[wire::kAtaFeaturesAt], cdb[wire::kAtaRegistersAt],
                           cdb[wire::kAtaRegistersAt + 1], cdb[wire::kAtaRegistersAt + 2],
                           cdb[wire::kAtaRegistersAt + 3]};
    if (protocol == wire::kAtaProtocolPrevious) {
        if (c.dataLength != 0) {
            CheckCondition(r, kInvalidFieldInCdb);
            return;
        }
        previous_ = registers;
        return;
    }
    uint32_t length = GetBig32(cdb + wire::kAtaLengthAt);
    DataDirection wanted =
        protocol == wire::kAtaProtocolPioIn ? DataDirection::In : DataDirection::Out;
    // A zero length is a command without data, whichever PIO form.
    bool pio = protocol == wire::kAtaProtocolPioIn || protocol == wire::kAtaProtocolPioOut;
    // A refusal here comes before previous_ is used, so the stored registers remain for the next
    // attempt.
    if (!pio || (length && (c.direction != wanted || c.dataLength < length || !c.data))) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    registers.device = cdb[wire::kAtaDeviceAt];
    registers.command = cdb[wire::kAtaCommandAt];
    // Without a stored first half the previous registers are zero, which suits a 28-bit command.
    AtaTaskRegisters in{registers, previous_.value_or(AtaRegisters{})};
    // Cleared before the run, so an aborted command uses up the stored registers too.
    previous_.reset();
    AtaOutcome out = drive_.Run(in, length ? wanted : DataDirection::None,
                                std::span<uint8_t>(c.data, length ? length : 0));
    const AtaRegisters& now = out.registers.current;
    const AtaRegisters& before = out.registers.previous;
    answer_ = {};
    answer_[wire::kAtaAnswerCount] = now.count;
    answer_[wire::kAtaAnswerCount + 1] = before.count;
    answer_[wire::kAtaAnswerLbaLow] = now.lbaLow;
    answer_[wire::kAtaAnswerLbaLow + 1] = before.lbaLow;
    answer_[wire::kAtaAnswerLbaMid] = now.lbaMid;
    answer_[wire::kAtaAnswerLbaMid + 1] = before.lbaMid;
    answer_[wire::kAtaAnswerLbaHigh] = now.lbaHigh;
    answer_[wire::kAtaAnswerLbaHigh + 1] = before.lbaHigh;
    answer_[wire::kAtaAnswerDevice] = now.device;
    answer_[wire::kAtaAnswerError] = now.features;
    answer_[wire::kAtaAnswerStatus] = now.command;
    answer_[wire::kAtaAnswerOutcome] =
        out.Failed() ? wire::kAtaOutcomeAborted : wire::kAtaOutcomeDone;
    // answer_ is already filled at this point, so Status can show the error and status registers
    // of the failed command.
    if (out.Failed()) {
        CheckCondition(r, kAbortedCommand);
        return;
    }
    r->transferred = out.transferred;
}

void AtaTunnel::Status(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    Answer(c, r, answer_.data(), answer_.size());
}

void AtaTunnel::Reset(BridgeReset) {
    previous_.reset();
    answer_ = {};
}

}  // namespace emulator
