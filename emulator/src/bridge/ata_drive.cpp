// The emulated SATA drive: its identity data and its command table.
#include "emulator/bridge/ata_drive.h"

#include <algorithm>
#include <cstring>

#include "emulator/scsi.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

namespace {

// Answers ATA commands given as register values. Run logs the command, looks its code up in the
// table from Commands and calls that row's handler, which fills the data span and the outcome or
// ends in AtaAbort. Sector transfers go to the image that the medium_ callback returns, the
// identity is built once in the constructor, and SMART works on smart_. log_ and aborted_ are
// parallel lists, one entry per run, which Executed pairs by index to leave out the aborted
// commands.
constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint32_t kSector = SparseImage::kSectorSize;

// An ATA text field: space padded, two characters per word, the first in
// the word's high byte.
void PutAtaText(uint8_t* field, size_t width, const std::string& text) {
    // Longer text is cut and shorter text filled with spaces. With a width of 4, "ABC" is stored
    // as B, A, space, C.
    std::string padded = text.substr(0, width);
    padded.resize(width, ' ');
    for (size_t i = 0; i + 1 < width; i += 2) {
        field[i] = static_cast<uint8_t>(padded[i + 1]);
        field[i + 1] = static_cast<uint8_t>(padded[i]);
    }
}

void PutLittle16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Offsets are in bytes, twice the ATA word number, so the serial of word 10 starts at byte 20.
// Numbers are little-endian, except the two chip fields at the wire offsets, which are big-endian.
std::vector<uint8_t> AtaIdentity(const AtaIdentitySpec& spec) {
    std::vector<uint8_t> id(512, 0);
    PutLittle16(&id[0], 0x0040);  // fixed disk
    PutAtaText(&id[20], 20, spec.serial);
    PutAtaText(&id[46], 8, spec.firmware);
    PutAtaText(&id[54], 40, spec.model);
    PutBig16(&id[wire::kIdentityVendor], spec.chipVendor);
    PutBig16(&id[wire::kIdentityModel], spec.chipModel);
    PutLittle16(&id[98], 0x0200);  // LBA supported
    // Words 60 and 61 hold a 28-bit count, so a larger disk shows 0x0FFFFFFF here and its full
    // size in words 100 to 103 below.
    uint32_t lba28 = static_cast<uint32_t>(std::min<uint64_t>(spec.sectors, 0x0FFFFFFF));
    PutLittle16(&id[120], static_cast<uint16_t>(lba28));
    PutLittle16(&id[122], static_cast<uint16_t>(lba28 >> 16));
    PutLittle16(&id[166], 0x0400);  // 48-bit addressing
    for (int i = 0; i < 4; ++i) {
        PutLittle16(&id[200 + 2 * i], static_cast<uint16_t>(spec.sectors >> (16 * i)));
    }
    return id;
}

// Error and status share their places with features and command, as in the ATA register file. The
// other registers keep what the outcome already held.
void AtaAbort(AtaOutcome* out, uint8_t error) {
    out->registers.current.features = error;
    out->registers.current.command = kAtaReady | kAtaStatusError;
    out->transferred = 0;
}

AtaDrive::AtaDrive(AtaIdentitySpec identity, MediumSource medium)
    : identity_(AtaIdentity(identity)), medium_(std::move(medium)) {
    MakeFresh();
}

void AtaDrive::MakeFresh() {
    log_.clear();
    aborted_.clear();
    smart_ = AtaSmartState{};
    smart_.attributes = DefaultSmartAttributes();
    for (uint8_t address : {uint8_t{0x88}, uint8_t{0xC0}}) {
        // SmartLog copies into and out of these buffers without resizing them, so each needs its
        // full size from the start.
        smart_.logs[address].assign(AtaSmartState::kLogPages * kSector, 0);
    }
}

std::vector<AtaTaskRegisters> AtaDrive::Executed() const {
    std::vector<AtaTaskRegisters> done;
    for (size_t i = 0; i < log_.size(); ++i) {
        if (!aborted_[i]) {
            done.push_back(log_[i]);
        }
    }
    return done;
}

// The DMA rows share the handlers of the plain EXT rows. SMART carries the extra flag because its
// functions differ in direction: a log read takes data in, a log write sends it out.
std::span<const AtaDrive::CommandRow> AtaDrive::Commands() {
    constexpr auto In = DataDirection::In;
    constexpr auto Out = DataDirection::Out;
    static const CommandRow rows[] = {
        {0x20, In, &SectorCommand<false, false>},  // READ SECTOR(S)
        {0x24, In, &SectorCommand<true, false>},   // READ SECTOR(S) EXT
        {0x25, In, &SectorCommand<true, false>},   // READ DMA EXT
        {0x30, Out, &SectorCommand<false, true>},  // WRITE SECTOR(S)
        {0x34, Out, &SectorCommand<true, true>},   // WRITE SECTOR(S) EXT
        {0x35, Out, &SectorCommand<true, true>},   // WRITE DMA EXT
        {kIdentifyDevice, In,
         [](AtaDrive& d, const AtaTaskRegisters&, std::span<uint8_t> data, AtaOutcome* o) {
             if (data.size() < d.identity_.size()) {
                 AtaAbort(o);
                 return;
             }
             std::copy(d.identity_.begin(), d.identity_.end(), data.begin());
             o->transferred = static_cast<uint32_t>(d.identity_.size());
         }},
        {0xB0, In, &SmartCommand, true},  // SMART
    };
    return rows;
}

AtaOutcome AtaDrive::Run(const AtaTaskRegisters& in, DataDirection direction,
                         std::span<uint8_t> data) {
    log_.push_back(in);
    // The outcome starts as a copy of the input, so address and count are echoed unless a handler
    // changes them.
    AtaOutcome out{in, 0};
    out.registers.current.features = 0;
    out.registers.current.command = kAtaReady;
    std::span<const CommandRow> rows = Commands();
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const CommandRow& r) { return r.command == in.current.command; });
    // A wrong direction aborts here only when there is data. With an empty span the handler still
    // runs and applies its own size check.
    if (row == rows.end() || (!row->anyDirection && row->direction != direction && !data.empty())) {
        AtaAbort(&out);
    } else {
        // Handlers are not passed the direction, so the SMART functions read it from running_.
        running_ = direction;
        bool passed = row->anyDirection || direction == row->direction;
        row->handler(*this, in, passed ? data : std::span<uint8_t>{}, &out);
    }
    // The result is known only after the handler, so log_ is one entry longer until this line.
    // Executed must not be called from a handler.
    aborted_.push_back(out.Failed());
    return out;
}

// Sector addresses in the drive's own numbering, over the whole medium.
void AtaDrive::Sectors(const AtaTaskRegisters& in, bool lba48, bool write, std::span<uint8_t> data,
                       AtaOutcome* out) {
    const AtaRegisters& c = in.current;
    const AtaRegisters& p = in.previous;
    uint64_t lba = uint64_t{c.lbaHigh} << 16 | uint64_t{c.lbaMid} << 8 | c.lbaLow;
    uint32_t count = c.count;
    if (lba48) {
        // For sector 0x01020304 the current registers hold 04, 03 and 02, and the previous lbaLow
        // holds 01.
        lba |= uint64_t{p.lbaHigh} << 40 | uint64_t{p.lbaMid} << 32 | uint64_t{p.lbaLow} << 24;
        count |= uint32_t{p.count} << 8;
        // A count of zero stands for the largest transfer: 65536 sectors here, 256 in the 28-bit
        // form.
        count = count ? count : 65536;
    } else {
        lba |= uint64_t{c.device & 0x0Fu} << 24;
        count = count ? count : 256;
    }
    uint64_t bytes = uint64_t{count} * kSector;
    // Checked before the medium is touched, so a short buffer leaves the sectors unchanged.
    if (data.size() < bytes) {
        AtaAbort(out);
        return;
    }
    SparseImage& medium = medium_();
    bool done =
        write ? medium.Write(lba, count, data.data()) : medium.Read(lba, count, data.data());
    if (!done) {
        AtaAbort(out, kAtaIdNotFound);
        return;
    }
    out->transferred = static_cast<uint32_t>(bytes);
}

}  // namespace emulator
