// The bridge's frame: intake checks (logical unit, guard bytes), faults,
// opcode dispatch, time charged per command, and the board and memory as
// the bench sees them.
#include "emulator/bridge/bridge.h"

#include <stdexcept>

#include "win32/error.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

namespace {

// Where an opcode carries the guard, or -1 for commands without one.
int GuardOffset(uint8_t opcode) {
    if (opcode == wire::kOtpRead || opcode == wire::kOtpWrite)
        return wire::kOtpGuardOffset;
    if ((opcode >= wire::kChipInfo && opcode <= wire::kXdataWrite) ||
        (opcode >= wire::kPassword && opcode <= wire::kAutoRaid1Condition)) {
        return wire::kGuardOffset;
    }
    return -1;
}

uint32_t EepromSize(uint8_t kind) {
    return kind == wire::kMemory256 ? 0x100 : kind == wire::kMemory64K ? 0x10000 : 0;
}

// A disk moves data at about 200 MB/s, a 7200 rpm SATA disk's sustained
// rate.
constexpr uint64_t kDiskBytesPerMilli = 200000;

void PutLittle16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Appends a USB string descriptor, each narrow byte widened.
void PutDescriptor(std::vector<uint8_t>& image, size_t* at, const std::string& text) {
    image[*at] = static_cast<uint8_t>(2 + 2 * text.size());
    image[*at + 1] = 3;
    for (size_t i = 0; i < text.size(); ++i)
        image[*at + 2 + 2 * i] = static_cast<uint8_t>(text[i]);
    *at += 2 + 2 * text.size();
}

}  // namespace

std::vector<uint8_t> FactoryImage(uint16_t model, const std::string& serial) {
    std::vector<uint8_t> image(wire::kImageSize, 0);
    PutLittle16(&image[0], wire::kVendorId);  // signature
    PutLittle16(&image[2], wire::kVendorId);
    PutLittle16(&image[4], wire::DefaultProductId(model));
    PutLittle16(&image[6], 0x0100);
    image[8] = 0xC0;
    image[9] = 0x32;
    image[10] = model == 0x4F64 || model == 0x4F66 ? 0x40 : 0;
    image[14] = 0xFF;
    image[249] = 6;
    size_t at = wire::kChainStart;
    image[at++] = 4;
    image[at++] = 3;
    PutLittle16(&image[at], 0x0409);
    at += 2;
    PutDescriptor(image, &at, "Quantrel Technology Inc.");
    PutDescriptor(image, &at, "USB-SATA Bridge");
    PutDescriptor(image, &at, serial.substr(0, 60));  // the chain ends before kChainEnd
    return image;
}

std::vector<uint8_t> GpioStatusSector(uint16_t vendor, uint16_t model, uint16_t pins) {
    std::vector<uint8_t> sector(wire::kSectorSize, 0);
    PutBig16(&sector[wire::kStatusVendor], vendor);
    PutBig16(&sector[wire::kStatusModel], model);
    PutBig16(&sector[wire::kStatusPins], pins);
    return sector;
}

Bridge::Bridge(BridgeOptions options) : options_(std::move(options)) {
    if (!options_.flashPart.empty()) {
        part_ = FindFlashPart(options_.flashPart);
        if (part_ == nullptr)
            throw std::invalid_argument("bridge: unknown flash part \"" + options_.flashPart +
                                        "\"");
    }
    if (options_.cdromUnit)
        options_.cdromArea = true;
    Build();
}

void Bridge::Build() {
    medium_ = std::make_unique<SparseImage>(options_.diskSectors);
    flash_.reset();
    eeprom_.clear();
    if (part_ != nullptr)
        flash_ = std::make_unique<SpiFlash>(*part_, options_.latency, &meter_);
    else
        eeprom_.assign(EepromSize(options_.memoryKind), 0xFF);
    if (!options_.serial.empty() && MemorySize() >= wire::kImageSize) {
        std::vector<uint8_t> image = FactoryImage(options_.model, options_.serial);
        if (flash_)
            flash_->Overwrite(0, image.data(), static_cast<uint32_t>(image.size()));
        else
            std::copy(image.begin(), image.end(), eeprom_.begin());
    }
}

bool Bridge::Execute(const Cmd& c, Result* r, DWORD* error) {
    std::function<void()> vanish;
    bool answered = true;
    int64_t micros = 0;
    {
        std::lock_guard guard(lock_);
        if (vanished_) {
            *error = ERROR_DEVICE_NOT_CONNECTED;
            return false;
        }
        ++commands_;
        ++sinceFaults_;
        *r = {};
        extraMicros_ = 0;
        if (faults_.vanishAfter > 0 && sinceFaults_ == faults_.vanishAfter) {
            vanished_ = true;
            vanish = vanishHandler_;
            answered = false;
        } else if (FaultHits(c)) {
            if (faults_.action == BridgeFaults::Action::NoAnswer)
                answered = false;
            else
                CheckCondition(r, kInternalFailure);
        } else if (!Refused(c, r)) {
            Dispatch(c, r);
            if (r->status == platform::kScsiGood)
                Corrupt(c, r);
        }
        if (r->status != platform::kScsiGood)
            lastSense_ = *r;
        micros = options_.latency.CommandMicros(speed_, r->transferred) + MediaMicros(c, *r) +
                 extraMicros_;
        meter_.Add(micros);
    }
    SpendTime(micros);
    if (vanish)
        vanish();
    if (!answered) {
        *error = vanish || Vanished() ? ERROR_DEVICE_NOT_CONNECTED : ERROR_IO_DEVICE;
        return false;
    }
    return true;
}

// Checks every command shares: a logical unit the bridge has, and the
// guard bytes of a vendor command.
bool Bridge::Refused(const Cmd& c, Result* r) {
    if (c.cdbLength == 0 || c.lun > (options_.cdromUnit ? 1 : 0)) {
        CheckCondition(r, kLunNotSupported);
        return true;
    }
    int guard = GuardOffset(c.cdb[0]);
    if (guard >= 0 && (c.cdbLength < guard + 2 || GetBig16(c.cdb + guard) != wire::kVendorId)) {
        CheckCondition(r, kInvalidFieldInCdb);
        return true;
    }
    return false;
}

bool Bridge::Expect(const Cmd& c, Result* r, int cdbLength, DataDirection direction, uint32_t least,
                    uint32_t most) {
    bool ok = c.cdbLength == cdbLength && c.dataLength >= least && c.dataLength <= most &&
              (c.dataLength == 0 || c.direction == direction);
    if (!ok)
        CheckCondition(r, kInvalidFieldInCdb);
    return ok;
}

void Bridge::Dispatch(const Cmd& c, Result* r) {
    switch (c.cdb[0]) {
        case 0x00:  // TEST UNIT READY
            return;
        case 0x03: {  // REQUEST SENSE: the sense of the last failed command
            uint32_t n = std::min<uint32_t>(lastSense_.senseLength, c.dataLength);
            if (c.direction == DataDirection::In && c.data)
                std::copy_n(lastSense_.sense.begin(), n, c.data);
            r->transferred = n;
            lastSense_ = {};
            return;
        }
        case 0x12:
            return Inquiry(c, r);
        case wire::kReadCapacity10:
            return Capacity(c, r);
        case wire::kRead10:
        case wire::kWrite10:
            return c.lun == 1 ? CdromSectors(c, r) : Sectors(c, r, false);
        case wire::kVendorReadSectors:
        case wire::kVendorWriteSectors:
            return Sectors(c, r, true);
        case wire::kChipInfo:
            return ChipInfo(c, r);
        case wire::kMemoryWrite:
            return MemoryWrite(c, r);
        case wire::kMemoryRead:
            return MemoryRead(c, r);
        case wire::kSpiSelect:
        case wire::kSpiRelease:
            return SpiSelect(c, r, c.cdb[0] == wire::kSpiSelect);
        case wire::kSpiWrite:
        case wire::kSpiRead:
            return SpiTransfer(c, r, c.cdb[0] == wire::kSpiWrite);
        case wire::kGpioRead:
            return GpioRead(c, r);
        case wire::kGpioWrite:
            return GpioWrite(c, r);
        case wire::kControl:
            return Control(c, r);
        case wire::kReset:
            return Reset(c, r);
        // The ATA tunnel, the Pemb memories, security and RAID get their
        // handlers here as they are built.
        default:
            CheckCondition(r, kInvalidOpcode);
    }
}

bool Bridge::FaultHits(const Cmd& c) {
    if (faults_.failNth > 0 && sinceFaults_ == faults_.failNth)
        return true;
    if (faults_.failOpcode && *faults_.failOpcode == c.cdb[0])
        return true;
    if (faults_.failRange) {
        std::optional<BridgeFaults::Range> t = Touches(c);
        const BridgeFaults::Range& f = *faults_.failRange;
        return t && t->space == f.space && t->first < f.first + f.count &&
               f.first < t->first + std::max<uint64_t>(t->count, 1);
    }
    return false;
}

// The memory or sectors a command addresses, when it addresses any.
std::optional<BridgeFaults::Range> Bridge::Touches(const Cmd& c) const {
    using Space = BridgeFaults::Space;
    switch (c.cdb[0]) {
        case wire::kMemoryWrite:
        case wire::kMemoryRead:
            return BridgeFaults::Range{Space::Memory, GetBig16(c.cdb + 2), c.cdb[1]};
        case wire::kSpiWrite:
        case wire::kSpiRead: {
            std::optional<uint32_t> a = flash_ ? flash_->TransactionAddress() : std::nullopt;
            if (!a)
                return std::nullopt;
            return BridgeFaults::Range{Space::Memory, *a, c.cdb[3]};
        }
        case wire::kVendorReadSectors:
        case wire::kVendorWriteSectors:
        case wire::kRead10:
        case wire::kWrite10: {
            if (c.cdbLength < 10)
                return std::nullopt;
            bool vendor = c.cdb[0] >= wire::kVendorReadSectors;
            uint64_t start = vendor || c.lun != 0 ? 0 : PublicStart();
            return BridgeFaults::Range{Space::Sector, start + GetBig32(c.cdb + 2),
                                       GetBig16(c.cdb + 7)};
        }
        default:
            return std::nullopt;
    }
}

void Bridge::Corrupt(const Cmd& c, Result* r) const {
    if (!faults_.corruptReads || r->transferred == 0 || c.direction != DataDirection::In)
        return;
    uint8_t op = c.cdb[0];
    bool readBack = op == wire::kMemoryRead || op == wire::kVendorReadSectors ||
                    op == wire::kRead10 || (op == wire::kSpiRead && flash_->InReadData());
    if (readBack)
        c.data[0] ^= 0xFF;
}

int64_t Bridge::MediaMicros(const Cmd& c, const Result& r) const {
    uint8_t op = c.cdb[0];
    bool disk = op == wire::kRead10 || op == wire::kWrite10 || op == wire::kVendorReadSectors ||
                op == wire::kVendorWriteSectors;
    if (!disk || !options_.latency.realistic)
        return 0;
    return static_cast<int64_t>(r.transferred * 1000 / kDiskBytesPerMilli);
}

uint32_t Bridge::MemorySize() const {
    return part_ != nullptr ? part_->size : static_cast<uint32_t>(eeprom_.size());
}

std::vector<uint8_t> Bridge::ReadMemory(uint32_t address, uint32_t count) const {
    std::lock_guard guard(lock_);
    std::vector<uint8_t> out(count, 0xFF);
    if (flash_)
        flash_->Read(address, out.data(), count);
    else if (!eeprom_.empty())
        for (uint32_t i = 0; i < count; ++i)
            out[i] = eeprom_[(address + i) % eeprom_.size()];
    return out;
}

void Bridge::WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(lock_);
    if (flash_)
        flash_->Overwrite(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
    else if (!eeprom_.empty())
        for (size_t i = 0; i < bytes.size(); ++i)
            eeprom_[(address + i) % eeprom_.size()] = bytes[i];
}

uint8_t Bridge::FlashStatus() const {
    std::lock_guard guard(lock_);
    return flash_ ? flash_->Status() : 0;
}

BridgeUsbIdentity Bridge::UsbIdentity() const {
    BridgeUsbIdentity id{wire::kVendorId, wire::DefaultProductId(options_.model), {}};
    if (MemorySize() < wire::kImageSize)
        return id;
    std::vector<uint8_t> m = ReadMemory(0, wire::kImageSize);
    auto little = [&](int at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); };
    if (little(0) != wire::kVendorId)
        return id;  // no image: the ids the chip's ROM announces
    id.vendorId = little(2);
    id.productId = little(4);
    // The serial number is descriptor 3 of the chain. Windows
    // ignores a serial with characters it does not accept.
    size_t at = wire::kChainStart;
    for (int index = 0; index <= 3; ++index) {
        uint8_t length = m[at];
        if (length < 2 || m[at + 1] != 3 || at + length > wire::kChainEnd)
            return id;
        if (index == 3) {
            std::string serial;
            for (size_t i = at + 2; i + 1 < at + length; i += 2) {
                uint8_t ch = m[i];
                if (m[i + 1] != 0 || ch < 0x20 || ch > 0x7E || ch == ',')
                    return id;
                serial.push_back(static_cast<char>(ch));
            }
            id.serial = serial;
            return id;
        }
        at += length;
    }
    return id;
}

void Bridge::SetSpeed(UsbSpeed speed) {
    std::lock_guard guard(lock_);
    speed_ = speed;
}

void Bridge::PowerCycle() {
    std::lock_guard guard(lock_);
    if (flash_) {
        flash_->PowerCycle();
        flash_->SetStuckBusy(false);
        flash_->SetStatusFrozen(false);
    }
    latch_ = 0xFFFF;
    ledLevel_ = 0;
    apValue_ = 0;
    sataInterrupt_ = false;
    resets_ = 0;
    gpioStep_ = 0;
    lastSense_ = {};
    faults_ = {};
    sinceFaults_ = 0;
    vanished_ = false;
}

void Bridge::MakeFresh() {
    {
        std::lock_guard guard(lock_);
        Build();
        meter_.Reset();
        commands_ = 0;
    }
    PowerCycle();
}

void Bridge::PressButton(int pin, bool pressed) {
    std::lock_guard guard(lock_);
    uint16_t bit = static_cast<uint16_t>(1u << (pin & 15));
    pressed_ = static_cast<uint16_t>(pressed ? pressed_ | bit : pressed_ & ~bit);
}

uint16_t Bridge::PinsLocked() const {
    return static_cast<uint16_t>(latch_ & ~(pressed_ & options_.buttonPins));
}

uint16_t Bridge::Pins() const {
    std::lock_guard guard(lock_);
    return PinsLocked();
}

bool Bridge::LedLit(int pin) const {
    std::lock_guard guard(lock_);
    uint16_t bit = static_cast<uint16_t>(1u << (pin & 15));
    return (options_.ledPins & bit) != 0 && (PinsLocked() & bit) == 0;
}

uint8_t Bridge::LedLevel() const {
    std::lock_guard guard(lock_);
    return ledLevel_;
}

uint16_t Bridge::StatusWordLocked() const {
    uint16_t word = options_.diskSectors > 0 ? 1 : 0;
    if ((pressed_ & options_.buttonPins) != 0)
        word |= 2;
    if (flash_ && flash_->Busy())
        word |= 4;
    return static_cast<uint16_t>(word | resets_ << 8);
}

uint16_t Bridge::StatusWord() const {
    std::lock_guard guard(lock_);
    return StatusWordLocked();
}

void Bridge::SetFaults(BridgeFaults faults) {
    std::lock_guard guard(lock_);
    faults_ = faults;
    sinceFaults_ = 0;
    if (flash_) {
        flash_->SetStuckBusy(faults.stayBusy);
        flash_->SetStatusFrozen(faults.statusWritesIgnored);
    }
}

bool Bridge::Vanished() const {
    std::lock_guard guard(lock_);
    return vanished_;
}

void Bridge::SetVanishHandler(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    vanishHandler_ = std::move(handler);
}

int Bridge::CommandCount() const {
    std::lock_guard guard(lock_);
    return commands_;
}

}  // namespace emulator
