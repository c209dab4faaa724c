// The USB host-controller and hub requests and their blocks, as 32-bit
// Windows lays them out (packed to bytes, as the USB headers are).
//
// Name requests answer in two steps: a buffer of the structure's own size
// gets ActualLength, the size of the whole answer in bytes (header and
// zero-terminated UTF-16 name); a buffer of ActualLength bytes gets the name.
#pragma once

#include <cstddef>

#include "win32/ioctl.h"
#include "win32/types.h"

constexpr DWORD FILE_DEVICE_USB = 0x22;

constexpr DWORD IOCTL_USB_GET_NODE_INFORMATION = CTL_CODE(FILE_DEVICE_USB, 258, 0, 0);
// Sent to a host controller; the same number as the hub request above.
constexpr DWORD IOCTL_USB_GET_ROOT_HUB_NAME = CTL_CODE(FILE_DEVICE_USB, 258, 0, 0);
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION = CTL_CODE(FILE_DEVICE_USB, 259, 0, 0);
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_NAME = CTL_CODE(FILE_DEVICE_USB, 261, 0, 0);
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME = CTL_CODE(FILE_DEVICE_USB, 264, 0, 0);
constexpr DWORD IOCTL_GET_HCD_DRIVERKEY_NAME = CTL_CODE(FILE_DEVICE_USB, 265, 0, 0);
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX = CTL_CODE(FILE_DEVICE_USB, 274, 0, 0);
static_assert(IOCTL_USB_GET_NODE_INFORMATION == 0x220408);
static_assert(IOCTL_GET_HCD_DRIVERKEY_NAME == 0x220424);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX == 0x220448);

// USB_CONNECTION_STATUS
constexpr DWORD NoDeviceConnected = 0;
constexpr DWORD DeviceConnected = 1;
constexpr DWORD DeviceFailedEnumeration = 2;
constexpr DWORD DeviceGeneralFailure = 3;
constexpr DWORD DeviceCausedOvercurrent = 4;
constexpr DWORD DeviceNotEnoughPower = 5;

// USB_DEVICE_SPEED
constexpr UCHAR UsbLowSpeed = 0;
constexpr UCHAR UsbFullSpeed = 1;
constexpr UCHAR UsbHighSpeed = 2;
constexpr UCHAR UsbSuperSpeed = 3;

constexpr DWORD UsbHub = 0;
constexpr DWORD UsbMIParent = 1;

#pragma pack(push, 1)

struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;          // 18
    UCHAR bDescriptorType;  // 1
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, idVendor) == 8);

struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;          // 7
    UCHAR bDescriptorType;  // 5
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

struct USB_PIPE_INFO {
    USB_ENDPOINT_DESCRIPTOR EndpointDescriptor;
    ULONG ScheduleOffset;
};
static_assert(sizeof(USB_PIPE_INFO) == 11);

struct USB_HUB_DESCRIPTOR {
    UCHAR bDescriptorLength;
    UCHAR bDescriptorType;
    UCHAR bNumberOfPorts;
    USHORT wHubCharacteristics;
    UCHAR bPowerOnToPowerGood;
    UCHAR bHubControlCurrent;
    UCHAR bRemoveAndPowerMask[64];
};
static_assert(sizeof(USB_HUB_DESCRIPTOR) == 71);

struct USB_HUB_INFORMATION {
    USB_HUB_DESCRIPTOR HubDescriptor;
    BOOLEAN HubIsBusPowered;
};
static_assert(sizeof(USB_HUB_INFORMATION) == 72);

struct USB_NODE_INFORMATION {
    DWORD NodeType;                      // UsbHub or UsbMIParent
    USB_HUB_INFORMATION HubInformation;  // the union's hub member, its widest
};
static_assert(sizeof(USB_NODE_INFORMATION) == 76);
static_assert(offsetof(USB_NODE_INFORMATION, HubInformation) + 2 == 6);  // bNumberOfPorts

struct USB_NODE_CONNECTION_INFORMATION_EX {
    ULONG ConnectionIndex;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    UCHAR CurrentConfigurationValue;
    UCHAR Speed;
    BOOLEAN DeviceIsHub;
    USHORT DeviceAddress;
    ULONG NumberOfOpenPipes;
    DWORD ConnectionStatus;
    // USB_PIPE_INFO PipeList[] follows.
};
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) == 35);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, Speed) == 23);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceIsHub) == 24);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceAddress) == 25);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, ConnectionStatus) == 31);

// The older form: LowSpeed where the extended form has Speed.
struct USB_NODE_CONNECTION_INFORMATION {
    ULONG ConnectionIndex;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    UCHAR CurrentConfigurationValue;
    BOOLEAN LowSpeed;
    BOOLEAN DeviceIsHub;
    USHORT DeviceAddress;
    ULONG NumberOfOpenPipes;
    DWORD ConnectionStatus;
};
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == 35);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, LowSpeed) == 23);

struct USB_HCD_DRIVERKEY_NAME {
    ULONG ActualLength;
    WCHAR DriverKeyName[1];
};
static_assert(sizeof(USB_HCD_DRIVERKEY_NAME) == 6);

struct USB_ROOT_HUB_NAME {
    ULONG ActualLength;
    WCHAR RootHubName[1];
};
static_assert(sizeof(USB_ROOT_HUB_NAME) == 6);

struct USB_NODE_CONNECTION_DRIVERKEY_NAME {
    ULONG ConnectionIndex;
    ULONG ActualLength;
    WCHAR DriverKeyName[1];
};
static_assert(sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME) == 10);

struct USB_NODE_CONNECTION_NAME {
    ULONG ConnectionIndex;
    ULONG ActualLength;
    WCHAR NodeName[1];
};
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == 10);

#pragma pack(pop)
