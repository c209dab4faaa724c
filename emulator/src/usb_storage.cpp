// The emulated USB mass-storage device and the USBSTOR nodes of its units.
#include "emulator/usb_storage.h"

#include <cctype>
#include <cstdio>

#include "platform/machine.h"

namespace emulator {

namespace machine = platform::machine;

namespace {

// Presents the units of a USB mass-storage device as disk and CD-ROM nodes beneath the device's
// own node. On enumeration each unit is sent an INQUIRY, and its vendor, product and revision
// texts go into the unit's instance id, from which the driver key and interface path follow; then
// its volumes are mounted. AssignDriveLetters only edits the unit options, so letters take effect
// at the next enumeration. UnitIds lists the units whose nodes were made, until Gone clears the
// list.
std::string Trimmed(const uint8_t* field, size_t width) {
    std::string text(reinterpret_cast<const char*>(field), width);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Trailing padding goes before the rest is mapped, so it does not turn into underscores: "Disk 1,a
// " gives DISK_1_A.
std::string StorageIdText(const uint8_t* field, size_t width) {
    std::string text = Trimmed(field, width);
    for (char& c : text) {
        // Bytes above 0x7F become underscores whether char is signed or not: signed they compare
        // below the blank, unsigned above the tilde.
        c = c <= ' ' || c > '~' || c == ','
                ? '_'
                : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

UsbMassStorage::UsbMassStorage(Options options) : options_(std::move(options)) {}

USB_DEVICE_DESCRIPTOR UsbMassStorage::Descriptor() const {
    USB_DEVICE_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = 1;
    d.bcdUSB = options_.bcdUsb;
    d.bMaxPacketSize0 = options_.bcdUsb >= 0x0300 ? 9 : 64;
    d.idVendor = options_.vendorId;
    d.idProduct = options_.productId;
    d.bcdDevice = 0x0100;
    d.iManufacturer = 1;
    d.iProduct = 2;
    d.iSerialNumber = options_.serial.empty() ? 0 : 3;
    d.bNumConfigurations = 1;
    return d;
}

std::vector<USB_ENDPOINT_DESCRIPTOR> UsbMassStorage::Pipes() const {
    USHORT packet = options_.bcdUsb >= 0x0300 ? 1024 : 512;
    return {{7, 5, 0x81, 2, packet, 0}, {7, 5, 0x02, 2, packet, 0}};  // bulk in, bulk out
}

void UsbMassStorage::Enumerated(DEVINST node) {
    unitIds_.clear();
    // Windows names the units after the serial number the USB device's
    // node carries, and the units of a node named without one after the
    // node.
    const std::string serial = Serial();
    const std::string nodeId = machine::InstanceId(node);
    // The size test keeps the subtraction below from wrapping. The backslash is compared too, so
    // serial N1 does not match an id ending in \SN1.
    const bool bySerial =
        !serial.empty() && nodeId.size() > serial.size() &&
        nodeId.compare(nodeId.size() - serial.size() - 1, std::string::npos, "\\" + serial) == 0;
    std::string instance = bySerial ? serial : machine::ParentIdPrefix(node);
    for (size_t lun = 0; lun < options_.units.size(); ++lun) {
        const StorageUnit& unit = options_.units[lun];
        // A standard INQUIRY asking for 36 bytes, with the vendor at 8, the product at 16 and the
        // revision at 32.
        uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
        uint8_t inquiry[36] = {};
        platform::ScsiResult result;
        DWORD error = 0;
        platform::ScsiCommand command{
            cdb, 6, static_cast<uint8_t>(lun), platform::DataDirection::In, inquiry, 36, 30};
        // A unit that does not answer is left out, but the others keep their own lun in their ids.
        if (!unit.target->Execute(command, &result, &error) || result.status != 0) {
            continue;
        }
        std::string vendor = StorageIdText(inquiry + 8, 8);
        std::string product = StorageIdText(inquiry + 16, 16);
        std::string revision = StorageIdText(inquiry + 32, 4);
        bool disk = unit.kind == UnitKind::Disk;
        machine::NodeSpec spec{std::string("USBSTOR\\") + (disk ? "DISK" : "CDROM") + "&VEN_" +
                                   vendor + "&PROD_" + product + "&REV_" + revision + "\\" +
                                   instance + "&" + std::to_string(lun),
                               {}};
        spec.properties[CM_DRP_DRIVER] =
            DriverKey(disk ? kDiskClass : kCdromClass, spec.instanceId);
        spec.properties[CM_DRP_DEVICEDESC] =
            Trimmed(inquiry + 8, 8) + " " + Trimmed(inquiry + 16, 16) + " USB Device";
        DEVINST unitNode = machine::AddNode(node, spec);
        if (unitNode == 0) {
            continue;
        }
        unitIds_.push_back(spec.instanceId);
        auto lunByte = static_cast<uint8_t>(lun);
        std::shared_ptr<platform::DiskEndpoint> endpoint =
            options_.endpoints ? options_.endpoints(unit.target, lunByte)
                               : std::make_shared<platform::DiskEndpoint>(unit.target, lunByte);
        // Storage interface paths come in lower case.
        std::string path =
            InterfacePath(spec.instanceId, disk ? GUID_DEVINTERFACE_DISK : GUID_DEVINTERFACE_CDROM);
        for (char& c : path) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        machine::AddInterface(unitNode, disk ? GUID_DEVINTERFACE_DISK : GUID_DEVINTERFACE_CDROM,
                              path, endpoint);
        // Sized by all units, not by those added, because lun is the index. Repeating it with the
        // same size leaves the entries filled earlier in the loop alone.
        volumes_.resize(options_.units.size());
        MountUnitVolumes({unitNode, spec.instanceId, path, unit.kind, unit.fixed, endpoint},
                         unit.volumes, &volumes_[lun]);
    }
}

// With one unit the letters go to its successive volumes; with several, each goes to the first
// volume of one unit. "EF" sets volumes 0 and 1 of a single unit, or volume 0 of units 0 and 1.
// Letters beyond the last of several units are ignored.
void UsbMassStorage::AssignDriveLetters(const std::string& letters) {
    size_t units = options_.units.size();
    for (size_t i = 0; i < letters.size() && (units == 1 || i < units); ++i) {
        StorageUnit& unit = options_.units[units == 1 ? 0 : i];
        size_t slot = units == 1 ? i : 0;
        if (unit.volumes.size() <= slot) {
            VolumeSpec spec;
            spec.partition = static_cast<int>(slot);
            if (unit.kind == UnitKind::CdRom) {
                spec.format.name = "CDFS";
            }
            unit.volumes.resize(slot + 1, spec);
        }
        unit.volumes[slot].letter = letters[i];
    }
}

void UsbMassStorage::Gone() {
    unitIds_.clear();
}

std::vector<std::string> UsbMassStorage::UnitIds() const {
    return unitIds_;
}

}  // namespace emulator
