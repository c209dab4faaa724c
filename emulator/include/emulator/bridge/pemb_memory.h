// The Pemb memories of the bridge's controller: XDATA, its 64 KiB data
// memory (RAM, cleared at power-up, kept by a soft reset), and the OTP,
// one-time-programmable memory of wire::kOtpSize bytes, erased to FFh,
// where programming only clears bits and which keeps its content across
// power cycles. Byte 1 of every block must equal the transfer length, and
// a range past the memory's end is refused. Not thread-safe: its bridge
// serialises access.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/bridge/bridge_block.h"
#include "platform/scsi.h"

namespace emulator {

class PembMemory final : public BridgeBlock {
public:
    PembMemory();

    void XdataRead(const platform::ScsiCommand& c, platform::ScsiResult* r);   // DDh
    void XdataWrite(const platform::ScsiCommand& c, platform::ScsiResult* r);  // DEh
    void OtpRead(const platform::ScsiCommand& c, platform::ScsiResult* r);     // E0h
    void OtpWrite(const platform::ScsiCommand& c, platform::ScsiResult* r);    // E1h

    // Without the bus, for tests.
    const std::vector<uint8_t>& Xdata() const { return xdata_; }
    const std::vector<uint8_t>& Otp() const { return otp_; }

    // Power: XDATA cleared. Soft: nothing changes. OTP stays in both.
    void Reset(BridgeReset kind) override;

private:
    enum class Op { Read, Write, Program };
    void Transfer(std::vector<uint8_t>& memory, Op op, const platform::ScsiCommand& c,
                  platform::ScsiResult* r);

    std::vector<uint8_t> xdata_;
    std::vector<uint8_t> otp_;
};

}  // namespace emulator
