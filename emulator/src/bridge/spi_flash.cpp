// The SPI NOR model: one transaction at a time, decoded by opcode from the
// part's table row and carried out when chip select is released.
#include "emulator/bridge/spi_flash.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace emulator {
namespace {

// Emulates a serial flash chip byte by byte. Select starts a transaction, Exchange takes its first
// byte as the opcode and later ones as address, dummy or data, and Release has Execute apply the
// changes. Write enable, AAI mode, status and busy time outlast a transaction and decide what the
// next one may do. The contents are a map of blocks in which a missing block reads as 0xFF. Read,
// Program and Overwrite reach them without a transaction.
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kFastRead = 0x0B;
constexpr uint8_t kPageProgram = 0x02;

}  // namespace

SpiFlash::SpiFlash(const FlashPart& part, LatencyProfile latency, PhysicalMeter* meter)
    : part_(part), latency_(latency), meter_(meter), status_(part.powerOnStatus) {}

// Clears only what belongs to one transaction. Selecting again without Release drops the pending
// command without running it.
void SpiFlash::Select() {
    selected_ = true;
    command_ = Command::None;
    eraser_ = nullptr;
    id_ = nullptr;
    fast_ = false;
    count_ = 0;
    address_ = 0;
    data_.clear();
}

void SpiFlash::Release() {
    // Keeps a second Release from running the same command twice.
    if (!selected_) {
        return;
    }
    Execute();
    selected_ = false;
    command_ = Command::None;
}

// The order of the tests is the rule: status reads come before the busy check, and that before AAI
// mode. Besides the command it sets fast_, eraser_ or id_, which later steps rely on.
SpiFlash::Command SpiFlash::Decode(uint8_t opcode) {
    if (opcode == kReadStatus) {
        return Command::Status;  // the one command a busy part answers
    }
    if (Busy()) {
        return Command::Ignore;
    }
    if (aaiMode_) {
        // In AAI mode a part takes only the next byte and the way out.
        if (opcode == part_.aaiOpcode) {
            return Command::Aai;
        }
        return opcode == kWriteDisable ? Command::WriteDisable : Command::Ignore;
    }
    switch (opcode) {
        case kWriteEnable:
            return Command::WriteEnable;
        case kWriteDisable:
            return Command::WriteDisable;
        case kWriteStatus:
            return Command::WriteStatus;
        case kRead:
            return Command::Read;
        case kPageProgram:
            return Command::Program;
        default:
            break;
    }
    if (opcode == kFastRead && part_.fastRead) {
        fast_ = true;
        return Command::Read;
    }
    // An opcode of 0 in the part's table means the command is absent, so 0 is ruled out before
    // comparing, here and in the loops below.
    if (part_.ewsrOpcode != 0 && opcode == part_.ewsrOpcode) {
        return Command::EnableWriteStatus;
    }
    if (part_.aaiOpcode != 0 && opcode == part_.aaiOpcode) {
        return Command::Aai;
    }
    for (const FlashEraser& e : part_.erasers) {
        if (e.opcode != 0 && e.opcode == opcode) {
            eraser_ = &e;
            return Command::Erase;
        }
    }
    for (const FlashIdAnswer& id : part_.ids) {
        if (id.opcode != 0 && id.opcode == opcode) {
            id_ = &id;
            return Command::Id;
        }
    }
    return Command::Ignore;
}

// The answer depends on the decoded command. An eraser of size 0 clears the whole part and takes
// no address, and in AAI mode the address comes from aaiAddress_.
int SpiFlash::AddressBytes() const {
    switch (command_) {
        case Command::Read:
        case Command::Program:
            return 3;
        case Command::Erase:
            return eraser_->size == 0 ? 0 : 3;
        case Command::Aai:
            return aaiMode_ ? 0 : 3;
        default:
            return 0;
    }
}

uint8_t SpiFlash::Exchange(uint8_t in) {
    if (!selected_) {
        return 0xFF;
    }
    // Counts the bytes since Select, opcode included; Execute checks command lengths against it.
    uint32_t i = count_++;
    if (i == 0) {
        command_ = Decode(in);
        return 0xFF;
    }
    if (i <= static_cast<uint32_t>(AddressBytes())) {
        // The address arrives high byte first, and the mask folds it into the part, which needs a
        // size that is a power of two. For a size of 0x80000 the bytes 08 12 34 give 0x001234.
        address_ = (address_ << 8 | in) & (part_.size - 1);
        return 0xFF;
    }
    uint32_t k = i - 1 - AddressBytes();  // bytes after opcode and address
    switch (command_) {
        case Command::Status:
            // Worked out anew for each byte, so a host can poll within one transaction.
            return Status();
        case Command::Read: {
            uint32_t dummy = fast_ ? 1 : 0;
            if (k < dummy) {
                return 0xFF;
            }
            // Byte masks the address, so a read past the end goes on at 0.
            return Byte(address_ + (k - dummy));
        }
        case Command::Program:
        case Command::Aai:
        case Command::WriteStatus:
            // Data is only gathered here; memory and status stay unchanged until Release.
            data_.push_back(in);
            return 0xFF;
        case Command::Id:
            if (k < id_->dummy) {
                return 0xFF;
            }
            // The answer repeats while the host keeps clocking: with 3 dummy bytes and a length of
            // 2, k of 3, 4, 5 gives bytes 0, 1, 0.
            return id_->bytes[(k - id_->dummy) % id_->length];
        default:
            return 0xFF;
    }
}

void SpiFlash::Execute() {
    switch (command_) {
        case Command::WriteEnable:
            // Commands of a single opcode take effect only if nothing followed it.
            if (count_ == 1) {
                writeEnabled_ = true;
            }
            break;
        case Command::WriteDisable:
            if (count_ == 1) {
                writeEnabled_ = false;
                aaiMode_ = false;
            }
            break;
        case Command::EnableWriteStatus:
            if (count_ == 1) {
                statusEnabled_ = true;
            }
            break;
        case Command::WriteStatus:
            // Either enable is enough, and both are dropped afterwards even if no data came. A
            // frozen status keeps its bits but still goes busy.
            if (!data_.empty() && (writeEnabled_ || statusEnabled_)) {
                if (!statusFrozen_) {
                    // Only the writable bits change: status 0x80 with mask 0x3C and data 0xFF
                    // becomes 0xBC.
                    status_ = static_cast<uint8_t>((status_ & ~part_.statusWritable) |
                                                   (data_[0] & part_.statusWritable));
                }
                StartBusy(part_.writeStatusMicros);
            }
            writeEnabled_ = statusEnabled_ = false;
            break;
        case Command::Program:
            // Five bytes are the opcode, three of address and at least one of data. A shorter
            // command leaves write enable set, while a protected part drops the data and still
            // clears it.
            if (count_ >= 5 && writeEnabled_) {
                if (!Protected()) {
                    // Bytes past the page's end wrap to its start; with more
                    // than a page the last ones win, as in the part's buffer.
                    uint32_t page = part_.programPage;
                    uint32_t base = address_ & ~(page - 1);
                    size_t n = std::min<size_t>(data_.size(), page);
                    size_t first = data_.size() - n;
                    for (size_t j = first; j < data_.size(); ++j) {
                        // With a 256-byte page, four bytes from 0x1FE land at 0x1FE, 0x1FF, 0x100
                        // and 0x101. j keeps its place in the full run, so dropping early bytes
                        // does not shift the rest.
                        uint32_t offset = (address_ - base + static_cast<uint32_t>(j)) % page;
                        ProgramByte(base + offset, data_[j]);
                    }
                    // Charged at the whole page's time, however short the
                    // run (an assumption: see the latency profile).
                    StartBusy(part_.pageProgramMicros);
                }
                writeEnabled_ = false;
            }
            break;
        case Command::Aai:
            // A follow-up is opcode and one byte, programmed at the running address, which wraps
            // at the part's end. The first command below carries an address and needs write
            // enable, which stays set until a write disable ends the mode.
            if (aaiMode_ && count_ == 2 && !data_.empty()) {
                ProgramByte(aaiAddress_, data_[0]);
                aaiAddress_ = (aaiAddress_ + 1) & (part_.size - 1);
                StartBusy(part_.byteProgramMicros);
            } else if (!aaiMode_ && count_ == 5 && writeEnabled_ && !Protected()) {
                ProgramByte(address_, data_[0]);
                aaiAddress_ = (address_ + 1) & (part_.size - 1);
                aaiMode_ = true;
                StartBusy(part_.byteProgramMicros);
            }
            break;
        case Command::Erase:
            // An erase runs only when chip select rises right after its
            // last address byte.
            if (count_ == static_cast<uint32_t>(1 + AddressBytes()) && writeEnabled_) {
                if (!Protected()) {
                    uint32_t size = eraser_->size == 0 ? part_.size : eraser_->size;
                    // The address is rounded down to the eraser's size: 0x1234 with 4096 bytes
                    // erases from 0x1000.
                    Erase(address_ & ~(size - 1), size);
                    StartBusy(eraser_->micros);
                }
                writeEnabled_ = false;
            }
            break;
        default:
            break;
    }
}

// Gives no value until the address bytes are complete. In AAI mode it is the address the next byte
// will be programmed at.
std::optional<uint32_t> SpiFlash::TransactionAddress() const {
    if (!selected_) {
        return std::nullopt;
    }
    if (command_ == Command::Aai && aaiMode_) {
        return aaiAddress_;
    }
    int bytes = AddressBytes();
    if (bytes == 0 || count_ < static_cast<uint32_t>(1 + bytes)) {
        return std::nullopt;
    }
    return address_;
}

std::optional<uint32_t> SpiFlash::NextReadAddress() const {
    // The count at which the first data byte is due: 4 for a plain read, 5 for a fast one. A plain
    // read with count_ at 6 has given two bytes, so the next is address_ + 2.
    const uint32_t dataStart = 1 + static_cast<uint32_t>(AddressBytes()) + (fast_ ? 1 : 0);
    if (!InReadData() || count_ < dataStart) {
        return std::nullopt;
    }
    return (address_ + (count_ - dataStart)) & (part_.size - 1);
}

bool SpiFlash::InReadData() const {
    return selected_ && command_ == Command::Read;
}

uint8_t SpiFlash::Status() const {
    // The stored status is left alone; busy, write enable and AAI are laid over a copy from the
    // live state.
    uint8_t s = status_;
    if (Busy()) {
        s |= kFlashBusy;
    }
    if (writeEnabled_) {
        s |= kFlashWriteEnabled;
    }
    if (aaiMode_) {
        s |= kFlashAai;
    }
    return s;
}

bool SpiFlash::Busy() const {
    return stuckBusy_ || platform::UnixMicros() < busyUntil_;
}

uint8_t SpiFlash::Byte(uint32_t address) const {
    address &= part_.size - 1;
    auto it = blocks_.find(address / kBlock);
    return it == blocks_.end() ? 0xFF : it->second[address % kBlock];
}

void SpiFlash::ProgramByte(uint32_t address, uint8_t value) {
    address &= part_.size - 1;
    // Programming 0xFF clears no bits, so no block is created for it.
    if (value == 0xFF) {
        return;
    }
    auto [it, fresh] = blocks_.try_emplace(address / kBlock);
    if (fresh) {
        // A new block must hold 0xFF before the AND below, or bits that should read as erased
        // would be 0.
        it->second.fill(0xFF);
    }
    it->second[address % kBlock] &= value;  // programming only clears bits
}

// Erasing removes blocks from the map, as a missing block already reads as 0xFF. It works in whole
// kBlock units.
void SpiFlash::Erase(uint32_t address, uint32_t size) {
    auto first = blocks_.lower_bound(address / kBlock);
    auto last = blocks_.lower_bound((address + (size - 1)) / kBlock + 1);
    blocks_.erase(first, last);
}

void SpiFlash::StartBusy(int64_t typicalMicros) {
    int64_t micros = latency_.DeviceMicros(typicalMicros);
    int64_t now = platform::UnixMicros();
    if (meter_) {
        meter_->Add(now, micros);
    }
    // With a charge of 0 the part is ready at once, since Busy needs the clock to be below
    // busyUntil_.
    busyUntil_ = now + micros;
}

void SpiFlash::Read(uint32_t address, uint8_t* out, uint32_t count) const {
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = Byte(address + i);
    }
}

// Needs no write enable, charges no time and does not wrap within a page, but it respects
// protection and can only clear bits.
bool SpiFlash::Program(uint32_t address, const uint8_t* data, uint32_t count) {
    if (Protected()) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ProgramByte(address + i, data[i]);
    }
    return true;
}

// Stores the bytes as they are, so unlike Program it can turn 0 bits back to 1, and it does not
// look at protection.
void SpiFlash::Overwrite(uint32_t address, const uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = (address + i) & (part_.size - 1);
        auto [it, fresh] = blocks_.try_emplace(a / kBlock);
        if (fresh) {
            it->second.fill(0xFF);
        }
        it->second[a % kBlock] = data[i];
    }
}

// An open transaction is dropped without being run. Contents, statusFrozen_ and stuckBusy_ stay,
// and the status returns to its power-on value only on parts with volatile protection.
void SpiFlash::PowerCycle() {
    selected_ = false;
    command_ = Command::None;
    writeEnabled_ = statusEnabled_ = aaiMode_ = false;
    busyUntil_ = 0;
    if (part_.volatileProtection) {
        status_ = part_.powerOnStatus;
    }
}

}  // namespace emulator
