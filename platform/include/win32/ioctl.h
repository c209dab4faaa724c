// DeviceIoControl and the blocks that cross it for disks and storage
// adapters: SCSI and ATA pass-through, SMART and miniport requests, disk
// geometry, drive layout and performance. Every block has the byte layout
// of 32-bit Windows, packed, with fixed-width fields.
#pragma once

#include <cstddef>

#include "win32/types.h"

struct OVERLAPPED;

// Sends one control request to the device a handle names. *returned gets
// the number of output bytes written. A handle that is not a device fails
// with ERROR_INVALID_FUNCTION; an unplugged device with
// ERROR_DEVICE_NOT_CONNECTED.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED* overlapped);

constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD FILE_WRITE_ACCESS = 2;

constexpr DWORD IOCTL_SCSI_PASS_THROUGH = 0x4D004;
constexpr DWORD IOCTL_SCSI_MINIPORT = 0x4D008;
constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
constexpr DWORD IOCTL_ATA_PASS_THROUGH = 0x4D02C;
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
constexpr DWORD IOCTL_DISK_PERFORMANCE = 0x70020;
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x70050;
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x700A0;
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = 0x7400C;
constexpr DWORD SMART_GET_VERSION = 0x74080;
constexpr DWORD SMART_SEND_DRIVE_COMMAND = 0x7C084;
constexpr DWORD SMART_RCV_DRIVE_DATA = 0x7C088;

// Control codes inside an IOCTL_SCSI_MINIPORT request (SRB_IO_CONTROL).
constexpr DWORD IOCTL_SCSI_MINIPORT_IDENTIFY = 0x1B0501;
constexpr DWORD IOCTL_SCSI_MINIPORT_READ_SMART_ATTRIBS = 0x1B0502;
constexpr DWORD IOCTL_SCSI_MINIPORT_READ_SMART_THRESHOLDS = 0x1B0503;
constexpr DWORD IOCTL_SCSI_MINIPORT_ENABLE_SMART = 0x1B0504;
constexpr DWORD IOCTL_SCSI_MINIPORT_DISABLE_SMART = 0x1B0505;
constexpr DWORD IOCTL_SCSI_MINIPORT_RETURN_STATUS = 0x1B0506;
constexpr DWORD IOCTL_SCSI_MINIPORT_EXECUTE_OFFLINE_DIAGS = 0x1B0509;
constexpr DWORD IOCTL_SCSI_MINIPORT_READ_SMART_LOG = 0x1B050B;
constexpr DWORD IOCTL_SCSI_MINIPORT_WRITE_SMART_LOG = 0x1B050C;

constexpr UCHAR SCSI_IOCTL_DATA_OUT = 0;
constexpr UCHAR SCSI_IOCTL_DATA_IN = 1;
constexpr UCHAR SCSI_IOCTL_DATA_UNSPECIFIED = 2;

#pragma pack(push, 1)

struct SCSI_PASS_THROUGH {
    USHORT Length;  // 44
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    UCHAR Padding[3];
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    ULONG DataBufferOffset;  // from the start of this header
    ULONG SenseInfoOffset;   // from the start of this header
    UCHAR Cdb[16];
};
static_assert(sizeof(SCSI_PASS_THROUGH) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 20);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28);

// On 32-bit Windows DataBuffer is a pointer to the caller's data. A 64-bit
// process cannot carry a pointer in 32 bits, so here the data must lie in
// the request's own buffer and DataBuffer holds their offset from the
// start of this header, as DataBufferOffset does in the plain form.
struct SCSI_PASS_THROUGH_DIRECT {
    USHORT Length;  // 44
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    UCHAR Padding[3];
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    ULONG DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20);

// The standard request block our command builders send: the header, a
// filler, 32 bytes of sense at 48 and the data area at 80.
struct PassThroughRequest {
    SCSI_PASS_THROUGH header;
    ULONG filler;
    UCHAR sense[32];
    UCHAR data[512];
};
static_assert(sizeof(PassThroughRequest) == 592);
static_assert(offsetof(PassThroughRequest, sense) == 48);
static_assert(offsetof(PassThroughRequest, data) == 80);

// The direct block: the header, the filler and the sense area (80 bytes).
struct DirectPassThroughBlock {
    SCSI_PASS_THROUGH_DIRECT header;
    ULONG filler;
    UCHAR sense[32];
};
static_assert(sizeof(DirectPassThroughBlock) == 80);

constexpr USHORT ATA_FLAGS_DRDY_REQUIRED = 0x01;
constexpr USHORT ATA_FLAGS_DATA_IN = 0x02;
constexpr USHORT ATA_FLAGS_DATA_OUT = 0x04;
constexpr USHORT ATA_FLAGS_48BIT_COMMAND = 0x08;

// Task file order: features (error on return), sector count, LBA low,
// LBA mid, LBA high, device, command (status on return), reserved.
struct ATA_PASS_THROUGH_EX {
    USHORT Length;  // 40
    USHORT AtaFlags;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR ReservedAsUchar;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    ULONG ReservedAsUlong;
    ULONG DataBufferOffset;
    UCHAR PreviousTaskFile[8];
    UCHAR CurrentTaskFile[8];
};
static_assert(sizeof(ATA_PASS_THROUGH_EX) == 40);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataTransferLength) == 8);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == 20);
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == 32);

struct IDEREGS {
    BYTE bFeaturesReg;
    BYTE bSectorCountReg;
    BYTE bSectorNumberReg;
    BYTE bCylLowReg;
    BYTE bCylHighReg;
    BYTE bDriveHeadReg;
    BYTE bCommandReg;
    BYTE bReserved;
};
static_assert(sizeof(IDEREGS) == 8);

struct SENDCMDINPARAMS {
    DWORD cBufferSize;
    IDEREGS irDriveRegs;
    BYTE bDriveNumber;
    BYTE bReserved[3];
    DWORD dwReserved[4];
    BYTE bBuffer[1];
};
static_assert(sizeof(SENDCMDINPARAMS) == 33);
static_assert(offsetof(SENDCMDINPARAMS, irDriveRegs) == 4);
static_assert(offsetof(SENDCMDINPARAMS, bDriveNumber) == 12);
static_assert(offsetof(SENDCMDINPARAMS, bBuffer) == 32);

struct DRIVERSTATUS {
    BYTE bDriverError;
    BYTE bIDEError;
    BYTE bReserved[2];
    DWORD dwReserved[2];
};
static_assert(sizeof(DRIVERSTATUS) == 12);

struct SENDCMDOUTPARAMS {
    DWORD cBufferSize;
    DRIVERSTATUS DriverStatus;
    BYTE bBuffer[1];
};
static_assert(sizeof(SENDCMDOUTPARAMS) == 17);
static_assert(offsetof(SENDCMDOUTPARAMS, bBuffer) == 16);

// Header of an IOCTL_SCSI_MINIPORT request; the SMART block follows it.
struct SRB_IO_CONTROL {
    ULONG HeaderLength;  // 28
    UCHAR Signature[8];  // "SCSIDISK"
    ULONG Timeout;
    ULONG ControlCode;
    ULONG ReturnCode;
    ULONG Length;  // of what follows the header
};
static_assert(sizeof(SRB_IO_CONTROL) == 28);
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == 16);

constexpr DWORD RemovableMedia = 11;
constexpr DWORD FixedMedia = 12;

struct DISK_GEOMETRY {
    LONGLONG Cylinders;
    DWORD MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(offsetof(DISK_GEOMETRY, BytesPerSector) == 20);

// The fixed part; partition and detection information may follow.
struct DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    LONGLONG DiskSize;
};
static_assert(sizeof(DISK_GEOMETRY_EX) == 32);

constexpr DWORD PARTITION_STYLE_MBR = 0;
constexpr DWORD PARTITION_STYLE_GPT = 1;
constexpr DWORD PARTITION_STYLE_RAW = 2;

struct PARTITION_INFORMATION {
    LONGLONG StartingOffset;
    LONGLONG PartitionLength;
    DWORD HiddenSectors;
    DWORD PartitionNumber;
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
    BYTE Padding[4];
};
static_assert(sizeof(PARTITION_INFORMATION) == 32);

struct DRIVE_LAYOUT_INFORMATION {
    DWORD PartitionCount;
    DWORD Signature;
    PARTITION_INFORMATION PartitionEntry[1];
};
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8);

// The MBR member of the entry's style union; the union is 112 bytes wide
// (its GPT member) so every entry is 144 bytes.
struct PARTITION_INFORMATION_EX {
    DWORD PartitionStyle;
    DWORD Padding0;
    LONGLONG StartingOffset;
    LONGLONG PartitionLength;
    DWORD PartitionNumber;
    BOOLEAN RewritePartition;
    BOOLEAN IsServicePartition;
    BYTE Padding1[2];
    BYTE PartitionType;  // Mbr.PartitionType
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BYTE Padding2;
    DWORD HiddenSectors;
    BYTE Rest[104];
};
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionType) == 32);
static_assert(offsetof(PARTITION_INFORMATION_EX, HiddenSectors) == 36);

// The style union is 40 bytes wide (its GPT member); Mbr.Signature is the
// word after PartitionStyle and PartitionCount.
struct DRIVE_LAYOUT_INFORMATION_EX {
    DWORD PartitionStyle;
    DWORD PartitionCount;
    DWORD Signature;  // Mbr.Signature; the first bytes of Gpt.DiskId
    DWORD CheckSum;   // Mbr.CheckSum
    BYTE Rest[32];
    PARTITION_INFORMATION_EX PartitionEntry[1];
};
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Signature) == 8);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48);

struct DISK_PERFORMANCE {
    LONGLONG BytesRead;
    LONGLONG BytesWritten;
    LONGLONG ReadTime;
    LONGLONG WriteTime;
    LONGLONG IdleTime;
    DWORD ReadCount;
    DWORD WriteCount;
    DWORD QueueDepth;
    DWORD SplitCount;
    LONGLONG QueryTime;
    DWORD StorageDeviceNumber;
    WCHAR StorageManagerName[8];
    DWORD Padding;
};
static_assert(sizeof(DISK_PERFORMANCE) == 88);
static_assert(offsetof(DISK_PERFORMANCE, QueryTime) == 56);

#pragma pack(pop)
