// A USB mass-storage device: one USB device with one or more logical
// units, each a SCSI target that shows as a disk or a CD-ROM. On
// enumeration it asks each unit's INQUIRY for the USBSTOR id, as the
// storage driver does, and publishes the unit's interface and endpoint.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/storage_volumes.h"
#include "emulator/usb.h"
#include "platform/scsi.h"

namespace emulator {

struct StorageUnit {
    StorageUnit() = default;
    StorageUnit(std::shared_ptr<platform::ScsiTarget> target, UnitKind kind)
        : target(std::move(target)), kind(kind) {}

    std::shared_ptr<platform::ScsiTarget> target;
    UnitKind kind = UnitKind::Disk;
    bool fixed = false;               // Windows takes the disk for fixed media (DRIVE_FIXED)
    std::vector<VolumeSpec> volumes;  // mounted each time the unit appears
};

// Makes the endpoint of a unit; a device that answers more requests than a
// plain disk (SMART, the ATA tunnel) gives its own.
using EndpointFactory = std::function<std::shared_ptr<platform::DiskEndpoint>(
    std::shared_ptr<platform::ScsiTarget> target, uint8_t lun)>;

class UsbMassStorage : public UsbDevice {
public:
    struct Options {
        uint16_t vendorId = 0x3E15;
        uint16_t productId = 0x0001;
        uint16_t bcdUsb = 0x0300;
        std::string serial;  // empty: none
        std::string description = "USB Mass Storage Device";
        std::vector<StorageUnit> units;
        EndpointFactory endpoints;  // null: a plain DiskEndpoint
    };
    explicit UsbMassStorage(Options options);

    USB_DEVICE_DESCRIPTOR Descriptor() const override;
    std::string Serial() const override { return options_.serial; }
    std::string Description() const override { return options_.description; }
    std::vector<USB_ENDPOINT_DESCRIPTOR> Pipes() const override;
    void Enumerated(DEVINST node) override;
    void Gone() override;
    // Each unit takes one letter, in unit order; a device with one unit
    // takes every letter, one per partition of its disk.
    void AssignDriveLetters(const std::string& letters) override;

    // The instance ids of the units' nodes, empty while unplugged.
    std::vector<std::string> UnitIds() const;
    const std::vector<StorageUnit>& Units() const { return options_.units; }

private:
    Options options_;
    std::vector<std::string> unitIds_;
    std::vector<std::vector<std::shared_ptr<platform::Volume>>> volumes_;  // per unit
};

// The USBSTOR id part Windows makes of INQUIRY text: trailing blanks cut,
// other blanks and unprintable bytes turned into "_", letters upper case.
std::string StorageIdText(const uint8_t* field, size_t width);

}  // namespace emulator
