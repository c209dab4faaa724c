// A stand-in bridge for the library's tests: a plain disk that also
// answers the chip-information command and the soft reset, and records
// every command it receives, so tests compare the exact bytes sent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bench.h"
#include "emulator/simple_disk.h"
#include "emulator/usb_storage.h"

namespace testing_support {

struct SeenCommand {
    std::vector<uint8_t> cdb;  // CdbLength bytes
    uint8_t lun;
    platform::DataDirection direction;
    uint32_t dataLength;
    uint32_t timeoutSeconds;
    std::vector<uint8_t> dataOut;
};

class RecordingBridge : public platform::ScsiTarget {
public:
    RecordingBridge(emulator::DiskIdentity identity, std::array<uint8_t, 16> chipInfo);
    bool Execute(const platform::ScsiCommand& command, platform::ScsiResult* result,
                 DWORD* error) override;
    std::vector<SeenCommand> Seen();
    void Forget();
    // The next commands with this opcode end in CHECK CONDITION.
    void Refuse(uint8_t opcode);
    // Answers the next data-in command (with this opcode, when given) with
    // these bytes; the next `times` such commands, when given.
    void AnswerNext(std::vector<uint8_t> bytes, std::optional<uint8_t> opcode = std::nullopt,
                    int times = 1);
    // The next data-in command succeeds having moved only this many bytes.
    void ShortenNext(uint32_t bytes);
    // The GPIO channel: the sector READ(10) at the status address returns,
    // and an LBA whose READ(10) fails.
    void SetStatusSector(std::vector<uint8_t> sector);
    void RefuseReadAt(uint32_t lba);

private:
    bool Answer(const platform::ScsiCommand& command, platform::ScsiResult* result, DWORD* error);

    emulator::SimpleDisk disk_;
    std::array<uint8_t, 16> chipInfo_;
    std::mutex lock_;
    std::vector<SeenCommand> seen_;
    std::vector<uint8_t> refused_;
    std::vector<uint8_t> answer_;
    std::optional<uint8_t> answerOpcode_;
    int answerTimes_ = 0;
    std::vector<uint8_t> status_;
    std::vector<uint32_t> refusedLbas_;
    std::optional<uint32_t> shorten_;
};

// A chip-information block of the maker's bridge of a model.
std::array<uint8_t, 16> ChipInfo(uint16_t model, uint8_t memoryKind = 2, bool flash = false);

struct BridgeSpec {
    std::string serial;
    uint16_t model = 0x4F64;
    bool cdrom = false;      // a second unit that shows as a CD-ROM
    bool plainDisk = false;  // another maker's device: no chip information
};

// A USB device of one or two units; *bridge receives the first unit.
std::shared_ptr<emulator::UsbDevice> MakeBridge(const BridgeSpec& spec,
                                                std::shared_ptr<RecordingBridge>* bridge);

// The interface paths of the present disk interfaces, in SetupAPI's order.
std::vector<std::string> DiskInterfacePaths();

}  // namespace testing_support
