// The bridge's frame: intake checks (logical unit, guard bytes), faults,
// opcode dispatch, time charged per command, and the board and memory as
// the bench sees them.
#include "emulator/bridge/bridge.h"

#include <algorithm>
#include <stdexcept>

#include "opcode_table.h"
#include "platform/clock.h"
#include "win32/error.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

namespace {

// The build as the bridge keeps it: a CD-ROM unit needs the image area.
BridgeOptions Normalised(BridgeOptions options) {
    // medium_ is sized by cdromArea alone, so the two flags must agree before the members are
    // built.
    if (options.cdromUnit) {
        options.cdromArea = true;
    }
    return options;
}

// Throws std::invalid_argument for a part name the table lacks.
const FlashPart* PartOf(const BridgeOptions& options) {
    // An empty name is valid and means a bridge without a flash part.
    if (options.flashPart.empty()) {
        return nullptr;
    }
    const FlashPart* part = FindFlashPart(options.flashPart);
    if (part == nullptr) {
        throw std::invalid_argument("bridge: unknown flash part \"" + options.flashPart + "\"");
    }
    return part;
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
    // The length counts the two header bytes and must fit in one byte, so the text may have at
    // most 126 characters. "AB" becomes 6, 3, A, 0, B, 0; the zeros are already in the image.
    image[*at] = static_cast<uint8_t>(2 + 2 * text.size());
    image[*at + 1] = 3;
    for (size_t i = 0; i < text.size(); ++i) {
        image[*at + 2 + 2 * i] = static_cast<uint8_t>(text[i]);
    }
    *at += 2 + 2 * text.size();
}

}  // namespace

AtaIdentitySpec DriveIdentity(const BridgeOptions& options) {
    AtaIdentitySpec identity;
    identity.chipVendor = options.chipVendor;
    identity.chipModel = options.model;
    identity.sectors = options.diskSectors;
    return identity;
}

std::vector<uint8_t> FactoryImage(uint16_t model, const std::string& serial) {
    std::vector<uint8_t> image(wire::kImageSize, 0);
    // UsbIdentity looks for this signature and falls back to the default ids when it is absent.
    PutLittle16(&image[0], wire::kVendorId);  // signature
    PutLittle16(&image[2], wire::kVendorId);
    PutLittle16(&image[4], wire::DefaultProductId(model));
    PutLittle16(&image[6], 0x0100);
    image[8] = 0xC0;
    image[9] = 0x32;
    image[10] = model == 0x4F64 || model == 0x4F66 ? 0x40 : 0;
    image[14] = 0xFF;
    image[249] = 6;
    // The order matters: language, maker, product, serial, as UsbIdentity takes the serial from
    // index 3. With the serial cut to 60 characters the chain is at most 4 + 50 + 32 + 122 = 208
    // bytes long.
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

// Members are initialised in the order of their declaration, so options_ must stand before those
// that read it. The lambdas capture this, so they are tied to this object's address and a copied
// or moved Bridge would still call the old one.
Bridge::Bridge(BridgeOptions options)
    : options_(Normalised(std::move(options))),
      memory_(PartOf(options_), options_.memoryKind, options_.latency, &meter_),
      medium_(options_.diskSectors, options_.cdromArea),
      gpio_(options_.buttonPins, options_.ledPins),
      tunnel_(DriveIdentity(options_), [this]() -> SparseImage& { return medium_.Image(); }),
      security_(medium_, options_.security),
      boot_(memory_, options_.model),
      raid_(
          options_.secondDiskSectors, [this]() -> SparseImage& { return medium_.Image(); },
          [this] { return RaidRecord(); }) {
    Build();
}

// A memory that ends before the record's end has none: a smaller part
// would answer with the bytes its address wraps onto.
std::optional<std::vector<uint8_t>> Bridge::RaidRecord() const {
    if (memory_.Size() < wire::kRaidRecordAddress + wire::kRaidRecordSize) {
        return std::nullopt;
    }
    std::vector<uint8_t> record(wire::kRaidRecordSize);
    // This is a callback of raid_, which is also used with lock_ held, so it reads memory_
    // directly. ReadMemory would take the lock a second time.
    memory_.Read(wire::kRaidRecordAddress, record.data(), wire::kRaidRecordSize);
    return record;
}

void Bridge::Build() {
    // Without a serial, or with a memory too small for the image, the memory is left as it is.
    if (!options_.serial.empty() && memory_.Size() >= wire::kImageSize) {
        std::vector<uint8_t> image = FactoryImage(options_.model, options_.serial);
        memory_.Overwrite(0, image.data(), static_cast<uint32_t>(image.size()));
    }
    // Both blocks are given access to the memory, so they are reset after the image is in place.
    boot_.Reset(BridgeReset::Power);
    raid_.Reset(BridgeReset::Power);
}

void Bridge::ResetBlocks(BridgeReset kind) {
    for (BridgeBlock* block : Blocks()) {
        block->Reset(kind);
    }
}

// Runs one command in two stages. Under the lock it applies faults and checks, dispatches and
// works out the time; with the lock free it spends that time and calls the handlers. False with
// *error means the device gave no answer, while a refused command returns true and carries its
// failure in r.
bool Bridge::Execute(const Cmd& c, Result* r, DWORD* error) {
    std::function<void()> vanish;
    std::function<void(int64_t)> restart;
    bool answered = true;
    int64_t micros = 0;
    int64_t due = 0;
    {
        std::lock_guard guard(lock_);
        // The meter gets wall-clock time, while queueing below uses the monotonic clock. The two
        // must not be mixed.
        const int64_t started = platform::UnixMicros();
        // The device takes one command at a time: one that arrives while the
        // last is still on the wire finishes after it.
        const int64_t arrived = platform::MonotonicMicros();
        // A vanished device counts no command and leaves r untouched.
        if (transport_.vanished) {
            *error = ERROR_DEVICE_NOT_CONNECTED;
            return false;
        }
        // commands runs on until MakeFresh, while since starts again with SetFaults or a power
        // cycle.
        ++transport_.commands;
        ++faults_.since;
        *r = {};
        command_ = {};
        // With vanishAfter at 3, two commands are answered and the third is lost. The handler is
        // copied here and called once the lock is free.
        if (faults_.set.vanishAfter > 0 && faults_.since == faults_.set.vanishAfter) {
            transport_.vanished = true;
            vanish = transport_.vanishHandler;
            answered = false;
        } else if (FaultHits(c)) {
            if (faults_.set.action == BridgeFaults::Action::NoAnswer) {
                answered = false;
            } else {
                CheckCondition(r, kInternalFailure);
            }
        } else if (faults_.set.unknownOpcode == c.cdb[0]) {
            CheckCondition(r, kInvalidOpcode);
        } else if (!Refused(c, r)) {
            // Taken before Dispatch, because the read itself can move the flash on to a later
            // address.
            const std::optional<uint32_t> memoryAt = MemoryAnswerAddress(c);
            Dispatch(c, r);
            // A failed command has no answer to alter, so the read faults apply to good results
            // alone.
            if (r->status == platform::kScsiGood) {
                Corrupt(c, r);
                if (c.direction == DataDirection::In) {
                    AlterOnce(c.cdb[0], c.data, r->transferred);
                    AlterMemoryOnce(memoryAt, c.data, r->transferred);
                }
            }
        }
        // A good command leaves the stored sense in place. Leaving the bus takes effect only if
        // the command succeeded.
        if (r->status != platform::kScsiGood) {
            transport_.lastSense = *r;
        } else if (command_.leavesBus) {
            restart = transport_.resetHandler;
        }
        // Commands that fail or go unanswered are charged as well, with whatever r->transferred
        // holds, which is 0 when no handler ran.
        micros = options_.latency.CommandMicros(transport_.speed, r->transferred) +
                 MediaMicros(c, *r) + command_.extraMicros;
        due = Occupy(started, arrived, micros);
    }
    // The wait happens outside the lock, so another thread can enter meanwhile and queue behind
    // this command through dueMicros.
    meter_.AddLate(SpendTime(micros, due));
    // Both handlers run without lock_, so they may call back into the bridge.
    if (vanish) {
        vanish();
    }
    if (restart) {
        restart(options_.softResetMicros);
    }
    // vanish is empty when no handler was set, so Vanished is asked as well before the error is
    // chosen.
    if (!answered) {
        *error = vanish || Vanished() ? ERROR_DEVICE_NOT_CONNECTED : ERROR_IO_DEVICE;
        return false;
    }
    return true;
}

std::span<const OpcodeRow> Bridge::FormsOf(uint8_t opcode) {
    std::span<const OpcodeRow> rows = Opcodes();
    // Classic algorithms: clang 14's ranges cannot take libstdc++ 12's subrange.
    struct ByOpcode {
        bool operator()(const OpcodeRow& row, uint8_t op) const { return row.opcode < op; }
        bool operator()(uint8_t op, const OpcodeRow& row) const { return op < row.opcode; }
    };
    // The binary search needs the table sorted by opcode. Rows with the same opcode are its forms,
    // kept in table order.
    auto [first, last] = std::equal_range(rows.begin(), rows.end(), opcode, ByOpcode{});
    return {first, last};
}

int Bridge::GuardOffset(uint8_t opcode) {
    std::span<const OpcodeRow> forms = FormsOf(opcode);
    // Only the first form is read, so the forms of one opcode must share a guard offset. A
    // negative result means no guard, and an unknown opcode passes on to Dispatch.
    return forms.empty() ? -1 : forms.front().guardOffset;
}

// Checks every command shares: a logical unit the bridge has, and the
// guard bytes of a vendor command.
bool Bridge::Refused(const Cmd& c, Result* r) {
    // Units 0 and 1 exist with a CD-ROM unit, otherwise just 0. An empty CDB gets the same answer,
    // before its first byte is used as an opcode.
    if (c.cdbLength == 0 || c.lun > (options_.cdromUnit ? 1 : 0)) {
        CheckCondition(r, kLunNotSupported);
        return true;
    }
    int guard = GuardOffset(c.cdb[0]);
    // A guard at offset 2 needs a CDB of at least 4 bytes. The length is tested first, so the
    // guard is read only within the CDB.
    if (guard >= 0 && (c.cdbLength < guard + 2 || GetBig16(c.cdb + guard) != wire::kVendorId)) {
        CheckCondition(r, kInvalidFieldInCdb);
        return true;
    }
    return false;
}

namespace {

// The data area as the form's row asks for it.
bool DataFits(const OpcodeRow& row, const platform::ScsiCommand& c) {
    switch (row.data) {
        case OpcodeRow::Data::Free:
            // The handler has to check the data area itself.
            return true;
        case OpcodeRow::Data::Range:
            // An empty data area passes only when least is 0, and then its direction does not
            // matter.
            return c.dataLength >= row.least && c.dataLength <= row.most &&
                   (c.dataLength == 0 || c.direction == row.direction);
        case OpcodeRow::Data::Counted: {
            // The CDB's count byte must be nonzero and equal the data length exactly; a larger
            // buffer is refused too.
            uint32_t n = c.cdb[row.countAt];
            return n > 0 && n <= wire::kMaxMemoryTransfer && c.dataLength == n &&
                   c.direction == row.direction;
        }
    }
    return false;
}

}  // namespace

// An opcode without a handler is refused here and only here, whatever
// form its block has.
void Bridge::Dispatch(const Cmd& c, Result* r) {
    std::span<const OpcodeRow> forms = FormsOf(c.cdb[0]);
    if (forms.empty() || forms.front().handler == nullptr) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    // A length of 0 in the row accepts any CDB. The first match wins, so such a row must come
    // after the forms with a fixed length.
    auto row = std::find_if(forms.begin(), forms.end(), [&](const OpcodeRow& form) {
        return form.cdbLength == 0 || form.cdbLength == c.cdbLength;
    });
    if (row == forms.end() || !DataFits(*row, c)) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    // Stored before the call, so the row is there while the handler runs.
    command_.row = &*row;
    row->handler(*this, c, r);
}

void Bridge::RequestSense(const Cmd& c, Result* r) {
    // The sense of the last failed command, once.
    uint32_t n = std::min<uint32_t>(transport_.lastSense.senseLength, c.dataLength);
    if (c.direction == DataDirection::In && c.data) {
        std::copy_n(transport_.lastSense.sense.begin(), n, c.data);
    }
    r->transferred = n;
    // Execute fills this again only after a failed command, so a second request finds a default
    // result.
    transport_.lastSense = {};
}

bool Bridge::FaultHits(const Cmd& c) {
    const BridgeFaults& set = faults_.set;
    // failNth strikes once, counted from SetFaults, while failOpcode and failRange strike each
    // time they match.
    if (set.failNth > 0 && faults_.since == set.failNth) {
        return true;
    }
    if (set.failOpcode && *set.failOpcode == c.cdb[0]) {
        return true;
    }
    if (set.failRange) {
        std::optional<BridgeFaults::Range> t = Touches(c);
        const BridgeFaults::Range& f = *set.failRange;
        // Two half-open ranges overlap, in the same space. For a fault on sectors 100 to 107, a
        // command at 104 hits and one at 108 does not. A count of 0 is treated as 1, so a command
        // without length still hits at its start.
        return t && t->space == f.space && t->first < f.first + f.count &&
               f.first < t->first + std::max<uint64_t>(t->count, 1);
    }
    return false;
}

// The memory or sectors a command addresses, when it addresses any.
std::optional<BridgeFaults::Range> Bridge::Touches(const Cmd& c) const {
    using Space = BridgeFaults::Space;
    std::span<const OpcodeRow> forms = FormsOf(c.cdb[0]);
    if (forms.empty()) {
        return std::nullopt;
    }
    // The first form stands for all forms of the opcode, so they must address things in the same
    // way.
    const OpcodeRow& row = forms.front();
    switch (row.addresses) {
        case OpcodeRow::Addresses::None:
            return std::nullopt;
        case OpcodeRow::Addresses::Memory:
            return BridgeFaults::Range{Space::Memory, GetBig16(c.cdb + 2), c.cdb[row.countAt]};
        case OpcodeRow::Addresses::Relay: {
            const SpiFlash* flash = memory_.Flash();
            // A relayed command has no address in its CDB. It comes from the transaction open in
            // the flash, and without one the range fault cannot match.
            std::optional<uint32_t> a = flash ? flash->TransactionAddress() : std::nullopt;
            if (!a) {
                return std::nullopt;
            }
            return BridgeFaults::Range{Space::Memory, *a, c.cdb[row.countAt]};
        }
        case OpcodeRow::Addresses::PublicSectors:
        case OpcodeRow::Addresses::WholeMedium: {
            // The address takes bytes 2 to 5 and the count bytes 7 and 8, so a shorter CDB is not
            // read.
            if (c.cdbLength < 10) {
                return std::nullopt;
            }
            // Fault ranges are compared with sectors of the medium, so a public address on unit 0
            // is translated by MediumSector. Whole-medium commands and the other unit keep their
            // address as given.
            bool whole = row.addresses == OpcodeRow::Addresses::WholeMedium;
            uint64_t lba = GetBig32(c.cdb + 2);
            return BridgeFaults::Range{Space::Sector,
                                       whole || c.lun != 0 ? lba : security_.MediumSector(lba),
                                       GetBig16(c.cdb + 7)};
        }
    }
    return std::nullopt;
}

void Bridge::Corrupt(const Cmd& c, Result* r) const {
    // The length test comes first because the change below touches the first byte of the answer.
    if (!faults_.set.corruptReads || r->transferred == 0 || c.direction != DataDirection::In) {
        return;
    }
    std::span<const OpcodeRow> forms = FormsOf(c.cdb[0]);
    OpcodeRow::ReadBack readBack =
        forms.empty() ? OpcodeRow::ReadBack::None : forms.front().readBack;
    // Answers marked FlashData are changed only while the flash is in its read-data state, so its
    // other answers come back intact.
    if (readBack == OpcodeRow::ReadBack::Always ||
        (readBack == OpcodeRow::ReadBack::FlashData && memory_.Flash()->InReadData())) {
        c.data[0] ^= 0xFF;
    }
}

void Bridge::AlterOnce(std::optional<uint8_t> opcode, uint8_t* data, uint32_t length) {
    const BridgeFaults& set = faults_.set;
    // Reads are counted only while alterNthRead is set. If alterOpcode is set, a caller without an
    // opcode, as RunAta is, cannot match and is not counted.
    if (set.alterNthRead <= 0 || length == 0 || (set.alterOpcode && set.alterOpcode != opcode)) {
        return;
    }
    // Equality makes this strike once: with alterNthRead at 2, the second matching read is changed
    // and later ones are not.
    if (++faults_.reads == set.alterNthRead) {
        // A position past the end moves to the last byte: 600 in a 512-byte answer changes byte
        // 511.
        data[std::min(set.alterAt, length - 1)] ^= set.alterMask;
    }
}

std::optional<uint32_t> Bridge::MemoryAnswerAddress(const Cmd& c) const {
    // Without a target address there is nothing to compare later, so the flash is not asked.
    if (!faults_.set.alterMemoryAt || c.direction != DataDirection::In) {
        return std::nullopt;
    }
    if (c.cdb[0] == wire::kMemoryRead) {
        // A direct memory read names its 16-bit address in the CDB; a relayed read goes on from
        // where the flash stands.
        return GetBig16(c.cdb + 2);
    }
    const SpiFlash* flash = memory_.Flash();
    if (c.cdb[0] == wire::kSpiRead && flash != nullptr) {
        return flash->NextReadAddress();
    }
    return std::nullopt;
}

void Bridge::AlterMemoryOnce(std::optional<uint32_t> address, uint8_t* data, uint32_t length) {
    const std::optional<uint32_t> target = faults_.set.alterMemoryAt;
    // The order of the tests keeps the unsigned subtraction from wrapping. An answer of 16 bytes
    // from 0x100 covers target 0x105, which is its byte 5, but not 0x110.
    if (!address || !target || faults_.memoryAltered || *target < *address ||
        *target - *address >= length) {
        return;
    }
    faults_.memoryAltered = true;
    // Kept outside faults_, so the total survives SetFaults and PowerCycle while memoryAltered
    // starts again.
    ++memoryReadsAltered_;
    data[*target - *address] ^= faults_.set.alterMask;
}

int Bridge::MemoryReadsAltered() const {
    std::lock_guard guard(lock_);
    return memoryReadsAltered_;
}

int Bridge::ReadsAnswered() const {
    std::lock_guard guard(lock_);
    // This is AlterOnce's count, so it stays 0 as long as alterNthRead is not set.
    return faults_.reads;
}

int64_t Bridge::Occupy(int64_t started, int64_t arrived, int64_t micros) {
    meter_.Add(started, micros);
    // The caller must hold lock_. If the last command ends at 1000, one that arrives at 400 and
    // takes 300 ends at 1300; one that arrives at 1500 ends at 1800.
    const int64_t due = std::max(arrived, transport_.dueMicros) + micros;
    transport_.dueMicros = due;
    return due;
}

// Charges transfer time for data moved outside Execute, without counting a command. begunMicros
// must come from the monotonic clock, since Occupy compares it with dueMicros.
void Bridge::CarryFileData(uint64_t bytes, int64_t begunMicros) {
    int64_t micros = 0;
    int64_t due = 0;
    {
        std::lock_guard guard(lock_);
        micros = options_.latency.CommandMicros(transport_.speed, bytes);
        if (micros <= 0) {
            return;
        }
        due = Occupy(platform::UnixMicros(), begunMicros, micros);
    }
    meter_.AddLate(SpendTime(micros, due));
}

int64_t Bridge::MediaMicros(const Cmd& c, const Result& r) const {
    std::span<const OpcodeRow> forms = FormsOf(c.cdb[0]);
    if (forms.empty() || !forms.front().mediaTime || !options_.latency.realistic) {
        return 0;
    }
    // Bytes times 1000 over bytes per millisecond gives microseconds: 65536 bytes take 327, with
    // the fraction dropped.
    return static_cast<int64_t>(r.transferred * 1000 / kDiskBytesPerMilli);
}

uint32_t Bridge::MemorySize() const {
    return memory_.Size();
}

std::vector<uint8_t> Bridge::ReadMemory(uint32_t address, uint32_t count) const {
    std::lock_guard guard(lock_);
    std::vector<uint8_t> out(count);
    memory_.Read(address, out.data(), count);
    return out;
}

void Bridge::WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(lock_);
    memory_.Overwrite(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint8_t Bridge::FlashStatus() const {
    std::lock_guard guard(lock_);
    // A bridge without flash answers 0.
    return memory_.Flash() ? memory_.Flash()->Status() : 0;
}

// The lock is taken inside ReadMemory, so this must not be called with lock_ held. Each early
// return gives the ids found so far and leaves the serial empty.
BridgeUsbIdentity Bridge::UsbIdentity() const {
    BridgeUsbIdentity id{wire::kVendorId, wire::DefaultProductId(options_.model), {}};
    if (MemorySize() < wire::kImageSize) {
        return id;
    }
    std::vector<uint8_t> m = ReadMemory(0, wire::kImageSize);
    auto little = [&](int at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); };
    if (little(0) != wire::kVendorId) {
        return id;  // no image: the ids the chip's ROM announces
    }
    id.vendorId = little(2);
    id.productId = little(4);
    // The serial number is descriptor 3 of the chain. Windows
    // ignores a serial with characters it does not accept.
    size_t at = wire::kChainStart;
    for (int index = 0; index <= 3; ++index) {
        uint8_t length = m[at];
        // A length below 2 would not cover the descriptor's own header, and 0 would keep the walk
        // in place. The end test keeps each descriptor inside the chain.
        if (length < 2 || m[at + 1] != 3 || at + length > wire::kChainEnd) {
            return id;
        }
        if (index == 3) {
            std::string serial;
            for (size_t i = at + 2; i + 1 < at + length; i += 2) {
                uint8_t ch = m[i];
                // One character outside printable ASCII, or a comma, drops the whole serial but
                // keeps the ids.
                if (m[i + 1] != 0 || ch < 0x20 || ch > 0x7E || ch == ',') {
                    return id;
                }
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
    transport_.speed = speed;
}

void Bridge::PowerCycle() {
    std::lock_guard guard(lock_);
    ResetBlocks(BridgeReset::Power);
    transport_.lastSense = {};
    // Power brings a vanished device back and ends the bridge's faults. The handlers, the speed
    // and the command count stay.
    transport_.vanished = false;
    faults_ = {};
}

void Bridge::MakeFresh() {
    {
        // The inner block frees lock_ before PowerCycle, which takes it itself.
        std::lock_guard guard(lock_);
        memory_.Erase();
        medium_.Erase();
        tunnel_.Drive().MakeFresh();
        security_.Erase();
        pemb_ = PembMemory();
        // Build comes after the erasing, because it writes the factory image into the emptied
        // memory.
        Build();
        // Reset after Build, so no charge from the erasing and rebuilding is left on the meter.
        meter_.Reset();
        transport_.commands = 0;
    }
    PowerCycle();
}

void Bridge::SwapInBlankDisk2() {
    std::lock_guard guard(lock_);
    raid_.SwapInBlankDisk2();
}

std::vector<uint8_t> Bridge::ReadDisk2(uint64_t lba, uint32_t count) const {
    std::lock_guard guard(lock_);
    // Without a second disk the caller gets zeros of the requested size, not an empty vector.
    std::vector<uint8_t> bytes(size_t{count} * SparseImage::kSectorSize, 0);
    if (const SparseImage* disk2 = raid_.Disk2()) {
        disk2->Read(lba, count, bytes.data());
    }
    return bytes;
}

uint8_t Bridge::RaidMode() const {
    std::lock_guard guard(lock_);
    return raid_.Mode();
}

std::vector<uint8_t> Bridge::Otp() const {
    std::lock_guard guard(lock_);
    return pemb_.Otp();
}

std::vector<uint8_t> Bridge::Xdata() const {
    std::lock_guard guard(lock_);
    return pemb_.Xdata();
}

void Bridge::PressButton(int pin, bool pressed) {
    std::lock_guard guard(lock_);
    gpio_.Press(pin, pressed);
}

uint16_t Bridge::Pins() const {
    std::lock_guard guard(lock_);
    return gpio_.Pins();
}

void Bridge::QueueGpioReads(const std::vector<uint16_t>& words) {
    std::lock_guard guard(lock_);
    gpio_.QueueReads(words);
}

uint16_t Bridge::ApValue() const {
    std::lock_guard guard(lock_);
    return gpio_.ApValue();
}

int Bridge::ControlCount() const {
    std::lock_guard guard(lock_);
    return gpio_.ControlCount();
}

bool Bridge::LedLit(int pin) const {
    std::lock_guard guard(lock_);
    return gpio_.LedLit(pin);
}

uint8_t Bridge::LedLevel() const {
    std::lock_guard guard(lock_);
    return gpio_.LedLevel();
}

// The caller must hold lock_; StatusWord is the form that takes it.
uint16_t Bridge::StatusWordLocked() const {
    uint16_t word = medium_.Sectors() > 0 ? 1 : 0;
    if (gpio_.ButtonHeld()) {
        word |= 2;
    }
    if (memory_.Flash() && memory_.Flash()->Busy()) {
        word |= 4;
    }
    // The high byte counts soft resets and starts again at 0 after 255. A present medium, a held
    // button and two resets give 0x0203.
    return static_cast<uint16_t>(word | gpio_.SoftResets() << 8);
}

uint16_t Bridge::StatusWord() const {
    std::lock_guard guard(lock_);
    return StatusWordLocked();
}

void Bridge::SetFaults(BridgeFaults faults) {
    std::lock_guard guard(lock_);
    // The counters start at 0 with each new set, so an Nth-command fault counts from this call.
    faults_ = {faults, 0, 0, false};
    // The memory applies these two faults itself, so they are passed on here.
    memory_.SetFaults(faults.stayBusy, faults.statusWritesIgnored);
}

bool Bridge::Vanished() const {
    std::lock_guard guard(lock_);
    return transport_.vanished;
}

void Bridge::SetVanishHandler(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    transport_.vanishHandler = std::move(handler);
}

void Bridge::SetResetHandler(std::function<void(int64_t)> handler) {
    std::lock_guard guard(lock_);
    transport_.resetHandler = std::move(handler);
}

// Takes ATA registers to the drive without Execute's intake checks, sense data or time charge. The
// command still adds to CommandCount.
AtaOutcome Bridge::RunAta(const AtaTaskRegisters& in, DataDirection direction,
                          std::span<uint8_t> data) {
    std::lock_guard guard(lock_);
    ++transport_.commands;
    uint8_t command = in.current.command;
    // The opcode is compared with the ATA command here. A hit does not reach the drive, so the
    // drive does not log it.
    if (faults_.set.failOpcode && *faults_.set.failOpcode == command) {
        AtaOutcome failed{in, 0};
        AtaAbort(&failed);
        return failed;
    }
    // The bridge answers these two itself; the drive does not see them.
    if (command == wire::kIdeGpioRead || command == wire::kIdeGpioWrite) {
        return IdeVendor(in, direction, data);
    }
    AtaOutcome out = tunnel_.Drive().Run(in, direction, data);
    constexpr uint8_t kSmart = 0xB0;
    constexpr uint8_t kSmartReadData = 0xD0;
    constexpr size_t kPinWordAt = 352;
    // On this bus the pin word is placed in the SMART data at bytes 352 and 353. They lie in the
    // thirtieth attribute entry, bytes 350 to 361, which the nine default attributes leave free.
    if (options_.bus == BridgeBus::Scsi && command == kSmart &&
        in.current.features == kSmartReadData && out.transferred >= wire::kSectorSize) {
        PutBig16(&data[kPinWordAt], gpio_.Pins());
    }
    if (direction == DataDirection::In) {
        AlterOnce(std::nullopt, data.data(),
                  static_cast<uint32_t>(std::min<size_t>(out.transferred, data.size())));
    }
    return out;
}

void Bridge::EditDrive(const std::function<void(AtaDrive&)>& edit) {
    std::lock_guard guard(lock_);
    // The edit runs with lock_ held, so it must not call a bridge method that takes the lock.
    edit(tunnel_.Drive());
}

AtaOutcome Bridge::IdeVendor(const AtaTaskRegisters& in, DataDirection direction,
                             std::span<uint8_t> data) {
    const AtaRegisters& r = in.current;
    AtaOutcome out{in, 0};
    out.registers.current.features = 0;
    out.registers.current.command = kAtaReady;
    bool read = r.command == wire::kIdeGpioRead;
    // The vendor id is split with its high byte in lbaMid: an id of 0x1234 would need 0x12 there
    // and 0x34 in lbaHigh.
    bool guarded = r.lbaMid == wire::kVendorId >> 8 && r.lbaHigh == (wire::kVendorId & 0xFF);
    uint8_t feature = read ? wire::kGpioRead : wire::kGpioWrite;
    DataDirection wanted = read ? DataDirection::In : DataDirection::Out;
    if (!guarded || r.features != feature || direction != wanted ||
        data.size() < wire::kSectorSize) {
        AtaAbort(&out);
        return out;
    }
    if (read) {
        // Only the first sector is cleared and filled; a longer buffer keeps its tail.
        std::fill(data.begin(), data.begin() + wire::kSectorSize, 0);
        data[0] = wire::kGpioRead;
        PutBig16(&data[wire::kIdeGpioWordAt], gpio_.Pins());
        if (faults_.set.corruptReads) {
            // The flipped byte is the echoed operation code, so a reader that checks it notices
            // the damage.
            data[0] ^= 0xFF;
        }
    } else {
        // A write carries its code and the vendor id in the data as well. Both are tested before
        // the pins change.
        if (data[0] != wire::kGpioWrite || GetBig16(&data[wire::kGuardOffset]) != wire::kVendorId) {
            AtaAbort(&out);
            return out;
        }
        gpio_.Write(GetBig16(&data[wire::kGpioMaskAt]), GetBig16(&data[wire::kGpioValueAt]));
    }
    out.transferred = wire::kSectorSize;
    return out;
}

std::vector<AtaTaskRegisters> Bridge::AtaLog() const {
    std::lock_guard guard(lock_);
    return tunnel_.Drive().Log();
}

int Bridge::CommandCount() const {
    std::lock_guard guard(lock_);
    // Counts SCSI and ATA commands together, including failed ones, since the last MakeFresh.
    return transport_.commands;
}

}  // namespace emulator
