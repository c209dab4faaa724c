// The other disks the station's discovery meets besides USB bridges: disks
// on an IDE bus (identity through ATA pass-through), disks on a SCSI bus
// (identity through the SMART and miniport identify requests, or the
// bridge's GPIO status sector), IEEE 1394 (SBP-2) storage units. Each hangs
// below a storage adapter under the machine's root and answers just what
// discovery asks of its kind. (A plain USB disk of another maker is
// MakeUsbDisk with that maker's ids.)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emulator/bridge/ata_drive.h"
#include "emulator/bridge/bridge.h"
#include "emulator/storage_volumes.h"
#include "platform/scsi.h"
#include "win32/cfgmgr.h"

namespace emulator {

// The disk endpoint of a drive on an IDE or SCSI bus, with the identity
// requests its driver answers; the others fail with ERROR_INVALID_FUNCTION
// as on a driver without them.
class IdentityEndpoint : public platform::DiskEndpoint {
public:
    struct Answers {
        bool ataPassThrough = false;  // IOCTL_ATA_PASS_THROUGH, IDENTIFY DEVICE
        bool smart = false;           // SMART_RCV_DRIVE_DATA, SMART_SEND_DRIVE_COMMAND
        bool miniport = false;  // IOCTL_SCSI_MINIPORT, "SCSIDISK": identify, SMART data, enable
    };
    // The drive an ATA pass-through request reaches: the command's
    // registers and data in, the drive's registers and data out.
    using AtaPort = std::function<AtaOutcome(const AtaTaskRegisters&, platform::DataDirection,
                                             std::span<uint8_t>)>;
    // ATA pass-through is answered when `answers` asks for it and a port
    // is given; SMART commands of the driver and miniport requests go to
    // the port too.
    IdentityEndpoint(std::shared_ptr<platform::ScsiTarget> target, std::vector<uint8_t> identity,
                     Answers answers, AtaPort ata = {});

    bool Control(const platform::ControlRequest& request, DWORD* returned, DWORD* error) override;
    // The time-out of the last ATA pass-through request, in seconds.
    uint32_t LastAtaTimeOut() const { return lastAtaTimeOut_; }

private:
    bool AtaPassThrough(const platform::ControlRequest& r, DWORD* returned, DWORD* error);
    bool SmartRequest(const platform::ControlRequest& r, DWORD* returned, DWORD* error);
    bool MiniportRequest(const platform::ControlRequest& r, DWORD* returned, DWORD* error);
    bool RunIdeCommand(const AtaRegisters& registers, std::vector<uint8_t>& data);

    std::vector<uint8_t> identity_;
    Answers answers_;
    AtaPort ata_;
    std::atomic<uint32_t> lastAtaTimeOut_{0};
};

enum class StorageBus { Ide, Scsi, Sbp2 };

// What a disk on an adapter carries when it appears: a master boot record
// when it has partitions, and the letters its volumes are mounted at as a
// fixed disk's (letter i on partition i; without a partition table one
// volume spans the disk).
struct FixedDiskVolumes {
    uint32_t signature = 0;
    std::vector<PartitionExtent> partitions;
    std::string letters;
};

// A storage adapter node under the root and the disk units on its bus.
class StorageAdapter {
public:
    // `number` tells adapters of one kind apart.
    explicit StorageAdapter(StorageBus bus, int number = 0);
    ~StorageAdapter();  // its nodes go, with every unit on it
    StorageAdapter(const StorageAdapter&) = delete;
    StorageAdapter& operator=(const StorageAdapter&) = delete;

    // Adds a disk unit named from its INQUIRY text, with its volumes;
    // returns its instance id, empty when the node could not be added or
    // the partition table could not be written.
    std::string Attach(std::shared_ptr<platform::DiskEndpoint> endpoint, const std::string& vendor,
                       const std::string& product, const std::string& revision,
                       const FixedDiskVolumes& volumes = {});
    DEVINST Node() const { return node_; }

private:
    StorageBus bus_;
    DEVINST node_ = 0;
    int units_ = 0;
    std::vector<std::vector<std::shared_ptr<platform::Volume>>> volumes_;  // per unit
};

// An IDE disk whose identity carries a bridge's ids; its drive answers
// ATA pass-through over the disk's medium.
std::string AttachIdeDisk(StorageAdapter& adapter, const AtaIdentitySpec& identity,
                          const FixedDiskVolumes& volumes = {});
// A bridge on a SCSI bus (its options' bus should be BridgeBus::Scsi),
// answering the identify and SMART requests that `answers` selects on
// the bridge's drive.
std::string AttachScsiBridge(StorageAdapter& adapter, std::shared_ptr<Bridge> bridge,
                             IdentityEndpoint::Answers answers,
                             const FixedDiskVolumes& volumes = {});
// A bridge on an IDE bus (its options' bus should be BridgeBus::Ide): ATA
// pass-through reaches the bridge (its vendor commands 80h/81h) or the
// drive behind it.
std::string AttachIdeBridge(StorageAdapter& adapter, std::shared_ptr<Bridge> bridge,
                            const FixedDiskVolumes& volumes = {});
// A bridge as an IEEE 1394 storage unit.
std::string AttachSbp2Bridge(StorageAdapter& adapter, std::shared_ptr<Bridge> bridge);

}  // namespace emulator
