// Test-side walks of the machine that use only the Win32-shaped calls, as
// the device library does: the USB port scan, storage interface lists, and
// SCSI commands in the standard pass-through request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/windows.h"

namespace walk {

struct PortRow {
    int index;  // running number over the counted ports
    int hubPort;
    int portCount;
    int speed;
    int address;
    std::string device;  // instance id of the node the port's driver key leads to; "" for none
    bool operator==(const PortRow&) const = default;
};

// Every controller ("\\.\HCD0".."9", then the interface class), each once,
// root hub and external hubs depth first. Ports with a hub are not rows.
std::vector<PortRow> ScanUsb();

// The two-step name request; nullopt when a step fails or ActualLength
// does not exceed the limit.
std::optional<std::string> QueryName(HANDLE h, DWORD code, std::optional<ULONG> port, DWORD limit);

// Interface paths of one class, in list order.
std::vector<std::string> InterfacePaths(const GUID& interfaceClass);

// The instance id an interface path stands for (the derivation the
// library makes, then located and read back through the CM calls).
std::string InstanceIdOfPath(const std::string& path);
std::string ParentId(const std::string& instanceId);

// One command in a 592-byte (or longer) pass-through request; returns the
// request as it came back, or nullopt when DeviceIoControl failed.
std::optional<std::vector<uint8_t>> Command(HANDLE device, std::vector<uint8_t> cdb, bool dataIn,
                                            std::vector<uint8_t> data, DWORD dataLength);

HANDLE Open(const std::string& path);

}  // namespace walk
