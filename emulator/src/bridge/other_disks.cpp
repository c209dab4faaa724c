// Disks on IDE, SCSI and IEEE 1394 buses, and their identity requests.
#include "emulator/bridge/other_disks.h"

#include <algorithm>
#include <cctype>
#include <cstring>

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

constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kAtaReady = 0x50;    // DRDY and DSC
constexpr uint8_t kAtaError = 0x51;    // DRDY, DSC and ERR
constexpr uint8_t kAtaAborted = 0x04;  // ABRT in the error register

bool Fail(DWORD* error, DWORD code) {
    *error = code;
    return false;
}

// An ATA text field: space padded, two characters per word, the first in
// the word's high byte.
void PutAtaText(uint8_t* field, size_t width, const std::string& text) {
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

// The id text Windows makes for a bus: blanks become "_", letters upper case.
std::string IdText(const std::string& text, size_t width, bool pad) {
    std::string out = text.substr(0, width);
    if (pad) {
        out.resize(width, ' ');
    }
    for (char& c : out) {
        c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

std::vector<uint8_t> AtaIdentity(const AtaIdentitySpec& spec) {
    std::vector<uint8_t> id(512, 0);
    PutLittle16(&id[0], 0x0040);  // fixed disk
    PutAtaText(&id[20], 20, spec.serial);
    PutAtaText(&id[46], 8, spec.firmware);
    PutAtaText(&id[54], 40, spec.model);
    PutBig16(&id[wire::kIdentityVendor], spec.chipVendor);
    PutBig16(&id[wire::kIdentityModel], spec.chipModel);
    PutLittle16(&id[98], 0x0200);  // LBA supported
    uint32_t lba28 = static_cast<uint32_t>(std::min<uint64_t>(spec.sectors, 0x0FFFFFFF));
    PutLittle16(&id[120], static_cast<uint16_t>(lba28));
    PutLittle16(&id[122], static_cast<uint16_t>(lba28 >> 16));
    PutLittle16(&id[166], 0x0400);  // 48-bit addressing
    for (int i = 0; i < 4; ++i) {
        PutLittle16(&id[200 + 2 * i], static_cast<uint16_t>(spec.sectors >> (16 * i)));
    }
    return id;
}

IdentityEndpoint::IdentityEndpoint(std::shared_ptr<platform::ScsiTarget> target,
                                   std::vector<uint8_t> identity, Answers answers)
    : DiskEndpoint(std::move(target)), identity_(std::move(identity)), answers_(answers) {}

bool IdentityEndpoint::Control(const platform::ControlRequest& r, DWORD* returned, DWORD* error) {
    switch (r.code) {
        case IOCTL_ATA_PASS_THROUGH:
            if (answers_.ataPassThrough) {
                return AtaPassThrough(r, returned, error);
            }
            return Fail(error, ERROR_INVALID_FUNCTION);
        case SMART_RCV_DRIVE_DATA:
            if (answers_.smart) {
                return SmartIdentify(r, returned, error);
            }
            return Fail(error, ERROR_INVALID_FUNCTION);
        case IOCTL_SCSI_MINIPORT:
            if (answers_.miniport) {
                return MiniportIdentify(r, returned, error);
            }
            return Fail(error, ERROR_INVALID_FUNCTION);
        default:
            return DiskEndpoint::Control(r, returned, error);
    }
}

// IDENTIFY DEVICE answers; any other command ends with ABORTED COMMAND.
bool IdentityEndpoint::AtaPassThrough(const platform::ControlRequest& r, DWORD* returned,
                                      DWORD* error) {
    ATA_PASS_THROUGH_EX h;
    if (r.inSize < sizeof h || r.outSize < sizeof h) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    std::memcpy(&h, r.in, sizeof h);
    if (h.Length != sizeof h) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    bool identify = h.CurrentTaskFile[6] == kIdentifyDevice && (h.AtaFlags & ATA_FLAGS_DATA_IN) &&
                    h.DataTransferLength >= identity_.size();
    uint64_t end = uint64_t{h.DataBufferOffset} + identity_.size();
    if (identify && end > r.outSize) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    DWORD size = sizeof h;
    if (identify) {
        std::memcpy(static_cast<uint8_t*>(r.out) + h.DataBufferOffset, identity_.data(),
                    identity_.size());
        h.CurrentTaskFile[0] = 0;
        h.CurrentTaskFile[6] = kAtaReady;
        h.DataTransferLength = static_cast<ULONG>(identity_.size());
        size = static_cast<DWORD>(end);
    } else {
        h.CurrentTaskFile[0] = kAtaAborted;
        h.CurrentTaskFile[6] = kAtaError;
        h.DataTransferLength = 0;
    }
    std::memcpy(r.out, &h, sizeof h);
    *returned = size;
    return true;
}

bool IdentityEndpoint::SmartIdentify(const platform::ControlRequest& r, DWORD* returned,
                                     DWORD* error) {
    SENDCMDINPARAMS in;
    constexpr DWORD kOut = offsetof(SENDCMDOUTPARAMS, bBuffer) + 512;
    if (r.inSize < offsetof(SENDCMDINPARAMS, bBuffer) || r.outSize < kOut) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    std::memcpy(&in, r.in, offsetof(SENDCMDINPARAMS, bBuffer));
    if (in.irDriveRegs.bCommandReg != kIdentifyDevice) {
        return Fail(error, ERROR_INVALID_FUNCTION);  // SMART data come with their own issue
    }
    auto* out = static_cast<uint8_t*>(r.out);
    std::memset(out, 0, kOut);
    DWORD size = 512;
    std::memcpy(out, &size, sizeof size);
    std::memcpy(out + offsetof(SENDCMDOUTPARAMS, bBuffer), identity_.data(), 512);
    *returned = kOut;
    return true;
}

bool IdentityEndpoint::MiniportIdentify(const platform::ControlRequest& r, DWORD* returned,
                                        DWORD* error) {
    SRB_IO_CONTROL srb;
    constexpr DWORD kIn = sizeof(SRB_IO_CONTROL) + offsetof(SENDCMDINPARAMS, bBuffer);
    constexpr DWORD kOut = sizeof(SRB_IO_CONTROL) + offsetof(SENDCMDOUTPARAMS, bBuffer) + 512;
    if (r.inSize < kIn || r.outSize < kOut) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    std::memcpy(&srb, r.in, sizeof srb);
    if (std::memcmp(srb.Signature, "SCSIDISK", 8) != 0 ||
        srb.ControlCode != IOCTL_SCSI_MINIPORT_IDENTIFY) {
        return Fail(error, ERROR_INVALID_FUNCTION);
    }
    auto* out = static_cast<uint8_t*>(r.out);
    std::memset(out, 0, kOut);
    srb.ReturnCode = 0;
    srb.Length = offsetof(SENDCMDOUTPARAMS, bBuffer) + 512;
    std::memcpy(out, &srb, sizeof srb);
    DWORD size = 512;
    std::memcpy(out + sizeof srb, &size, sizeof size);
    std::memcpy(out + sizeof srb + offsetof(SENDCMDOUTPARAMS, bBuffer), identity_.data(), 512);
    *returned = kOut;
    return true;
}

StorageAdapter::StorageAdapter(StorageBus bus, int number) : bus_(bus) {
    static const char* const kIds[] = {
        "PCIIDE\\IDECHANNEL\\4&10BF2F88&0&",
        "PCI\\VEN_1000&DEV_0054&SUBSYS_197615AD&REV_01\\4&B70F118&0&",
        "1394\\QUANTREL&1394_BRIDGE\\0030E0F4E00000",
    };
    static const char* const kNames[] = {"ATA Channel", "SCSI Controller", "1394 Storage Device"};
    int kind = static_cast<int>(bus);
    machine::NodeSpec spec{kIds[kind] + std::to_string(number), {}};
    spec.properties[CM_DRP_DEVICEDESC] = kNames[kind];
    node_ = machine::AddNode(machine::Root(), spec);
}

StorageAdapter::~StorageAdapter() {
    if (node_ != 0) {
        machine::DeleteNode(node_);
    }
}

std::string StorageAdapter::Attach(std::shared_ptr<platform::DiskEndpoint> endpoint,
                                   const std::string& vendor, const std::string& product,
                                   const std::string& revision, const FixedDiskVolumes& volumes) {
    if (node_ == 0) {
        return {};
    }
    if (!volumes.partitions.empty() &&
        !WriteMasterBootRecord(*endpoint, volumes.signature, volumes.partitions)) {
        return {};
    }
    std::string prefix = machine::ParentIdPrefix(node_);
    int unit = units_++;
    std::string id;
    switch (bus_) {
        case StorageBus::Ide:
            id = "IDE\\Disk" + IdText(vendor + " " + product, 40, true) +
                 IdText(revision, 8, true) + "\\" + prefix + "&0." + std::to_string(unit) + ".0";
            break;
        case StorageBus::Scsi:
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
    for (char& c : path) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    machine::AddInterface(node, GUID_DEVINTERFACE_DISK, path, endpoint);
    volumes_.emplace_back();
    MountUnitVolumes({node, id, path, UnitKind::Disk, true, endpoint},
                     PartitionVolumes(volumes.letters), &volumes_.back());
    return id;
}

std::string AttachIdeDisk(StorageAdapter& adapter, const AtaIdentitySpec& identity,
                          const FixedDiskVolumes& volumes) {
    DiskIdentity inquiry{"Quantrel", "IDE Bridge Disk", identity.firmware, identity.serial};
    auto disk = std::make_shared<SimpleDisk>(inquiry, identity.sectors);
    auto endpoint = std::make_shared<IdentityEndpoint>(
        disk, AtaIdentity(identity), IdentityEndpoint::Answers{true, false, false});
    return adapter.Attach(endpoint, inquiry.vendor, inquiry.product, inquiry.revision, volumes);
}

std::string AttachScsiBridge(StorageAdapter& adapter, std::shared_ptr<Bridge> bridge,
                             IdentityEndpoint::Answers answers, const FixedDiskVolumes& volumes) {
    const BridgeOptions& o = bridge->Options();
    AtaIdentitySpec identity;
    identity.chipVendor = o.chipVendor;
    identity.chipModel = o.model;
    identity.sectors = o.diskSectors;
    answers.ataPassThrough = false;
    auto endpoint = std::make_shared<IdentityEndpoint>(bridge, AtaIdentity(identity), answers);
    return adapter.Attach(endpoint, o.vendor, o.product, o.revision, volumes);
}

std::string AttachSbp2Bridge(StorageAdapter& adapter, std::shared_ptr<Bridge> bridge) {
    const BridgeOptions& o = bridge->Options();
    return adapter.Attach(std::make_shared<platform::DiskEndpoint>(bridge), o.vendor, o.product,
                          o.revision);
}

}  // namespace emulator
