// Disks on IDE, SCSI and IEEE 1394 buses, and their identity requests.
#include "emulator/bridge/other_disks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "emulator/scsi.h"
#include "emulator/simple_disk.h"
#include "emulator/usb.h"
#include "platform/machine.h"
#include "win32/error.h"
#include "win32/ioctl.h"
#include "win32/setupapi.h"

namespace emulator {

namespace machine = platform::machine;
namespace wire = zorvex::wire;

namespace {

// Puts disks on three kinds of storage bus into the emulated machine's device tree and answers the
// ATA, SMART and miniport requests sent to them. An IdentityEndpoint picks a handler by control
// code and passes the remaining codes to DiskEndpoint. SMART and miniport requests meet in
// RunIdeCommand, while pass-through goes straight to the ATA port. A StorageAdapter owns one bus
// node, and its Attach builds a disk's id, node, interface and volumes below it. The free
// functions at the end build an endpoint round a disk or bridge and hand it to Attach.
constexpr uint8_t kIdentifyDevice = 0xEC;

// Gives back false so that a handler can set the error and leave in one statement; the returned
// byte count is not touched.
bool Fail(DWORD* error, DWORD code) {
    *error = code;
    return false;
}

// The id text Windows makes for a bus: blanks become "_", letters upper case.
std::string IdText(const std::string& text, size_t width, bool pad) {
    // Cutting comes first and padding comes before the blanks are replaced, so padding turns into
    // underscores too: "ab" at width 4 gives "AB__" with pad and "AB" without.
    std::string out = text.substr(0, width);
    if (pad) {
        out.resize(width, ' ');
    }
    for (char& c : out) {
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

// The port may be empty. Pass-through is then refused, and RunIdeCommand can answer nothing but
// IDENTIFY.
IdentityEndpoint::IdentityEndpoint(std::shared_ptr<platform::ScsiTarget> target,
                                   std::vector<uint8_t> identity, Answers answers, AtaPort ata)
    : DiskEndpoint(std::move(target)),
      identity_(std::move(identity)),
      answers_(answers),
      ata_(std::move(ata)) {}

// Each group of codes has its own switch in answers_. A code that is switched off fails here with
// ERROR_INVALID_FUNCTION and does not fall through to DiskEndpoint.
bool IdentityEndpoint::Control(const platform::ControlRequest& r, DWORD* returned, DWORD* error) {
    switch (r.code) {
        case IOCTL_ATA_PASS_THROUGH:
            // Pass-through has no stored identity to fall back on, so it needs a port; the SMART
            // and miniport cases can still answer IDENTIFY without one.
            if (answers_.ataPassThrough && ata_) {
                return AtaPassThrough(r, returned, error);
            }
            return Fail(error, ERROR_INVALID_FUNCTION);
        case SMART_RCV_DRIVE_DATA:
        case SMART_SEND_DRIVE_COMMAND:
            if (answers_.smart) {
                return SmartRequest(r, returned, error);
            }
            return Fail(error, ERROR_INVALID_FUNCTION);
        case IOCTL_SCSI_MINIPORT:
            if (answers_.miniport) {
                return MiniportRequest(r, returned, error);
            }
            return Fail(error, ERROR_INVALID_FUNCTION);
        default:
            return DiskEndpoint::Control(r, returned, error);
    }
}

namespace {

// The initialisers are positional, so the order must stay that of AtaRegisters: features, count,
// three LBA bytes, device, command. The eighth byte of the task file has no counterpart and is
// dropped.
AtaRegisters RegistersOf(const UCHAR (&file)[8]) {
    return {file[0], file[1], file[2], file[3], file[4], file[5], file[6]};
}

void PutRegisters(UCHAR (&file)[8], const AtaRegisters& r) {
    const UCHAR bytes[8] = {r.features, r.count,  r.lbaLow,  r.lbaMid,
                            r.lbaHigh,  r.device, r.command, 0};
    // The parameter is a reference to an array, so sizeof gives all 8 bytes and not the size of a
    // pointer.
    std::memcpy(file, bytes, sizeof file);
}

}  // namespace

// The request's registers and data go to the drive; its registers come
// back in the header (error and status in the current registers). An ATA
// error is the drive's answer, not a failed request.
bool IdentityEndpoint::AtaPassThrough(const platform::ControlRequest& r, DWORD* returned,
                                      DWORD* error) {
    ATA_PASS_THROUGH_EX h;
    // Both buffers must hold a header, because it is read from the input and written back to the
    // output.
    if (r.inSize < sizeof h || r.outSize < sizeof h) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    std::memcpy(&h, r.in, sizeof h);
    uint64_t end = uint64_t{h.DataBufferOffset} + h.DataTransferLength;
    // When there is data, its range must begin behind the header and end inside both buffers,
    // whichever way the data moves.
    if (h.Length != sizeof h || (h.DataTransferLength && (h.DataBufferOffset < sizeof h ||
                                                          end > r.inSize || end > r.outSize))) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    lastAtaTimeOut_ = h.TimeOutValue;
    bool lba48 = (h.AtaFlags & ATA_FLAGS_48BIT_COMMAND) != 0;
    platform::DataDirection direction = platform::DataDirection::None;
    std::vector<uint8_t> data(h.DataTransferLength);
    // The data-in flag decides first. Without it a nonempty buffer means data out, filled from the
    // request, and an empty one means no data at all. For data in, the buffer starts as zeros.
    if (h.AtaFlags & ATA_FLAGS_DATA_IN) {
        direction = platform::DataDirection::In;
    } else if (!data.empty()) {
        direction = platform::DataDirection::Out;
        std::memcpy(data.data(), static_cast<const uint8_t*>(r.in) + h.DataBufferOffset,
                    data.size());
    }
    // The previous registers count only for 48-bit commands; otherwise an empty set is passed, so
    // leftovers in the caller's header do not reach the drive.
    AtaTaskRegisters in{RegistersOf(h.CurrentTaskFile),
                        lba48 ? RegistersOf(h.PreviousTaskFile) : AtaRegisters{}};
    AtaOutcome out = ata_(in, direction, data);
    PutRegisters(h.CurrentTaskFile, out.registers.current);
    if (lba48) {
        PutRegisters(h.PreviousTaskFile, out.registers.previous);
    }
    DWORD size = sizeof h;
    // Only data in is copied back, and only the bytes reported as moved. With 512 asked for and
    // 256 moved, the reply ends 256 bytes behind the data offset; for other directions it is the
    // header alone.
    if (direction == platform::DataDirection::In) {
        std::memcpy(static_cast<uint8_t*>(r.out) + h.DataBufferOffset, data.data(),
                    out.transferred);
        size = h.DataBufferOffset + out.transferred;
    }
    h.DataTransferLength = out.transferred;
    // The header and outgoing data were copied out of the input before anything is written here,
    // so the request also works when input and output are the same memory.
    std::memcpy(r.out, &h, sizeof h);
    *returned = size;
    return true;
}

namespace {

constexpr DWORD kSmartIn = sizeof(SENDCMDINPARAMS);
// Counted up to bBuffer, so the structure's one-byte placeholder is left out: 16 + 512 = 528.
constexpr DWORD kDataOut = offsetof(SENDCMDOUTPARAMS, bBuffer) + 512;
constexpr DWORD kNoDataOut = sizeof(SENDCMDOUTPARAMS);
// The input stops where bBuffer starts, which gives 28 + 32 = 60.
constexpr DWORD kMiniportIn = sizeof(SRB_IO_CONTROL) + offsetof(SENDCMDINPARAMS, bBuffer);
// Here the whole output structure counts, placeholder included: 28 + 17 + 512 = 557. Replacing
// sizeof by the offset of bBuffer would change the accepted size.
constexpr DWORD kMiniportOut = sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDOUTPARAMS) + 512;
constexpr uint8_t kSmartCommand = 0xB0;

// Maps the older cylinder and sector names to LBA names: sector number is the low byte, cylinder
// low the middle one, cylinder high the high one.
AtaRegisters RegistersOf(const IDEREGS& r) {
    return {r.bFeaturesReg, r.bSectorCountReg, r.bSectorNumberReg, r.bCylLowReg,
            r.bCylHighReg,  r.bDriveHeadReg,   r.bCommandReg};
}

}  // namespace

// One SMART driver request: IDENTIFY comes from the identity data, SMART
// commands go to the drive. Receive requests take 33 bytes in and give
// 528 out, send requests 33 in and 17 out; other sizes are refused.
bool IdentityEndpoint::SmartRequest(const platform::ControlRequest& r, DWORD* returned,
                                    DWORD* error) {
    bool receive = r.code == SMART_RCV_DRIVE_DATA;
    // Because the sizes must match exactly, the copies below fit without further checks.
    if (r.inSize != kSmartIn || r.outSize != (receive ? kDataOut : kNoDataOut)) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    SENDCMDINPARAMS in;
    std::memcpy(&in, r.in, sizeof in);
    // A send request gets an empty buffer, which RunIdeCommand takes as a command without data.
    std::vector<uint8_t> data(receive ? 512 : 0);
    // Unlike pass-through, a drive error fails the whole request here, and the output buffer is
    // left as it was.
    if (!RunIdeCommand(RegistersOf(in.irDriveRegs), data)) {
        return Fail(error, ERROR_CRC);
    }
    auto* out = static_cast<uint8_t*>(r.out);
    // Zeroing first leaves the driver status bytes at 0. The reply then starts with the data
    // count, 512 or 0, and the data follows at bBuffer.
    std::memset(out, 0, r.outSize);
    DWORD size = static_cast<DWORD>(data.size());
    std::memcpy(out, &size, sizeof size);
    std::copy(data.begin(), data.end(), out + offsetof(SENDCMDOUTPARAMS, bBuffer));
    *returned = r.outSize;
    return true;
}

// The "SCSIDISK" miniport request: identify, read SMART data, enable
// SMART; 60 bytes in, 557 out, header 28, length 529.
bool IdentityEndpoint::MiniportRequest(const platform::ControlRequest& r, DWORD* returned,
                                       DWORD* error) {
    SRB_IO_CONTROL srb;
    if (r.inSize != kMiniportIn || r.outSize != kMiniportOut) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    std::memcpy(&srb, r.in, sizeof srb);
    constexpr DWORD kLength = kMiniportOut - sizeof(SRB_IO_CONTROL);
    // The signature field is compared over exactly eight characters, with no terminator expected.
    if (srb.HeaderLength != sizeof srb || std::memcmp(srb.Signature, "SCSIDISK", 8) != 0 ||
        srb.Length != kLength) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    // Only 32 of the structure's 33 bytes come from the request, so it is zeroed to give the last
    // one a value.
    SENDCMDINPARAMS in{};
    std::memcpy(&in, static_cast<const uint8_t*>(r.in) + sizeof srb, kMiniportIn - sizeof srb);
    AtaRegisters registers = RegistersOf(in.irDriveRegs);
    bool expected = false;
    // The control code and the registers must name the same operation. An identify code carrying
    // command 0xB0, for instance, is refused before the drive sees it.
    switch (srb.ControlCode) {
        case IOCTL_SCSI_MINIPORT_IDENTIFY:
            expected = registers.command == kIdentifyDevice;
            break;
        case IOCTL_SCSI_MINIPORT_READ_SMART_ATTRIBS:
            expected = registers.command == kSmartCommand && registers.features == 0xD0;
            break;
        case IOCTL_SCSI_MINIPORT_ENABLE_SMART:
            expected = registers.command == kSmartCommand && registers.features == 0xD8;
            break;
        default:
            break;
    }
    if (!expected) {
        return Fail(error, ERROR_INVALID_FUNCTION);
    }
    // Enabling SMART moves no data, yet its reply has the same full size, with a count of 0 and
    // zeros in the data area.
    bool withData = srb.ControlCode != IOCTL_SCSI_MINIPORT_ENABLE_SMART;
    std::vector<uint8_t> data(withData ? 512 : 0);
    if (!RunIdeCommand(registers, data)) {
        return Fail(error, ERROR_CRC);
    }
    auto* out = static_cast<uint8_t*>(r.out);
    std::memset(out, 0, r.outSize);
    // The rest of the caller's header is echoed; only the return code is set.
    srb.ReturnCode = 0;
    std::memcpy(out, &srb, sizeof srb);
    DWORD size = static_cast<DWORD>(data.size());
    // Behind the 28-byte header come the count at byte 28 and the data at byte 44. The data ends
    // at 556, so the last of the 557 bytes stays 0.
    std::memcpy(out + sizeof srb, &size, sizeof size);
    std::copy(data.begin(), data.end(), out + sizeof srb + offsetof(SENDCMDOUTPARAMS, bBuffer));
    *returned = r.outSize;
    return true;
}

// IDENTIFY DEVICE from the identity data; anything else from the drive,
// when the endpoint has one. Data commands move exactly data's size.
bool IdentityEndpoint::RunIdeCommand(const AtaRegisters& registers, std::vector<uint8_t>& data) {
    if (registers.command == kIdentifyDevice) {
        // The caller's buffer size is the contract: data must leave here with the size it came in
        // with, since the reply was laid out for it.
        if (data.size() != identity_.size()) {
            return false;
        }
        data = identity_;
        return true;
    }
    if (!ata_) {
        return false;
    }
    // A nonempty buffer is taken as data in, so a command that sends data to the drive cannot go
    // this way.
    auto direction = data.empty() ? platform::DataDirection::None : platform::DataDirection::In;
    AtaOutcome out = ata_({registers, {}}, direction, data);
    // A short transfer counts as a failure, so callers do not pass on a partly filled buffer.
    return !out.Failed() && out.transferred == data.size();
}

StorageAdapter::StorageAdapter(StorageBus bus, int number) : bus_(bus) {
    // Both tables are indexed by the StorageBus value, so their order must follow the enum, and a
    // new bus needs an entry in each.
    static const char* const kIds[] = {
        "PCIIDE\\IDECHANNEL\\4&10BF2F88&0&",
        "PCI\\VEN_1000&DEV_0054&SUBSYS_197615AD&REV_01\\4&B70F118&0&",
        "1394\\QUANTREL&1394_BRIDGE\\0030E0F4E00000",
    };
    static const char* const kNames[] = {"ATA Channel", "SCSI Controller", "1394 Storage Device"};
    int kind = static_cast<int>(bus);
    // The number ends the instance id, so it has to differ between adapters on the same bus.
    machine::NodeSpec spec{kIds[kind] + std::to_string(number), {}};
    spec.properties[CM_DRP_DEVICEDESC] = kNames[kind];
    node_ = machine::AddNode(machine::Root(), spec);
}

// The body runs before the members are destroyed, so the node is deleted first and the entries of
// volumes_ go after it.
StorageAdapter::~StorageAdapter() {
    if (node_ != 0) {
        machine::DeleteNode(node_);
    }
}

// Returns the new disk's device id, or an empty string when the adapter has no node, the boot
// record cannot be written or the disk's node cannot be added.
std::string StorageAdapter::Attach(std::shared_ptr<platform::DiskEndpoint> endpoint,
                                   const std::string& vendor, const std::string& product,
                                   const std::string& revision, const FixedDiskVolumes& volumes) {
    if (node_ == 0) {
        return {};
    }
    // The partition table is written first, so it is already on the disk when the node, interface
    // and volumes appear.
    if (!volumes.partitions.empty() &&
        !WriteMasterBootRecord(*endpoint, volumes.signature, volumes.partitions)) {
        return {};
    }
    std::string prefix = machine::ParentIdPrefix(node_);
    // The number is used up even if adding the node fails below, so no two ids of one adapter
    // share a unit.
    int unit = units_++;
    std::string id;
    switch (bus_) {
        case StorageBus::Ide:
            // Both fields are padded to full width: vendor "AB" and product "C" give "AB_C" and 36
            // more underscores, then 8 characters of revision. Unit 0 ends in "&0.0.0".
            id = "IDE\\Disk" + IdText(vendor + " " + product, 40, true) +
                 IdText(revision, 8, true) + "\\" + prefix + "&0." + std::to_string(unit) + ".0";
            break;
        case StorageBus::Scsi:
            // These fields are cut but not padded, so revision "1.00A" becomes "1.00" and a short
            // vendor stays short.
            id = "SCSI\\Disk&Ven_" + IdText(vendor, 8, false) + "&Prod_" +
                 IdText(product, 16, false) + "&Rev_" + IdText(revision, 4, false) + "\\" + prefix +
                 "&00000" + std::to_string(unit);
            break;
        case StorageBus::Sbp2:
            id = "SBP2\\" + IdText(vendor, 8, false) + "&" + IdText(product, 16, false) + "&LUN" +
                 std::to_string(unit) + "\\" + prefix;
            break;
    }
    machine::NodeSpec spec{id, {}};
    spec.properties[CM_DRP_DRIVER] = DriverKey(kDiskClass, id);
    spec.properties[CM_DRP_DEVICEDESC] = vendor + " " + product;
    DEVINST node = machine::AddNode(node_, spec);
    if (node == 0) {
        return {};
    }
    std::string path = InterfacePath(id, GUID_DEVINTERFACE_DISK);
    // Lower-cased before it is used, so the registered interface and the mounted volumes carry the
    // same spelling of the path.
    for (char& c : path) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    machine::AddInterface(node, GUID_DEVINTERFACE_DISK, path, endpoint);
    // The entry must exist before the call, which gets a pointer to it.
    volumes_.emplace_back();
    MountUnitVolumes({node, id, path, UnitKind::Disk, true, endpoint},
                     PartitionVolumes(volumes.letters), &volumes_.back());
    return id;
}

// The SCSI side and the ATA side work on one image: the AtaDrive gets it from the SimpleDisk
// through a callback.
std::string AttachIdeDisk(StorageAdapter& adapter, const AtaIdentitySpec& identity,
                          const FixedDiskVolumes& volumes) {
    DiskIdentity inquiry{"Quantrel", "IDE Bridge Disk", identity.firmware, identity.serial};
    auto disk = std::make_shared<SimpleDisk>(inquiry, identity.sectors);
    // The endpoint's requests may come from several threads; the drive
    // takes one at a time.
    struct Drive {
        explicit Drive(AtaDrive d) : drive(std::move(d)) {}
        std::mutex lock;
        AtaDrive drive;
    };
    // The port holds the drive and the drive's callback holds the disk, so both live as long as
    // the endpoint keeps its port.
    auto drive = std::make_shared<Drive>(
        AtaDrive(identity, [disk]() -> SparseImage& { return disk->Image(); }));
    auto port = [drive](const AtaTaskRegisters& in, platform::DataDirection direction,
                        std::span<uint8_t> data) {
        std::lock_guard guard(drive->lock);
        return drive->drive.Run(in, direction, data);
    };
    auto endpoint = std::make_shared<IdentityEndpoint>(
        disk, AtaIdentity(identity), IdentityEndpoint::Answers{true, false, false}, port);
    return adapter.Attach(endpoint, inquiry.vendor, inquiry.product, inquiry.revision, volumes);
}

std::string AttachIdeBridge(StorageAdapter& adapter, std::shared_ptr<Bridge> bridge,
                            const FixedDiskVolumes& volumes) {
    // The options are a reference into the bridge, which this function's own shared pointer keeps
    // alive until Attach has returned.
    const BridgeOptions& o = bridge->Options();
    auto port = [bridge](const AtaTaskRegisters& in, platform::DataDirection direction,
                         std::span<uint8_t> data) { return bridge->RunAta(in, direction, data); };
    // The same bridge serves as SCSI target and, through the port, as ATA drive, while the stored
    // identity is built from its options.
    auto endpoint = std::make_shared<IdentityEndpoint>(
        bridge, AtaIdentity(DriveIdentity(o)), IdentityEndpoint::Answers{true, false, false}, port);
    return adapter.Attach(endpoint, o.vendor, o.product, o.revision, volumes);
}

std::string AttachScsiBridge(StorageAdapter& adapter, std::shared_ptr<Bridge> bridge,
                             IdentityEndpoint::Answers answers, const FixedDiskVolumes& volumes) {
    const BridgeOptions& o = bridge->Options();
    // The caller chooses the SMART and miniport answers, but pass-through is forced off whatever
    // was passed in.
    answers.ataPassThrough = false;
    // The driver's SMART and miniport requests reach the drive behind the bridge.
    auto port = [bridge](const AtaTaskRegisters& in, platform::DataDirection direction,
                         std::span<uint8_t> data) { return bridge->RunAta(in, direction, data); };
    auto endpoint =
        std::make_shared<IdentityEndpoint>(bridge, AtaIdentity(DriveIdentity(o)), answers, port);
    return adapter.Attach(endpoint, o.vendor, o.product, o.revision, volumes);
}

// A plain DiskEndpoint is used, so the ATA, SMART and miniport handlers above play no part, and
// Attach runs with its default volumes.
std::string AttachSbp2Bridge(StorageAdapter& adapter, std::shared_ptr<Bridge> bridge) {
    const BridgeOptions& o = bridge->Options();
    return adapter.Attach(std::make_shared<platform::DiskEndpoint>(bridge), o.vendor, o.product,
                          o.revision);
}

}  // namespace emulator
