// The bridge's command forms, sorted by opcode. A row without a handler
// still checks its guard, then answers INVALID COMMAND.
#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "opcode_table.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;
using Data = OpcodeRow::Data;
using Addresses = OpcodeRow::Addresses;
using ReadBack = OpcodeRow::ReadBack;

// Builds the table once as constant data and hands out a view of it. A handler finds its own row
// again through command_.row, so a field set here can steer the handler as well as the checks
// before it. The handlers are lambdas written inside this member function, which gives them the
// same access to Bridge's members, such as tunnel_, pemb_ and raid_, as a method has.
std::span<const OpcodeRow> Bridge::Opcodes() {
    constexpr int k12 = wire::kMemoryCdbLength;
    // Control and Reset compare the block's length with this same constant to tell their 6-byte
    // form from the 12-byte one, so the rows and those handlers must keep using one value.
    constexpr int k6 = wire::kShortCdbLength;
    constexpr int kSelect = wire::kSpiSelectCdbLength;
    // An upper bound that no 32-bit length can exceed: READ CAPACITY needs room for its 8 bytes
    // and accepts a data area of whatever size above that.
    constexpr uint32_t kAny = std::numeric_limits<uint32_t>::max();
    constexpr auto In = DataDirection::In;
    constexpr auto Out = DataDirection::Out;
    // A disk sector command: READ(10)/WRITE(10) on the public area (or the
    // CD-ROM unit), E5h/E6h on the whole medium.
    constexpr auto sectors = [](uint8_t opcode, DataDirection direction, Addresses addresses,
                                OpcodeRow::Handler handler) {
        // The direction does more than describe the data here. Bridge::Sectors takes it from the
        // row to decide between reading and writing the medium, so a wrong value would turn a read
        // into a write. No bounds are set because the length depends on the sector count in bytes
        // 7..8; Sectors and CdromSectors compare it with the data area themselves, and a count of
        // 0 needs no data.
        return OpcodeRow{
            .opcode = opcode,
            .cdbLength = 10,
            .direction = direction,
            .addresses = addresses,
            .readBack = direction == DataDirection::In ? ReadBack::Always : ReadBack::None,
            .mediaTime = true,
            .handler = handler};
    };
    // A vendor command whose data area has fixed bounds.
    constexpr auto fixed = [](uint8_t opcode, int cdbLength, DataDirection direction,
                              uint32_t least, uint32_t most, OpcodeRow::Handler handler) {
        // Both bounds are inclusive, as the rows with equal bounds show: 0 and 0 with no direction
        // means no data area at all. The lower bound is what the handler needs, such as 2 for
        // GpioRead, which answers one 16-bit word.
        return OpcodeRow{.opcode = opcode,
                         .cdbLength = cdbLength,
                         .guardOffset = wire::kGuardOffset,
                         .direction = direction,
                         .data = Data::Range,
                         .least = least,
                         .most = most,
                         .handler = handler};
    };
    // A memory or relay command: the block says how many bytes move.
    constexpr auto counted = [](uint8_t opcode, DataDirection direction, int countAt,
                                Addresses addresses, ReadBack readBack,
                                OpcodeRow::Handler handler) {
        // countAt is the index of the block byte that holds the length, and it must be the byte
        // the handler reads: 1 for MemoryRead and MemoryWrite, 3 for SpiTransfer. Those handlers
        // move that many bytes through c.data without comparing it with the data area. With cdb[3]
        // = 16, SpiTransfer exchanges c.data[0] to c.data[15], so a countAt of 1 would have the
        // wrong byte checked.
        return OpcodeRow{.opcode = opcode,
                         .cdbLength = wire::kMemoryCdbLength,
                         .guardOffset = wire::kGuardOffset,
                         .direction = direction,
                         .data = Data::Counted,
                         .countAt = countAt,
                         .addresses = addresses,
                         .readBack = readBack,
                         .handler = handler};
    };
    // A Pemb memory command: the memory checks its length byte against the
    // data area; the OTP blocks carry their guard in bytes 8..9.
    constexpr auto pemb = [](uint8_t opcode, int cdbLength, OpcodeRow::Handler handler) {
        // The guard's place follows from the block length alone, so a new form of kOtpCdbLength
        // bytes gets the OTP guard offset and one of another length gets the usual one.
        return OpcodeRow{.opcode = opcode,
                         .cdbLength = cdbLength,
                         .guardOffset = cdbLength == wire::kOtpCdbLength ? wire::kOtpGuardOffset
                                                                         : wire::kGuardOffset,
                         .handler = handler};
    };
    // A RAID command: answered only by a bridge with a second disk.
    constexpr auto raid = [](uint8_t opcode, int cdbLength, OpcodeRow::Handler handler) {
        return OpcodeRow{.opcode = opcode,
                         .cdbLength = cdbLength,
                         .guardOffset = wire::kGuardOffset,
                         .handler = handler};
    };
    // READ(10) and WRITE(10) share this handler, and the unit number picks the address space:
    // 2048-byte blocks of the image area on unit 1, kSectorSize sectors of the public window
    // otherwise. Writes to unit 1 may come through here because CdromSectors refuses them as write
    // protected.
    constexpr auto publicSectors = [](Bridge& b, const Cmd& c, Result* r) {
        if (c.lun == 1) {
            b.CdromSectors(c, r);
        } else {
            // False keeps the transfer inside the public window and lets WindowTransfer split it
            // where the public area ends. With a public size of 1000, four sectors from 998 become
            // a run of 2 up to 1000 and a run of 2 in the log area.
            b.Sectors(c, r, false);
        }
    };
    // True makes the sector number an address on the medium itself, limited by medium_.Sectors(),
    // with no window mapping and no GPIO channel. The unit number is not looked at, so both units
    // reach the same sectors.
    constexpr auto wholeMedium = [](Bridge& b, const Cmd& c, Result* r) { b.Sectors(c, r, true); };
    constexpr auto none = DataDirection::None;
    constexpr auto memory = Addresses::Memory;
    constexpr auto relay = Addresses::Relay;

    // Static storage keeps the returned span valid after the call, and constexpr lets the
    // assertions below read the rows while compiling. A new row goes in opcode order, next to
    // other forms of its opcode. TEST UNIT READY (00h) has an empty handler rather than none,
    // since a row without one answers INVALID COMMAND.
    static constexpr std::array rows = {
        OpcodeRow{.opcode = 0x00, .handler = [](Bridge&, const Cmd&, Result*) {}},
        OpcodeRow{.opcode = 0x03,
                  .handler = [](Bridge& b, const Cmd& c, Result* r) { b.RequestSense(c, r); }},
        OpcodeRow{.opcode = 0x12,
                  .handler = [](Bridge& b, const Cmd& c, Result* r) { b.Inquiry(c, r); }},
        OpcodeRow{.opcode = wire::kReadCapacity10,
                  .cdbLength = 10,
                  .direction = In,
                  .data = Data::Range,
                  .least = 8,
                  .most = kAny,
                  .handler = [](Bridge& b, const Cmd& c, Result* r) { b.Capacity(c, r); }},
        sectors(wire::kRead10, In, Addresses::PublicSectors, publicSectors),
        sectors(wire::kWrite10, Out, Addresses::PublicSectors, publicSectors),
        OpcodeRow{.opcode = wire::kSatPassThrough,
                  .cdbLength = wire::kSatCdbLength,
                  .mediaTime = true,
                  .handler = [](Bridge& b, const Cmd& c, Result* r) { b.SatCommand(c, r); }},
        fixed(wire::kChipInfo, k12, In, wire::kChipInfoSize, 512,
              [](Bridge& b, const Cmd& c, Result* r) { b.ChipInfo(c, r); }),
        counted(wire::kMemoryWrite, Out, 1, memory, ReadBack::None,
                [](Bridge& b, const Cmd& c, Result* r) { b.MemoryWrite(c, r); }),
        counted(wire::kMemoryRead, In, 1, memory, ReadBack::Always,
                [](Bridge& b, const Cmd& c, Result* r) { b.MemoryRead(c, r); }),
        fixed(wire::kSpiSelect, kSelect, none, 0, 0,
              [](Bridge& b, const Cmd& c, Result* r) { b.SpiSelect(c, r, true); }),
        fixed(wire::kSpiRelease, kSelect, none, 0, 0,
              [](Bridge& b, const Cmd& c, Result* r) { b.SpiSelect(c, r, false); }),
        counted(wire::kSpiWrite, Out, 3, relay, ReadBack::None,
                [](Bridge& b, const Cmd& c, Result* r) { b.SpiTransfer(c, r, true); }),
        counted(wire::kSpiRead, In, 3, relay, ReadBack::FlashData,
                [](Bridge& b, const Cmd& c, Result* r) { b.SpiTransfer(c, r, false); }),
        fixed(wire::kAtaStatus, wire::kAtaCdbLength, In, wire::kAtaAnswerSize, 512,
              [](Bridge& b, const Cmd& c, Result* r) { b.tunnel_.Status(c, r); }),
        OpcodeRow{.opcode = wire::kAtaCommand,
                  .cdbLength = wire::kAtaCdbLength,
                  .guardOffset = wire::kGuardOffset,
                  .mediaTime = true,
                  .handler = [](Bridge& b, const Cmd& c, Result* r) { b.tunnel_.Command(c, r); }},
        fixed(wire::kGpioRead, k12, In, 2, 512,
              [](Bridge& b, const Cmd& c, Result* r) { b.GpioRead(c, r); }),
        fixed(wire::kGpioWrite, k12, none, 0, 0,
              [](Bridge& b, const Cmd& c, Result* r) { b.GpioWrite(c, r); }),
        fixed(wire::kControl, k6, none, 0, 0,
              [](Bridge& b, const Cmd& c, Result* r) { b.Control(c, r); }),
        fixed(wire::kControl, k12, none, 0, 0,
              [](Bridge& b, const Cmd& c, Result* r) { b.Control(c, r); }),
        fixed(wire::kReset, k6, none, 0, 0,
              [](Bridge& b, const Cmd& c, Result* r) { b.Reset(c, r); }),
        fixed(wire::kReset, k12, In, 2, 512,
              [](Bridge& b, const Cmd& c, Result* r) { b.Reset(c, r); }),
        pemb(wire::kXdataRead, k6,
             [](Bridge& b, const Cmd& c, Result* r) { b.pemb_.XdataRead(c, r); }),
        pemb(wire::kXdataWrite, k6,
             [](Bridge& b, const Cmd& c, Result* r) { b.pemb_.XdataWrite(c, r); }),
        pemb(wire::kOtpRead, wire::kOtpCdbLength,
             [](Bridge& b, const Cmd& c, Result* r) { b.pemb_.OtpRead(c, r); }),
        pemb(wire::kOtpWrite, wire::kOtpCdbLength,
             [](Bridge& b, const Cmd& c, Result* r) { b.pemb_.OtpWrite(c, r); }),
        sectors(wire::kVendorReadSectors, In, Addresses::WholeMedium, wholeMedium),
        sectors(wire::kVendorWriteSectors, Out, Addresses::WholeMedium, wholeMedium),
        OpcodeRow{.opcode = wire::kLogSwitch,
                  .cdbLength = wire::kLogSwitchCdbLength,
                  .direction = Out,
                  .data = Data::Range,
                  .least = wire::kLogSwitchData,
                  .most = wire::kLogSwitchData,
                  .handler = [](Bridge& b, const Cmd& c, Result* r) { b.LogSwitchCommand(c, r); }},
        fixed(wire::kPassword, k12, Out, 1, 512,
              [](Bridge& b, const Cmd& c, Result* r) { b.Password(c, r); }),
        fixed(wire::kSecurityStatus, k12, In, 1, 512,
              [](Bridge& b, const Cmd& c, Result* r) { b.SecurityStatus(c, r); }),
        fixed(wire::kPartitionSize, wire::kCapacityCdbLength, In, wire::kCapacityReplySize, 512,
              [](Bridge& b, const Cmd& c, Result* r) { b.PartitionSize(c, r); }),
        fixed(wire::kPartitionSize, wire::kSetSizeCdbLength, none, 0, 0,
              [](Bridge& b, const Cmd& c, Result* r) { b.PartitionSize(c, r); }),
        raid(wire::kRaidInfo, k6, [](Bridge& b, const Cmd& c, Result* r) { b.raid_.Info(c, r); }),
        raid(wire::kRaid1Recovery, wire::kRaid1RecoveryCdbLength,
             [](Bridge& b, const Cmd& c, Result* r) { b.raid_.Recover(c, r); }),
        raid(wire::kAutoRaid1Condition, k6,
             [](Bridge& b, const Cmd& c, Result* r) { b.raid_.Condition(c, r); }),
    };
    // Equal neighbours pass, as an opcode may have several forms. The order also puts those forms
    // side by side, which the pairwise check below relies on.
    static_assert(
        std::is_sorted(rows.begin(), rows.end(),
                       [](const OpcodeRow& a, const OpcodeRow& b) { return a.opcode < b.opcode; }));
    // The frame reads guard, addresses, read-back, disk time and whether a
    // handler exists from an opcode's first form, so its forms must agree
    // on them and differ in block length.
    constexpr auto formsAgree = [](const OpcodeRow& a, const OpcodeRow& b) {
        // Rows of different opcodes have nothing to agree on. Direction and data bounds are left
        // out of the comparison because forms may differ there: the 6-byte reset moves no data,
        // while the 12-byte one reads 2 to 512 bytes.
        return a.opcode != b.opcode ||
               (a.cdbLength != 0 && a.cdbLength != b.cdbLength && a.guardOffset == b.guardOffset &&
                a.addresses == b.addresses && a.readBack == b.readBack &&
                a.mediaTime == b.mediaTime && (a.handler == nullptr) == (b.handler == nullptr));
    };
    // The search is for a neighbouring pair that disagrees, so reaching the end means there is
    // none. The two kControl rows, for example, share guard offset and defaults and differ in
    // length, so they are passed over.
    static_assert(std::adjacent_find(rows.begin(), rows.end(), std::not_fn(formsAgree)) ==
                  rows.end());
    // Opcodes below C0h are the standard commands the bridge serves; no
    // vendor opcode may take one of them.
    static_assert(std::none_of(rows.begin(), rows.end(), [](const OpcodeRow& row) {
        return row.opcode < 0xC0 && wire::IsVendorOpcode(row.opcode);
    }));
    // The span takes its length from the array, whose size is deduced from the rows, so adding one
    // needs no count changed.
    return rows;
}

}  // namespace emulator
