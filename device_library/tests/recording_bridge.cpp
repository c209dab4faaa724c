// The recording stand-in bridge for the library's tests.
#include "recording_bridge.h"

#include <algorithm>
#include <cstring>

#include "emulator/scsi.h"
#include "win32/guid.h"
#include "win32/setupapi.h"
#include "zorvex/wire.h"

namespace testing_support {

RecordingBridge::RecordingBridge(emulator::DiskIdentity identity, std::array<uint8_t, 16> chipInfo)
    : disk_(std::move(identity), uint64_t{1} << 24), chipInfo_(chipInfo) {}

// Answer takes lock_ itself and has released it by the time it returns; std::mutex is not
// recursive, so the lock is taken here and not around the call. An armed shortening waits until a
// data-in command is answered, and a refused one counts as answered.
bool RecordingBridge::Execute(const platform::ScsiCommand& c, platform::ScsiResult* r,
                              DWORD* error) {
    bool answered = Answer(c, r, error);
    std::lock_guard<std::mutex> hold(lock_);
    if (answered && shorten_ && c.direction == platform::DataDirection::In) {
        // The cap can lower the count but not raise it: ShortenNext(8) turns 16 into 8 and leaves
        // 4 at 4, and is used up either way. The data buffer keeps what was copied into it.
        r->transferred = std::min(r->transferred, *shorten_);
        shorten_.reset();
    }
    return answered;
}

// The first match wins: a refusal, then a planted answer, the chip information, the vendor
// commands, and last the disk.
bool RecordingBridge::Answer(const platform::ScsiCommand& c, platform::ScsiResult* r,
                             DWORD* error) {
    uint8_t opcode = c.cdb[0];
    std::vector<uint8_t> answer;
    bool refused = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The command is recorded before its outcome is decided, so refused ones show up in Seen
        // too. Bytes are copied because c's pointers belong to the caller.
        SeenCommand seen{
            {c.cdb, c.cdb + c.cdbLength}, c.lun, c.direction, c.dataLength, c.timeoutSeconds, {}};
        if (c.direction == platform::DataDirection::Out && c.data) {
            seen.dataOut.assign(c.data, c.data + c.dataLength);
        }
        seen_.push_back(std::move(seen));
        refused = std::find(refused_.begin(), refused_.end(), opcode) != refused_.end();
        if (opcode == 0x28) {
            // READ(10) carries its block address big-endian in bytes 2 to 5: 28 00 00 60 00 00
            // reads 0x600000.
            uint32_t lba = emulator::GetBig32(c.cdb + 2);
            refused = refused || std::find(refusedLbas_.begin(), refusedLbas_.end(), lba) !=
                                     refusedLbas_.end();
            // A refused address beats the status sector, and the status sector beats AnswerNext
            // without using up one of its times, since answer is then no longer empty.
            if (!refused && lba == 0x600000 && !status_.empty()) {
                answer = status_;
            }
        }
        if (!refused && answer.empty() && c.direction == platform::DataDirection::In &&
            answerTimes_ > 0 && (!answerOpcode_ || *answerOpcode_ == opcode)) {
            answer = answer_;
            --answerTimes_;
        }
    }
    if (refused) {
        // Sense 05/20/00 is ILLEGAL REQUEST, invalid command operation code. The return is true
        // because the device did answer; the failure lies in the result.
        emulator::CheckCondition(r, emulator::Sense{0x05, 0x20, 0x00});
        return true;
    }
    if (!answer.empty()) {
        uint32_t n = std::min<uint32_t>(c.dataLength, static_cast<uint32_t>(answer.size()));
        std::memcpy(c.data, answer.data(), n);
        // The full requested length is reported even for a shorter answer: 4 bytes for a 16-byte
        // request fill the first 4 and still report 16. Use ShortenNext to report less.
        r->transferred = c.dataLength;
        return true;
    }
    if (opcode == 0xD0 && c.direction == platform::DataDirection::In) {
        // The cap at 16 keeps the copy inside chipInfo_ when the caller asks for more.
        uint32_t n = std::min<uint32_t>(c.dataLength, 16);
        std::memcpy(c.data, chipInfo_.data(), n);
        r->transferred = c.dataLength;
        return true;
    }
    // ATA PASS-THROUGH(16) too.
    if (zorvex::wire::IsVendorOpcode(opcode) || opcode == zorvex::wire::kSatPassThrough) {
        // No data is written here, so a data-in buffer keeps its former contents.
        r->transferred = c.dataLength;
        return true;  // the vendor commands the tests send all succeed
    }
    return disk_.Execute(c, r, error);
}

void RecordingBridge::SetStatusSector(std::vector<uint8_t> sector) {
    std::lock_guard<std::mutex> hold(lock_);
    status_ = std::move(sector);
}

void RecordingBridge::RefuseReadAt(uint32_t lba) {
    std::lock_guard<std::mutex> hold(lock_);
    refusedLbas_.push_back(lba);
}

// Returns a copy, so a test can go through it while further commands are being recorded.
std::vector<SeenCommand> RecordingBridge::Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
}

// Clears the log alone; refusals, planted answers and a pending shortening stay armed.
void RecordingBridge::Forget() {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.clear();
}

void RecordingBridge::Refuse(uint8_t opcode) {
    std::lock_guard<std::mutex> hold(lock_);
    refused_.push_back(opcode);
}

void RecordingBridge::ShortenNext(uint32_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    shorten_ = bytes;
}

void RecordingBridge::AnswerNext(std::vector<uint8_t> bytes, std::optional<uint8_t> opcode,
                                 int times) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = std::move(bytes);
    answerOpcode_ = opcode;
    // Empty bytes disarm the answer, since Answer takes an empty vector to mean that nothing is
    // planted.
    answerTimes_ = answer_.empty() ? 0 : times;
}

std::array<uint8_t, 16> ChipInfo(uint16_t model, uint8_t memoryKind, bool flash) {
    std::array<uint8_t, 16> info{};
    info[0] = ZORVEX_VENDOR_ID >> 8;
    info[1] = ZORVEX_VENDOR_ID & 0xFF;
    // The model goes in high byte first: 0x4F64 becomes 4F 64. Bytes not set here stay zero.
    info[2] = static_cast<uint8_t>(model >> 8);
    info[3] = static_cast<uint8_t>(model);
    info[4] = 0x01;
    info[5] = 0x02;
    info[6] = 0x03;
    info[7] = 0x04;
    info[10] = memoryKind;
    info[11] = flash ? 1 : 0;
    return info;
}

std::shared_ptr<emulator::UsbDevice> MakeBridge(const BridgeSpec& spec,
                                                std::shared_ptr<RecordingBridge>* bridge) {
    emulator::UsbMassStorage::Options options;
    options.serial = spec.serial;
    emulator::DiskIdentity identity;
    identity.vendor = "Quantrel";
    identity.product = "Bridge Disk";
    identity.serial = spec.serial;
    std::shared_ptr<platform::ScsiTarget> first;
    // With plainDisk, *bridge is left as it was, because there is no recording unit to hand out.
    if (spec.plainDisk) {
        first = std::make_shared<emulator::SimpleDisk>(identity, uint64_t{1} << 16);
    } else {
        auto recording = std::make_shared<RecordingBridge>(identity, ChipInfo(spec.model));
        if (bridge) {
            *bridge = recording;
        }
        first = recording;
    }
    options.units.push_back({first, emulator::UnitKind::Disk});
    if (spec.cdrom) {
        emulator::DiskIdentity cd = identity;
        cd.product = "Bridge CD";
        // The CD-ROM unit is a separate RecordingBridge with its own log, so its commands do not
        // appear in the Seen of *bridge.
        options.units.push_back({std::make_shared<RecordingBridge>(cd, ChipInfo(spec.model)),
                                 emulator::UnitKind::CdRom});
    }
    return std::make_shared<emulator::UsbMassStorage>(std::move(options));
}

std::vector<std::string> DiskInterfacePaths() {
    std::vector<std::string> paths;
    HDEVINFO list = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        return paths;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    // SetupAPI checks cbSize, so it must be set before the first enumeration call.
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &GUID_DEVINTERFACE_DISK, i, &data);
         ++i) {
        DWORD required = 0;
        // This call passes no buffer and is expected to fail; it is made for the size it puts in
        // required.
        SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &required, nullptr);
        std::vector<uint8_t> block(required + 1, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
        // cbSize is the size of the fixed structure, not of the block with the path behind it;
        // SetupAPI rejects other values.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, required, nullptr, nullptr)) {
            paths.push_back(detail->DevicePath);
        }
    }
    SetupDiDestroyDeviceInfoList(list);
    return paths;
}

}  // namespace testing_support
