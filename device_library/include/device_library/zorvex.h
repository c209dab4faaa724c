// The device functions the Zorvex library exports, with C linkage so their
// names are exactly these. Index forms take a device index and end in
// Physical; letter forms take the device's drive letter. Results: 0 or a
// count on success, else a negative code of ZorvexResult.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config_image/export.h"
#include "win32/types.h"

// The exported functions' results. The families below name which of the
// operation codes (-42 and beyond) they return.
enum ZorvexResult : int {
    kZorvexOk = 0,
    kZorvexNoRoom = -2,  // a buffer too small, no memory or mutex, or the library not started
    kZorvexFailed = -3,  // a device command or a system request failed
    kZorvexNoFirmwareRoom = -3,  // the configuration memory has no room for firmware
    kZorvexTimedOut = -4,        // a wait for the library's or a device's mutex timed out
    kZorvexBadArgument = -5,     // no device at that index or letter, or a bad argument
    kZorvexNoSuchLetter = -10,   // no device has the letter (the frames answer -5 for it)
    kZorvexNo9xLayer = -11,      // Windows 9x: the ASPI layer or one of its entry points is missing
    kZorvexNotUsb = -15,         // the command is for USB mass storage only
    kZorvexCannotOpen = -42,     // a file or the second disk cannot be opened
    kZorvexTransferFailed = -44,
    kZorvexNoFreeSpace = -45,
    kZorvexCannotDelete = -46,  // the test's temporary file
    kZorvexNoFlashPart = -68,   // the flash part was not identified
    kZorvexStatusUnread = -70,  // the flash status register
    kZorvexReadBackDiffers = -90,
    kZorvexEraseFailed = -91,
    kZorvexWriteFailed = -92,
    kZorvexReadFailed = -93,
    kZorvexLockUnread = -94,
    kZorvexLockFailed = -95,
    kZorvexUnlockFailed = -96,
    // Bytes to be answered, written back or used to decide a write read
    // three times without two of the replies agreeing; nothing was erased
    // or written. A fault repeating the same wrong bytes on every read is not
    // caught.
    kZorvexReadsDisagree = -97,
    kZorvexBadLength = -110,   // a size or text length outside what the operation takes
    kZorvexNotInTable = -111,  // the device's handle left the table (progress could not name it)
    kZorvexSectorWriteFailed = -131,
    kZorvexSectorReadFailed = -132,
    kZorvexDataDiffer = -133,
    kZorvexSizeDoesNotFit = -134,  // a secure size or image larger than its room
    kZorvexNoGeometry = -135,
    kZorvexNoCapacity = -136,  // the combined-capacity query failed, or gave U > T
    kZorvexNoPartitionRoom = -137,
    kZorvexPublicCleanFailed = -137,  // cleaning: a write in the public area failed
    kZorvexSecureCleanFailed = -138,  // cleaning: a write in the secure area failed
    kZorvexSectorUnverified = -139,   // a table or image could not be written and verified
    kZorvexSecureTableFailed = -140,  // the secure area's partition table
    kZorvexSetSizeFailed = -141,      // the bridge refused the public size
    kZorvexFileShort = -142,          // the image file was not read whole
    // The secure area's first sector cannot be confirmed (or reached):
    // nothing was written.
    kZorvexLayoutUnconfirmed = -143,
    // A sector the call wrote over and meant to restore still does not read
    // back, by the way its copy was read, as it held before the call, after
    // a second write and read: the sector these name differs, everything
    // else the call wrote over is back. Never answered for a sector that
    // reads back as it was.
    kZorvexTestAreaNotPutBack = -144,  // the read/write test's area, on the disk it failed on
    // The host's LBA 0: a sizing's table or the marker of a sizing or a
    // cleaning, or the old boundary between the areas, which decides what
    // the host reads there.
    kZorvexHostZeroNotPutBack = -145,
    kZorvexSecureTableNotPutBack = -146,  // the secure area's first sector on the medium
    // The partition record's vendor write: the medium sector of the number
    // asked, where the host does not read it.
    kZorvexVendorSectorNotPutBack = -147,
    kZorvexFormatLibraryMissing = -240,
    kZorvexFormatFailed = -241,      // the format library reported the format failed
    kZorvexVolumeInfoFailed = -242,  // the formatted volume does not answer
    kZorvexFreeSpaceFailed = -243,
    kZorvexFormatBusy = -244,  // another format is running in this process
    // Raw pass-through, RAID and the Pemb family.
    kZorvexStatusUnreadAfterOk = -12,       // the tunnel's registers (D7h) were not read
    kZorvexStatusUnreadAfterFailure = -13,  // nor were they after an earlier step failed
    kZorvexRaidModeFailed = -261,
    kZorvexRaidSizesFailed = -262,
    kZorvexRaidConditionFailed = -264,
    kZorvexRaidRecoveryFailed = -265,
    kZorvexSataInterruptFailed = -500,
    kZorvexPembResetFailed = -501,
    kZorvexPembReadFailed = -502,
    kZorvexPembWriteFailed = -503,
    kZorvexPembBadRange = -506,  // a length other than 0, 2 or 16, or an address past FFFFh
    // The drive-vendor SMART logs, by the step that failed (tunnel way).
    kZorvexLogTunnelWrite88 = -200,
    kZorvexLogTunnelRead88 = -201,
    kZorvexLogTunnelWriteC0 = -206,
    kZorvexLogTunnelReadC0 = -207,
    kZorvexLogSwitchOn = -213,      // the log switch stayed off (log C0h writable)
    kZorvexLogSectorWrite = -220,   // also a length not a multiple of 512
    kZorvexLogSectorRead = -221,    // also a length not a multiple of 512
    kZorvexLogIdentify = -222,      // also a length below 512
    kZorvexLogCapacity = -225,      // also a guarded capacity of FFFFFFFFh (past 2^32 sectors)
    kZorvexLogCopiesDiffer = -226,  // logs 88h and C0h
    kZorvexLogSectorDiffers = -227,
    // SMART through the bridge's tunnel.
    kZorvexSmartCommandFailed = -436141801,    // 0xE6010117, also a failed status on the ATA route
    kZorvexSmartStatusUnread = -436141567,     // 0xE6010201, the D7h block after the command
    kZorvexSmartNothingAnswered = -436141566,  // 0xE6010202, the command and the D7h block
    kZorvexSmartSelfTestRefused = -436141565,  // 0xE6010203
    // 0xE6010204: a data or threshold sector still unsound when read once
    // more (its 512 bytes do not add up to 0 on the tunnel and ATA routes;
    // two reads differ outside the pin word, bytes 352-353, on the driver
    // route); never parsed. A drive whose sums are always wrong has no report.
    kZorvexSmartSectorUnsound = -436141564,
};

// The library's last error (32 bits, the high half always 0xE601): what
// failed last, stored by the failing step.
enum ZorvexLibraryError : DWORD {
    kZorvexErrorLettersRoom = 0xE6010002,  // Velmo enumeration: more devices than letters
    kZorvexErrorNoApiMutex = 0xE6010003,   // start: "ZorvexAPIMutex" neither opened nor created
    kZorvexErrorNoStopEvent = 0xE6010004,  // start: the stop event cannot be created
    kZorvexErrorApiWait = 0xE6010005,      // Velmo enumeration: the library mutex was busy
    kZorvexErrorDeviceWait = 0xE6010006,   // no longer stored: no enumeration waits for a device
    kZorvexErrorNotStarted = 0xE6010008,   // Velmo close: the library has no library mutex
    // Start, or an enumeration: a named mutex cannot be made, as the disk of
    // the platform's state folder (where named objects keep their files) is full.
    kZorvexErrorDiskFull = 0xE6010009,
    // Start, or an enumeration: a named mutex cannot be made, as the state
    // folder lies on a file system that is read-only.
    kZorvexErrorStateReadOnly = 0xE601000A,
    kZorvexErrorAtaCommand = 0xE601010B,          // an ATA command (pass-through or tunnel) failed
    kZorvexErrorAtaStatus = 0xE601010C,           // the tunnel's register block (D7h) was not read
    kZorvexErrorGpioRead = 0xE6010118,            // reading the GPIO word failed
    kZorvexErrorGpioWrite = 0xE6010119,           // writing the GPIO word failed
    kZorvexErrorApStartStop = 0xE601011A,         // the DBh start/stop command failed
    kZorvexErrorStatusWord = 0xE601011C,          // reading the vendor status word failed
    kZorvexErrorCapacityReplyShort = 0xE6010122,  // the combined-capacity reply lacks bytes 4..11
    kZorvexErrorCapacityQuery = 0xE6010123,       // the guarded capacity query failed
    kZorvexErrorTunnelCommand = 0xE6010117,       // a tunnelled SMART or IDENTIFY command failed
};

// Blocks that cross the library boundary, packed, in the order given.
#pragma pack(push, 1)

// An ATA register image: features (error on return), sector count, LBA
// low, mid, high, device, command (status on return), reserved; then the
// previous registers of a 48-bit command in the same order.
struct AtaTaskFile {
    BYTE current[8];
    BYTE previous[8];
};

// One tunnelled ATA command. Each register word carries the current
// register in its low byte and the previous one in its high byte
// (little-endian). After the command the registers and the drive's
// answer come back into it: error in features, status in command, the
// tunnel's further answer bytes 0, 12, 14, 15 and 1 in answer[0..4].
struct AtaCommandBlock {
    LONG dataIn;  // nonzero: data from the drive
    DWORD transferLength;
    BYTE features;
    BYTE unused;
    WORD sectorCount;
    WORD lbaLow;
    WORD lbaMid;
    WORD lbaHigh;
    BYTE device;
    BYTE command;
    BYTE answer[5];
    BYTE reserved[7];
};

// A caller's SCSI command block: direction (nonzero: data from the
// device), the transfer length in bytes, then the block, of which the
// first cdbLength bytes are sent.
struct ScsiCommandDescriptor {
    LONG dataIn;
    DWORD transferLength;
    BYTE cdb[16];
};

// The disk's geometry. diskBytes = cylinders x tracks x sectors x bytes.
struct DiskPhysicalInfo {
    uint64_t diskBytes;
    uint64_t cylinders;
    DWORD tracksPerCylinder;
    DWORD sectorsPerTrack;
    DWORD bytesPerSector;
    DWORD mediaType;
};

// One mounted volume: its letter, file system ("NOT SUPPORT" when the
// system names none) and sizes. The doubles are unaligned: copy them by
// value, never through a pointer to the member.
struct VolumeInfoEntry {
    char letter;
    char fileSystem[256];
    double freeGB;
    double totalGB;
    double freeMB;
    double totalMB;
    double freeKB;
    double totalKB;
};

// The caller's block of disk information. Each export writes only its own
// fields; every other byte keeps what the caller put there.
struct DiskLogicalInfo {
    BYTE smartAttributes[30][5];  // id, value, worst, threshold, reserved
    BYTE reserved1[32];
    VolumeInfoEntry volumes[256];  // at most 32 are written
    char identification[17];
    BYTE reserved2[763];
    WORD offlineCollectionTime;
    int volumeCount;
    BYTE reserved3[4];
    double freeGBSum;
    double totalGBSum;
    BYTE reserved4[33];
    BYTE temperature;
    BYTE reserved5;
    BYTE attribute2Value;
    BYTE shortSelfTestTime;
    BYTE extendedSelfTestTime;
    BYTE selfTestStatus;
};

#pragma pack(pop)

static_assert(sizeof(AtaTaskFile) == 16 && offsetof(AtaTaskFile, previous) == 8);
static_assert(sizeof(AtaCommandBlock) == 32);
static_assert(offsetof(AtaCommandBlock, transferLength) == 4 &&
              offsetof(AtaCommandBlock, features) == 8 &&
              offsetof(AtaCommandBlock, sectorCount) == 10 &&
              offsetof(AtaCommandBlock, lbaLow) == 12 && offsetof(AtaCommandBlock, lbaMid) == 14 &&
              offsetof(AtaCommandBlock, lbaHigh) == 16 && offsetof(AtaCommandBlock, device) == 18 &&
              offsetof(AtaCommandBlock, command) == 19 && offsetof(AtaCommandBlock, answer) == 20 &&
              offsetof(AtaCommandBlock, reserved) == 25);
static_assert(sizeof(ScsiCommandDescriptor) == 24 &&
              offsetof(ScsiCommandDescriptor, transferLength) == 4 &&
              offsetof(ScsiCommandDescriptor, cdb) == 8);
static_assert(sizeof(DiskPhysicalInfo) == 32 && offsetof(DiskPhysicalInfo, cylinders) == 8 &&
              offsetof(DiskPhysicalInfo, tracksPerCylinder) == 16 &&
              offsetof(DiskPhysicalInfo, mediaType) == 28);
static_assert(sizeof(VolumeInfoEntry) == 305 && offsetof(VolumeInfoEntry, fileSystem) == 1 &&
              offsetof(VolumeInfoEntry, freeGB) == 257 &&
              offsetof(VolumeInfoEntry, totalKB) == 297);
static_assert(sizeof(DiskLogicalInfo) == 79107);
static_assert(offsetof(DiskLogicalInfo, reserved1) == 150 &&
              offsetof(DiskLogicalInfo, volumes) == 182 &&
              offsetof(DiskLogicalInfo, identification) == 78262 &&
              offsetof(DiskLogicalInfo, offlineCollectionTime) == 79042 &&
              offsetof(DiskLogicalInfo, volumeCount) == 79044 &&
              offsetof(DiskLogicalInfo, freeGBSum) == 79052 &&
              offsetof(DiskLogicalInfo, totalGBSum) == 79060 &&
              offsetof(DiskLogicalInfo, reserved4) == 79068 &&
              offsetof(DiskLogicalInfo, temperature) == 79101 &&
              offsetof(DiskLogicalInfo, attribute2Value) == 79103 &&
              offsetof(DiskLogicalInfo, shortSelfTestTime) == 79104 &&
              offsetof(DiskLogicalInfo, extendedSelfTestTime) == 79105 &&
              offsetof(DiskLogicalInfo, selfTestStatus) == 79106);

extern "C" {

// Library start and stop (the load itself starts it once). ZorvexInit
// returns 1, or 0 when the library mutex or the stop event cannot be made
// (the library error says which: kZorvexErrorNoApiMutex,
// kZorvexErrorNoStopEvent, kZorvexErrorDiskFull or
// kZorvexErrorStateReadOnly); ZorvexExit returns 1.
// The last ZorvexExit waits up to 30000 ms for the library mutex and at most
// 5000 ms in all for the library's polling and data-writing threads; a
// thread still in a device command then ends at that command's time-out and
// sends no other, and unloading the library waits for it.
// A stop is seen by every export from the moment the last ZorvexExit
// begins: every export called from then on until the next successful
// ZorvexInit, per-device and table-wide alike (data writers included), is
// refused as by a stopped library (-2; ZorvexCloseDevicePhysicalVelmo
// kZorvexErrorNotStarted) and sends nothing, also while the stop still
// waits for the library mutex. A table-wide export (an enumeration, a
// close, a rescan, a registration, ZorvexStopApp) called before that
// returns -4 and keeps nothing it built: one still waiting for the library
// mutex runs nothing once it has it, one running drops the table it built
// (even when a new ZorvexInit came meanwhile). What the stopped library
// leaves (its table with the device handles, the device mutexes, on
// Windows 9x the ASPI layer, the library mutex's handle) goes with the stop
// when it had the library mutex or no thread of this process was inside
// such an export; else with the last of those exports to end, or at the
// next ZorvexInit, whichever comes first, and never once a new start has
// come, so a table a new start built is never dropped for the old one.
// Once ZorvexExit and every call have returned, no table is left and the
// library mutex is not held by this process. A holder in another process
// has its handle closed from under this one, as before.
ZORVEX_API int ZorvexInit();
ZORVEX_API int ZorvexExit();
// The library's last error (ZorvexLibraryError), 0 when none was stored: a
// host reads it after a failed start (the load's included). Every
// enumeration clears it as it starts, so after a failed enumeration it
// holds that enumeration's cause, when one was stored.
ZORVEX_API DWORD ZorvexGetLibraryError();

// The device table. Operations on one device run one at a time, under its
// device mutex, named by what tells the device apart while it stays plugged,
// never by its index or its serial number (the fresh devices of a batch
// share one): the instance id of the USB or IEEE 1394 device node above a
// unit (a bridge's disk and CD-ROM units share it), an IDE or SCSI-bus
// disk's own instance id, on Windows 9x "ASPI\<host adapter>\<target>"
// in decimal (no LUN). The name is ZORVEX_DEVICE_MUTEX_PREFIX followed by
// that id in upper case with each '\' written as '#'; a name that would
// pass 260 characters keeps its first 243 and ends in '~' and the 16
// upper-case hexadecimal digits of the 64-bit FNV-1a hash of the whole
// name. A record ZorvexForceDriveEnumDevice builds carries no instance: its
// device is found through its letter's row of SYSTEM\MountedDevices
// (Windows 9x: its ASPI address); where that fails it gets a mutex no other
// record shares, and is then not kept apart from the same device's other
// records. One device keeps its mutex whatever index a table gives it, in
// every table and process alike (on Windows NT; see Windows 9x below).
//
// No enumeration waits for a device operation: each drops the table it
// replaces at once. An operation in progress keeps its own copy of the
// table (records, handles, mutexes) until it ends, and the handles of a
// dropped table close when its last operation lets go; one still waiting
// for its device's mutex when the table goes returns -5 with nothing sent,
// and a data-writing thread on a dropped table posts its failure report
// (message, 2, -3) before its next chunk. An operation that outlives its
// table posts its progress under the index it had when it began. The
// commands some bridges get after an enumeration pass over a device whose
// mutex is not had at once (busy, left abandoned, or a record without one).
// So an enumeration returns -4 only in two cases, which leave different
// things:
// - the library mutex was not had in 5000 ms (ZorvexEnumDevicePhysicalVelmo:
//   kZorvexErrorApiWait): nothing changed, the old table and the caller's
//   letters as they were;
// - a stop of the library began while it waited or ran: the caller's
//   letters as they were and no table at all, neither the old one (dropped
//   as the enumeration began) nor a new one.
// The caller's letters are written last, only by an enumeration that
// returns its count; kZorvexErrorDeviceWait is no longer stored.
// The close exports wait for each device mutex in turn, the table's count
// x 5000 ms each, and let each go at once, so no idle device is held while
// a close waits for a busy one: ZorvexCloseDevicePhysical before it waits
// for the library mutex (never holding a device mutex while it does),
// ZorvexCloseDevicePhysicalVelmo with the library mutex held. A close is
// all or nothing: one that does not have every device mutex and the
// library mutex within its waits returns -4 and changes nothing (no device
// mutex closed, no handle closed, the table and each idle device as they
// were); a call still running when a close succeeds keeps its device
// handle to its end.
// An enumeration that cannot make a device's mutex answers -2; on a full
// disk it stores kZorvexErrorDiskFull, on a read-only file system
// kZorvexErrorStateReadOnly.
//
// Windows 9x: the ASPI layer numbers its adapters when it is loaded and
// keeps that numbering while anything holds it. A device operation holds it
// for its whole length, so an enumeration, ZorvexStopApp or ZorvexExit that
// lets go of the layer meanwhile cannot renumber the adapters under it; a
// device plugged, replugged or power-cycled while any operation holds the
// layer stays unseen until the first enumeration after those operations
// end. An ASPI address names a device only inside the process whose layer
// numbered it: two processes on Windows 9x are not kept apart.
#define ZORVEX_DEVICE_MUTEX_PREFIX "ZorvexDevice_"
ZORVEX_API int ZorvexEnumDevicePhysical(char* letters, int size);
ZORVEX_API int ZorvexCloseDevicePhysical();
ZORVEX_API int ZorvexCloseDevice();
ZORVEX_API int ZorvexForceDriveEnumDevice(int letterCount, char* letters, int size);
ZORVEX_API int ZorvexForceEnumDevice(int letterCount, char* letters, int size);
ZORVEX_API int ZorvexEnumDeviceType(int index, char* text, int size);
// The devices whose USB device's id holds one of the names (260-character
// slots; blanks become '_' in the caller's array). Their letters go packed
// into letters; the result is the number of letters written.
ZORVEX_API int ZorvexEnumDevice(char (*names)[260], int nameCount, char* letters, int size);
// The Velmo pair: every storage interface that identifies itself, on any
// bus. Failures before discovery return the library error word itself
// (negative as int); the close returns kZorvexErrorNotStarted likewise.
ZORVEX_API int ZorvexEnumDevicePhysicalVelmo(char* letters, int size);
ZORVEX_API int ZorvexCloseDevicePhysicalVelmo();

// Removal, rescan and reset.
ZORVEX_API int ZorvexSafetyRemovePhysical(int index);
ZORVEX_API int ZorvexSafetyRemove(char letter);
ZORVEX_API int ZorvexForceScanHardwareChanges();
ZORVEX_API int ZorvexDeviceSoftResetPhysical(int index);
ZORVEX_API int ZorvexDeviceSoftReset(char letter);

// Device information.
ZORVEX_API int ZorvexGetChipInfoPhysical(int index, DWORD* chipWord, DWORD* firmwareVersion);
ZORVEX_API int ZorvexGetChipInfo(char letter, DWORD* chipWord, DWORD* firmwareVersion);
ZORVEX_API int ZorvexGetChipInfoDataPhysical(int index, BYTE* data);
ZORVEX_API int ZorvexGetChipInfoData(char letter, BYTE* data);
ZORVEX_API int ZorvexGetInstanceIDPhysical(int index, char* instanceId, DWORD instanceIdSize,
                                           char* interfaceId, DWORD interfaceIdSize);
ZORVEX_API int ZorvexGetInstanceID(char letter, char* instanceId, DWORD instanceIdSize,
                                   char* interfaceId, DWORD interfaceIdSize);
ZORVEX_API int ZorvexInquiryPhysical(int index, BYTE* buffer, int length);
ZORVEX_API int ZorvexInquiry(char letter, BYTE* buffer, int length);
ZORVEX_API int ZorvexGetCustomerVidPidPhysical(int index, unsigned short* vid, unsigned short* pid);
ZORVEX_API int ZorvexGetCustomerVidPid(char letter, unsigned short* vid, unsigned short* pid);
ZORVEX_API int ZorvexGetUsbPortInfoPhysical(int index, DWORD* portNumber, DWORD* hubPort,
                                            DWORD* hubPortCount, DWORD* speed);
ZORVEX_API int ZorvexGetUsbPortInfo(char letter, DWORD* portNumber, DWORD* hubPort,
                                    DWORD* hubPortCount, DWORD* speed);
ZORVEX_API int ZorvexGetIndexLetter(int index, char* letter);
ZORVEX_API int ZorvexGetDriveList(char letter, char* list, int size);

// Configuration memory and firmware. Progress goes to (progress, message):
// no window, nothing; message 0, progress-bar messages; else the message
// with wParam MAKELONG(step code, index) and lParam MAKELONG(percent, 0),
// or MAKELONG(percent, result) once when a step fails. Codes: -3 no room
// for firmware, -68 no flash part, -70 status unread, -90 read-back
// differs, -91 erase, -92 write, -93 read, -95 lock, -96 unlock failed,
// -110 bad 60K length, -111 the device left the table.
ZORVEX_API int ZorvexChipLockPhysical(int index, int lock);
ZORVEX_API int ZorvexChipLock(char letter, int lock);
ZORVEX_API int ZorvexChipLockCheckPhysical(int index, int* locked);
ZORVEX_API int ZorvexChipLockCheck(char letter, int* locked);
ZORVEX_API int ZorvexEraseChipPhysical(int index, HWND progress, UINT message);
ZORVEX_API int ZorvexEraseChip(char letter, HWND progress, UINT message);
ZORVEX_API int ZorvexEraseFirmwarePhysical(int index, HWND progress, UINT message);
ZORVEX_API int ZorvexEraseFirmware(char letter, HWND progress, UINT message);
ZORVEX_API int ZorvexReadFirmwarePhysical(int index, BYTE* buffer, DWORD length, HWND progress,
                                          UINT message);
ZORVEX_API int ZorvexReadFirmware(char letter, BYTE* buffer, DWORD length, HWND progress,
                                  UINT message);
ZORVEX_API int ZorvexWriteFirmwarePhysical(int index, const BYTE* firmware, DWORD length,
                                           HWND progress, UINT message);
ZORVEX_API int ZorvexWriteFirmware(char letter, const BYTE* firmware, DWORD length, HWND progress,
                                   UINT message);
ZORVEX_API int ZorvexEepromReadPhysical(int index, BYTE* buffer, DWORD address, DWORD length,
                                        HWND progress, UINT message);
ZORVEX_API int ZorvexEepromRead(char letter, BYTE* buffer, DWORD address, DWORD length,
                                HWND progress, UINT message);
ZORVEX_API int ZorvexEraseSectorPhysical(int index, DWORD address, DWORD length, HWND progress,
                                         UINT message);
ZORVEX_API int ZorvexEraseSector(char letter, DWORD address, DWORD length, HWND progress,
                                 UINT message);
ZORVEX_API int ZorvexReadDirectPhysical(int index, BYTE* buffer, DWORD address, DWORD length,
                                        HWND progress, UINT message);
ZORVEX_API int ZorvexReadDirect(char letter, BYTE* buffer, DWORD address, DWORD length,
                                HWND progress, UINT message);
ZORVEX_API int ZorvexWriteSectorPhysical(int index, const BYTE* data, DWORD address, DWORD length,
                                         HWND progress, UINT message);
ZORVEX_API int ZorvexWriteSector(char letter, const BYTE* data, DWORD address, DWORD length,
                                 HWND progress, UINT message);
ZORVEX_API int ZorvexEepromWritePhysical(int index, const BYTE* data, DWORD address, DWORD length,
                                         HWND progress, UINT message);
ZORVEX_API int ZorvexEepromWrite(char letter, const BYTE* data, DWORD address, DWORD length,
                                 HWND progress, UINT message);
ZORVEX_API int ZorvexWriteDirectPhysical(int index, const BYTE* data, DWORD address, DWORD length,
                                         HWND progress, UINT message);
ZORVEX_API int ZorvexWriteDirect(char letter, const BYTE* data, DWORD address, DWORD length,
                                 HWND progress, UINT message);
ZORVEX_API int ZorvexGetChipIDPhysical(int index, unsigned short* manufacturerId, int* spiModel);
ZORVEX_API int ZorvexGetChipID(char letter, unsigned short* manufacturerId, int* spiModel);
ZORVEX_API int ZorvexReadEep60KPhysical(int index, BYTE* buffer, DWORD length, HWND progress,
                                        UINT message);
ZORVEX_API int ZorvexReadEep60K(char letter, BYTE* buffer, DWORD length, HWND progress,
                                UINT message);
ZORVEX_API int ZorvexWriteEep60KPhysical(int index, const BYTE* data, DWORD length, HWND progress,
                                         UINT message);
ZORVEX_API int ZorvexWriteEep60K(char letter, const BYTE* data, DWORD length, HWND progress,
                                 UINT message);

// Image update and string descriptors. The update logs one line per call
// that got the device ("Quantrel_Log-" file of the day). Codes: -90..-93
// as above (-92 also an image whose 256 bytes and firmware do not fit the
// device's memory, found before anything is unlocked or erased), -94 lock
// state unread, -96 unlocking or locking failed, -110 size or text length
// outside 1 to 128, and those of CEEP::LoadEEP. ZorvexGetEepInfoWchar
// writes at most each text's given length of characters, none for 0.
ZORVEX_API int ZorvexUpdateEepPhysical(int index, const WCHAR* eepPath, const WCHAR* serialNumber,
                                       HWND progress, UINT message);
ZORVEX_API int ZorvexUpdateEep(char letter, const WCHAR* eepPath, const WCHAR* serialNumber,
                               HWND progress, UINT message);
ZORVEX_API int ZorvexGetEepInfoWchar(const WCHAR* eepPath, WORD* vid, WORD* pid, WORD* rev,
                                     WORD* firmwareChecksum, WCHAR* vendor, int vendorLength,
                                     WCHAR* product, int productLength, WCHAR* serialNumber,
                                     int serialNumberLength);
ZORVEX_API int ZorvexReadEepSnWcharPhysical(int index, WCHAR* buffer, int size);
ZORVEX_API int ZorvexReadEepSnWchar(char letter, WCHAR* buffer, int size);
ZORVEX_API int ZorvexReadEepProductDescriptorWcharPhysical(int index, WCHAR* buffer, int size);
ZORVEX_API int ZorvexReadEepProductDescriptorWchar(char letter, WCHAR* buffer, int size);
ZORVEX_API int ZorvexReadEepVendorDescriptorWcharPhysical(int index, WCHAR* buffer, int size);
ZORVEX_API int ZorvexReadEepVendorDescriptorWchar(char letter, WCHAR* buffer, int size);
ZORVEX_API int ZorvexWriteEepSnWcharPhysical(int index, const WCHAR* text);
ZORVEX_API int ZorvexWriteEepSnWchar(char letter, const WCHAR* text);
ZORVEX_API int ZorvexWriteEepProductDescriptorWcharPhysical(int index, const WCHAR* text);
ZORVEX_API int ZorvexWriteEepProductDescriptorWchar(char letter, const WCHAR* text);
ZORVEX_API int ZorvexWriteEepVendorDescriptorWcharPhysical(int index, const WCHAR* text);
ZORVEX_API int ZorvexWriteEepVendorDescriptorWchar(char letter, const WCHAR* text);
ZORVEX_API int ZorvexReadEepFirmWareVersionWcharPhysical(int index, WCHAR* buffer, int size);
ZORVEX_API int ZorvexReadEepFirmWareVersionWchar(char letter, WCHAR* buffer, int size);

// The read/write test: a pattern written, read back and compared, with the
// rates in MB/s. A disk without a volume letter gets its sectors saved
// first (the copy read twice and believed, -97 when no two reads agree,
// nothing written), the pattern, and the copy written back and read back
// by the same logical unit: six transfers a disk, the rates taken from the
// four timed ones (save, pattern, read-back, restore). It may change
// nothing: whatever the answer, the area holds what it held, except under
// -144 (the area of the disk the test failed on does not read back as it
// was after a second write). Beside the codes above: -42 a file or the
// second disk cannot be opened, -44 a transfer failed, a test of 0 bytes,
// or a sector range whose end passes sector FFFFFFFFh (start + bytes / 512
// above it: refused before any command), -45 too little free space, -46
// the temporary file cannot be deleted, -133 the data differ.
ZORVEX_API int ZorvexReadWriteSectorTestPhysical(int index, DWORD startSector, double* writeMBs,
                                                 double* readMBs, int* compareError,
                                                 int* lowReadPort, int* lowWritePort,
                                                 int* errorDataPort, DWORD bytes, HWND progress,
                                                 UINT message);
ZORVEX_API int ZorvexReadWriteSectorTest(char letter, DWORD startSector, double* writeMBs,
                                         double* readMBs, int* compareError, int* lowReadPort,
                                         int* lowWritePort, int* errorDataPort, DWORD bytes,
                                         HWND progress, UINT message);
ZORVEX_API int ZorvexReadWriteTestPhysical(int index, double* writeMBs, double* readMBs,
                                           int* compareError, DWORD bytes);
ZORVEX_API int ZorvexReadWriteTest(char letter, double* writeMBs, double* readMBs,
                                   int* compareError, DWORD bytes);

// GPIO pins as one 16-bit word (1 = high) and the LEDs on them. A read that
// fails returns -3 (or -4, -5) and leaves 0xFFFF, every pin high, so a
// failed read never looks like a pressed button.
ZORVEX_API int ZorvexSetGPIOPhysical(int index, unsigned short mask, unsigned short value);
ZORVEX_API int ZorvexSetGPIO(char letter, unsigned short mask, unsigned short value);
ZORVEX_API int ZorvexGetGPIOPhysical(int index, unsigned short* value);
ZORVEX_API int ZorvexGetGPIO(char letter, unsigned short* value);
ZORVEX_API int ZorvexSetGPIOPhysicalVelmo(int index, unsigned short mask, unsigned short value);
ZORVEX_API int ZorvexGetGPIOPhysicalVelmo(int index, unsigned short* value);
ZORVEX_API int ZorvexGPIOSendDiskSize(char letter, unsigned char level);
ZORVEX_API int ZorvexDisplayLedLight(char letter, unsigned short value);
ZORVEX_API int ZorvexDisplayLedLight2Port(char letter, unsigned short value);
ZORVEX_API int ZorvexDisplay8LedLight(char letter, unsigned short percent);

// One partition from sector 63 over the whole disk (at most the 2^32
// sectors a table can reach), written at the host's LBA `sector` and read
// back there as the host reads it: -135 no geometry, or a READ CAPACITY
// that does not agree with it, -137 no room for a partition, -139 the
// sector could not be written and verified where the host reads it. It may
// change the host's sector `sector` only. When WRITE(10) is refused the
// vendor write takes the record, only where the host's sector and the
// medium's of the same number read alike (each believed; otherwise -139
// with nothing written), and a medium sector it wrote over where the host
// does not then read the record is put back and read back: -147 when it
// still differs (that medium sector alone).
ZORVEX_API int ZorvexWriteVendorPartitionPhysical(int index, int active, int partitionType,
                                                  DWORD sector, HWND progress, UINT message);
ZORVEX_API int ZorvexWriteVendorPartition(char letter, int active, int partitionType, DWORD sector,
                                          HWND progress, UINT message);
// Formats the volume at the letter: -240 no format library, -241 the format
// failed, -242/-243 the formatted volume does not answer, -244 another
// format is running in this process.
ZORVEX_API int ZorvexFormatPartition(char letter, const WCHAR* label, const char* fileSystem,
                                     int quick, int clusterSize, int compress, HWND progress,
                                     UINT message);

// Disk information. The geometry (-135 when the disk does not answer, the
// record left untouched); whether the disk answers the performance query
// (-3 when not, always on a handle opened through the device I/O
// service); the mounted volumes of the device's letters, with their sums
// (no mutex taken, nothing sent to the device).
ZORVEX_API int ZorvexDiskGetPhysicalInfo(int index, DiskPhysicalInfo* info);
ZORVEX_API int ZorvexGetDiskPerformancePhysical(int index);
ZORVEX_API int ZorvexDiskGetLogicalInfo(int index, DiskLogicalInfo* info);

// The secure partition. Behind the CD-ROM image area the medium holds the
// combined size T: the public area of U sectors, then the secure area.
// Standard passwords have at most 8 characters, Kesnar ones 33 in slots
// 1..5. Codes: -3 the bridge refused (a wrong password too), -5 a null or
// too long argument, -135 no geometry, -136 no capacity reply.
ZORVEX_API int ZorvexGetSecurityStatusPhysical(int index, DWORD* state, DWORD* flag);
ZORVEX_API int ZorvexGetSecurityStatus(char letter, DWORD* state, DWORD* flag);
ZORVEX_API int ZorvexCheckPasswordPhysical(int index, const char* password);
ZORVEX_API int ZorvexCheckPassword(char letter, const char* password);
ZORVEX_API int ZorvexChangePasswordPhysical(int index, const char* oldPassword,
                                            const char* newPassword);
ZORVEX_API int ZorvexChangePassword(char letter, const char* oldPassword, const char* newPassword);
// Needs no password: the bridge drops every password and the secure area.
ZORVEX_API int ZorvexClearPasswordPhysical(int index);
ZORVEX_API int ZorvexClearPassword(char letter);
ZORVEX_API int ZorvexSetPartitionDiskSizePhysical(int index, DWORD publicSectors);
ZORVEX_API int ZorvexSetPartitionDiskSize(char letter, DWORD publicSectors);
// *sizes = T << 32 | U; 0 on failure.
ZORVEX_API int ZorvexGetDiskCombineCapacityVendorPhysical(int index, ULONGLONG* sizes);
ZORVEX_API int ZorvexGetDiskCombineCapacityVendor(char letter, ULONGLONG* sizes);
// *bytes = the guarded READ CAPACITY's block number U times 512: the
// public area's size.
ZORVEX_API int ZorvexGetDiskCapacitySCSIPhysical(int index, ULONGLONG* bytes, DWORD* lastLba,
                                                 DWORD* blockLength);
ZORVEX_API int ZorvexGetDiskCapacitySCSI(char letter, ULONGLONG* bytes, DWORD* lastLba,
                                         DWORD* blockLength);
ZORVEX_API int ZorvexGetDiskGeometryPhysical(int index, ULONGLONG* diskBytes, ULONGLONG* cylinders,
                                             DWORD* tracksPerCylinder, DWORD* sectorsPerTrack,
                                             DWORD* bytesPerSector, DWORD* mediaType);
ZORVEX_API int ZorvexGetDiskGeometry(char letter, ULONGLONG* diskBytes, ULONGLONG* cylinders,
                                     DWORD* tracksPerCylinder, DWORD* sectorsPerTrack,
                                     DWORD* bytesPerSector, DWORD* mediaType);
ZORVEX_API int ZorvexKesnarGetSecurityStatus(char letter, BYTE* state, DWORD* flag);
ZORVEX_API int ZorvexKesnarCheckPassword(char letter, int zeroSelector, int number,
                                         const char* password);
ZORVEX_API int ZorvexKesnarChangePassword(char letter, int zeroSelector, int number,
                                          const char* oldPassword, const char* newPassword);
ZORVEX_API int ZorvexKesnarSetPartitionDiskSize(char letter, DWORD publicSectors, int zeroSelector,
                                                int number);
ZORVEX_API int ZorvexKesnarGetDiskCombineCapacityVendor(char letter, ULONGLONG* sizes,
                                                        int zeroSelector, int number);
// The secure area's size in sectors (two halves of 64 bits) or in percent
// of T, with partition tables at the start of each area; and its cleaning
// (quick: each area's first 128 MiB). The public area's table and its
// cleaning go where the host reads its LBA 0; the secure area's sectors
// are counted on the medium from the sector the host reads as LBA 0,
// which a marker written there confirms (or, cleaning without the public
// area, reads alone), and no command reaches sector FFFFFFFFh: what would
// is refused before anything is written or reported. Codes: -134 the size
// does not fit (or an area's table would count no sector, or sit past
// sector FFFFFFFEh), -135, -136 as above, -137 a public-area write failed,
// -138 a secure-area write failed or its area passes sector FFFFFFFEh,
// -139 the public table, -140 the secure table, -141 the bridge refused
// the size (a locked bridge, known from its status answer, before anything
// is written), -143 the secure area's start cannot be confirmed (no public
// area, or LBA 0 tells nothing) or reached (a bridge without the status
// command). The start is decided by reads of the host's LBA 0 and of both
// sectors it can be (each believed), and only where those cannot tell by a
// marker written at LBA 0 and put back. A sizing may change the host's
// LBA 0 (the public table), the secure area's first sector (its table) and
// the public size; a cleaning the areas it zeroes (and, with cleanPublic,
// LBA 0 by its marker). After a failure every sector written over is
// written back and read back (and a moved boundary sent back), so nothing
// has changed, except under -145 (the host's LBA 0, or the old boundary
// that decides what the host reads there, is not back) and -146 (the
// secure table's sector is not back): that sector alone differs.
ZORVEX_API int ZorvexCleanSecurityDiskPhysical(int index, int quick, int cleanPublic, HWND progress,
                                               UINT message);
ZORVEX_API int ZorvexCleanSecurityDisk(char letter, int quick, int cleanPublic, HWND progress,
                                       UINT message);
ZORVEX_API int ZorvexSetSecurityDiskSizePhysical(int index, DWORD secureSectorsLow,
                                                 DWORD secureSectorsHigh);
ZORVEX_API int ZorvexSetSecurityDiskSize(char letter, DWORD secureSectorsLow,
                                         DWORD secureSectorsHigh);
ZORVEX_API int ZorvexSetSecurityDiskPercentagePhysical(int index, int percent);
ZORVEX_API int ZorvexSetSecurityDiskPercentage(char letter, int percent);
// The vendor disk sizes (T, U, T - U), the ISO image into the CD-ROM image
// area (-42 cannot open, -134 larger than the area, -142 not read whole,
// -139 not written and verified), and the data writers. The data writers
// take the caller's buffer: after a 0 result the library frees it with
// free (allocate it with malloc); after an error the caller keeps it. Their
// thread posts (message, 1, percent) per 64 KiB chunk, then (message, 2, 0),
// or (message, 2, -3) on a failure or when ZorvexExit stops it; -2 the
// thread could not start, or the library is stopping. Each chunk waits for
// the device's mutex up to (devices in the table) x 5000 ms: a chunk that
// cannot have it in that time, as beside a full cleaning of the same
// device, fails the whole write with (message, 2, -3). -5 also for a range
// past sector FFFFFFFEh, or for the CD-ROM form past the image area.
ZORVEX_API int ZorvexGetVendorDiskInfoPhysical(int index, ULONGLONG* combinedSize,
                                               ULONGLONG* publicSize, ULONGLONG* secureSize);
ZORVEX_API int ZorvexGetVendorDiskInfo(char letter, ULONGLONG* combinedSize, ULONGLONG* publicSize,
                                       ULONGLONG* secureSize);
ZORVEX_API int ZorvexVirtualWriteISOPhysical(int index, const WCHAR* isoPath, HWND progress,
                                             UINT message);
ZORVEX_API int ZorvexVirtualWriteISO(char letter, const WCHAR* isoPath, HWND progress,
                                     UINT message);
ZORVEX_API int ZorvexWriteCDRomDataPhysical(int index, const BYTE* data, DWORD bytes, HWND notify,
                                            UINT message, DWORD startSector);
ZORVEX_API int ZorvexWriteCDRomData(char letter, const BYTE* data, DWORD bytes, HWND notify,
                                    UINT message, DWORD startSector);
ZORVEX_API int ZorvexWriteATADataPhysical(int index, const BYTE* data, DWORD bytes, HWND notify,
                                          UINT message, DWORD startSector);
ZORVEX_API int ZorvexWriteATAData(char letter, const BYTE* data, DWORD bytes, HWND notify,
                                  UINT message, DWORD startSector);
ZORVEX_API int ZorvexWriteDiskSectorVendorPhysical(int index, DWORD startSector, const BYTE* data,
                                                   DWORD bytes, HWND progress, UINT message);
ZORVEX_API int ZorvexWriteDiskSectorVendor(char letter, DWORD startSector, const BYTE* data,
                                           DWORD bytes, HWND progress, UINT message);
ZORVEX_API int ZorvexWriteDiskSectorSCSIPhysical(int index, DWORD startSector, const BYTE* data,
                                                 DWORD bytes, HWND progress, UINT message);
ZORVEX_API int ZorvexWriteDiskSectorSCSI(char letter, DWORD startSector, const BYTE* data,
                                         DWORD bytes, HWND progress, UINT message);
// SMART. The status byte of ZorvexSmartGetStatus when the drive says a
// pre-failure attribute is at or below its threshold; otherwise the
// bridge's outcome byte (0 on the ATA route). A null pointer gives -5.
// ZorvexSmartReadData fills the structure only from sectors that read
// sound (kZorvexSmartSectorUnsound), and its identification only from an
// INQUIRY text two replies agree on (else it is left zeroed; on the IDE
// bus, where no INQUIRY is sent, always). It returns -3 when the INQUIRY
// or either read failed, else kZorvexSmartSectorUnsound when either sector
// stayed unsound; a sound sector is parsed either way. Names are 64 bytes, "Unknow" for an id not
// in the table.
constexpr unsigned char kZorvexSmartPastThreshold = 0xF4;
ZORVEX_API int ZorvexSmartIdentify(int index);
ZORVEX_API int ZorvexSmartEnable(int index);
ZORVEX_API int ZorvexSmartReadData(int index, DiskLogicalInfo* info);
ZORVEX_API int ZorvexSmartGetAttributeName(int id, char* name);
ZORVEX_API int ZorvexSmartGetStatus(int index, unsigned char* status);
ZORVEX_API int ZorvexSmartShortSelfTestImm(int index);

// The drive-vendor SMART log: one block of whole sectors (at least 512
// bytes) kept in the drive's logs 88h and C0h and in a sector past the
// public area; a read checks the three copies agree. Codes: -15 not USB
// mass storage, -222 below 512 bytes, -220/-221 not whole sectors (nothing
// sent), the failing step's code of the tunnel way, -225 also when no two
// of three guarded capacities agree or they give FFFFFFFFh (a disk past
// 2^32 sectors: no sector of the medium is moved; a write asks before it
// writes any copy), -226 the logs differ, -227 the sector differs.
// The write returns -213 when the pass-through way could not switch the
// log switch back on, whatever the tunnel way then did.
ZORVEX_API int ZorvexDurvaneSmartWriteLogPhysical(int index, const BYTE* data, int length);
ZORVEX_API int ZorvexDurvaneSmartWriteLog(char letter, const BYTE* data, int length);
ZORVEX_API int ZorvexDurvaneSmartReadLogPhysical(int index, BYTE* data, int length);
ZORVEX_API int ZorvexDurvaneSmartReadLog(char letter, BYTE* data, int length);

// Raw pass-through. ATA by the system's ATA pass-through (IDE devices);
// through the bridge's tunnel from a command block or a register image,
// whose registers come back into it (all zero, with -12 or -13, when they
// cannot be read); a caller's SCSI command block. DOWNLOAD MICROCODE (92h,
// 93h) is refused by the tunnel exports (-5) and the SCSI exports (-3): at
// byte 15 of any block (the vendor tunnel's), at byte 14 of ATA
// PASS-THROUGH(16) (85h) and byte 9 of ATA PASS-THROUGH(12) (A1h);
// ZorvexSCSIExecuteEx after the index and bus checks, before the wait for
// the device, ZorvexSCSIExecute before its preload (byte 15 after it). A
// read's bytesReturned counts the data bytes alone. -3 a command failed,
// -5 a null pointer, a null buffer with a length, a block length outside
// 1..16 or a transfer longer than the buffer; -2 a request too large.
ZORVEX_API int ZorvexATA2ATAExecutePhysical(int index, const BYTE* taskFile, BYTE* data,
                                            DWORD length, int ataFlags, int rawCopy,
                                            DWORD* bytesReturned, int timeout, int lun);
ZORVEX_API int ZorvexATA2ATAExecute(char letter, const BYTE* taskFile, BYTE* data, DWORD length,
                                    int ataFlags, int rawCopy, DWORD* bytesReturned, int timeout,
                                    int lun);
ZORVEX_API int ZorvexATACBExecutePhysical(int index, BYTE* commandBlock, BYTE* data,
                                          DWORD bufferLength, int fortyEightBit, int lun,
                                          int timeout);
ZORVEX_API int ZorvexATACBExecute(char letter, BYTE* commandBlock, BYTE* data, DWORD bufferLength,
                                  int fortyEightBit, int lun, int timeout);
ZORVEX_API int ZorvexATACBExecuteExPhysical(int index, BYTE* taskFile, int ataFlags, BYTE* data,
                                            DWORD length, int lun, int timeout);
ZORVEX_API int ZorvexATACBExecuteEx(char letter, BYTE* taskFile, int ataFlags, BYTE* data,
                                    DWORD length, int lun, int timeout);
ZORVEX_API int ZorvexSAT2_ATA2SCSI12Physical(int index, BYTE* taskFile, int ataFlags, BYTE* data,
                                             DWORD length, int timeout, int lun);
ZORVEX_API int ZorvexSAT2_ATA2SCSI12(char letter, BYTE* taskFile, int ataFlags, BYTE* data,
                                     DWORD length, int timeout, int lun);
ZORVEX_API int ZorvexSAT2_ATA2SCSI16Physical(int index, BYTE* taskFile, int ataFlags, BYTE* data,
                                             DWORD length, int timeout, int lun);
ZORVEX_API int ZorvexSAT2_ATA2SCSI16(char letter, BYTE* taskFile, int ataFlags, BYTE* data,
                                     DWORD length, int timeout, int lun);
ZORVEX_API int ZorvexSCSIExecutePhysical(int index, int cdbLength, const BYTE* command, BYTE* data,
                                         DWORD bufferLength, int preload, DWORD* bytesReturned,
                                         int lun, int timeout);
ZORVEX_API int ZorvexSCSIExecute(char letter, int cdbLength, const BYTE* command, BYTE* data,
                                 DWORD bufferLength, int preload, DWORD* bytesReturned, int lun,
                                 int timeout);
ZORVEX_API int ZorvexSCSIExecuteExPhysical(int index, const BYTE cdb[16], int cdbLength,
                                           int direction, BYTE* data, DWORD length,
                                           DWORD* bytesReturned, int lun, int timeout);
ZORVEX_API int ZorvexSCSIExecuteEx(char letter, const BYTE cdb[16], int cdbLength, int direction,
                                   BYTE* data, DWORD length, DWORD* bytesReturned, int lun,
                                   int timeout);

// RAID, for USB bridges driving two disks; the mode and the queries need a
// serial flash. The mode record lies at flash address 0x10000: -15 when
// the part does not reach it whole; -96, -91, -92, -93, -90, -95 for the
// step that failed, after which the flash is locked again. The queries
// give -261 (mode), -262 (sizes), -264 (condition) when the bridge does
// not answer; what their fields mean is the firmware's. The recovery
// copies the range in steps of 8000h sectors (-265 when one fails, -5 for
// a range past 48 address bits), reporting progress codes 34 and 35.
ZORVEX_API int ZorvexSetRaidModePhysical(int index, BYTE mode, HWND progress, UINT message);
ZORVEX_API int ZorvexSetRaidMode(char letter, BYTE mode, HWND progress, UINT message);
ZORVEX_API int ZorvexGetRaidModePhysical(int index, BYTE* mode1, BYTE* mode2);
ZORVEX_API int ZorvexGetRaidMode(char letter, BYTE* mode1, BYTE* mode2);
ZORVEX_API int ZorvexGetRaidEachDiskSizePhysical(int index, uint64_t* size1, uint64_t* size2,
                                                 WORD* word1, WORD* word2);
ZORVEX_API int ZorvexGetRaidEachDiskSize(char letter, uint64_t* size1, uint64_t* size2, WORD* word1,
                                         WORD* word2);
ZORVEX_API int ZorvexGetFwAutoRaid1RecoveryConditionPhysical(int index, DWORD* condition,
                                                             BYTE* condition2, uint64_t* value1,
                                                             WORD* word1, uint64_t* value2,
                                                             WORD* word2);
ZORVEX_API int ZorvexGetFwAutoRaid1RecoveryCondition(char letter, DWORD* condition,
                                                     BYTE* condition2, uint64_t* value1,
                                                     WORD* word1, uint64_t* value2, WORD* word2);
ZORVEX_API int ZorvexSetRaid1RecoveryPhysical(int index, uint64_t startLba, DWORD sectorCount,
                                              int option, HWND progress, UINT message);
ZORVEX_API int ZorvexSetRaid1Recovery(char letter, uint64_t startLba, DWORD sectorCount, int option,
                                      HWND progress, UINT message);

// The Pemb family (USB mass-storage bridges): -500 the SATA interrupt,
// -501 the soft reset, -502 a read, -503 a write failed; -506 a length
// other than 0, 2 or 16 or an address past FFFFh. A failed read leaves
// the buffer as it was.
ZORVEX_API int ZorvexPembEnableSataInterruptPhysical(int index);
ZORVEX_API int ZorvexPembEnableSataInterrupt(char letter);
ZORVEX_API int ZorvexPembDeviceSoftResetPhysical(int index);
ZORVEX_API int ZorvexPembDeviceSoftReset(char letter);
ZORVEX_API int ZorvexPembXdataReadPhysical(int index, DWORD address, int length, BYTE* buffer);
ZORVEX_API int ZorvexPembXdataRead(char letter, DWORD address, int length, BYTE* buffer);
ZORVEX_API int ZorvexPembXdataWritePhysical(int index, DWORD address, int length, const BYTE* data);
ZORVEX_API int ZorvexPembXdataWrite(char letter, DWORD address, int length, const BYTE* data);
ZORVEX_API int ZorvexPembOtpReadPhysical(int index, int p1, int p2, int p3, DWORD address,
                                         int length, BYTE* buffer);
ZORVEX_API int ZorvexPembOtpRead(char letter, int p1, int p2, int p3, DWORD address, int length,
                                 BYTE* buffer);
ZORVEX_API int ZorvexPembOtpWritePhysical(int index, int p1, int p2, int p3, DWORD address,
                                          int length, const BYTE* data);
ZORVEX_API int ZorvexPembOtpWrite(char letter, int p1, int p2, int p3, DWORD address, int length,
                                  const BYTE* data);

// Notification registrations. Each successful registration starts a
// polling thread of the library that broadcasts the caller's window
// messages (PostMessage to HWND_BROADCAST) until ZorvexExit; there is no
// unregistering. names: count filters of 260 bytes, matched against the
// id of each disk's USB device (copied: the caller may free its own).
// keepLetters: reuse the drive letters of an earlier poll while the set
// of logical drives stays the same. Periods: after a poll that found
// devices (short) or none (long); 100 and 2000 ms where not given.
// A poll takes each device's mutex only when it is free at once, inside
// the library mutex: a device busy with an operation is left out of that
// cycle, so a press or a status change during a busy stretch is reported a
// cycle later (or not at all when it ended meanwhile), and no poll holds
// the library mutex while a device is busy.
// Results: 0 (also when count is 0 and nothing starts), -2 no memory or
// no thread (or the library stopping), -4 the library mutex not had within
// 5000 ms, -5 a null names
// array with a count, and for ZorvexRegisterGPIOMessage a count of 0.
// Button: once per press of pin 8, wParam = first letter - 'A', lParam =
// the low 32 bits of the performance counter.
ZORVEX_API int ZorvexRegisterMessage(const char (*names)[260], int count, UINT message,
                                     int keepLetters);
// As above by device index (the thread's own enumeration, first 26).
ZORVEX_API int ZorvexRegisterMessagePhysical(UINT message);
// messages[b] once per press of pin b, b = 0 to 10.
ZORVEX_API int ZorvexRegisterGPIOMessage(const char (*names)[260], int count,
                                         const UINT messages[11], int keepLetters,
                                         DWORD shortPeriod, DWORD longPeriod);
// messages[0] (0, counter) at every poll with no device and once when the
// known devices drop to none; messages[1] (first letter as a character
// code, counter) at every quick poll per known device, after its 36
// INQUIRY bytes were copied to inquiryData (which must stay valid until
// ZorvexExit; the client may read it while a later device's answer
// replaces it); messages[2] (first letter - 'A', word) when a status word
// changes, not while polling is paused. -5 also for a null inquiryData,
// whatever the count, without waiting for the library mutex.
ZORVEX_API int ZorvexRegisterDeviceMessage(const char (*names)[260], int count,
                                           const UINT messages[11], int keepLetters,
                                           DWORD shortPeriod, DWORD longPeriod, BYTE* inquiryData);
// messages[0] and messages[1] as above (no INQUIRY). Its poll leaves its
// table open for the client until the next unpaused cycle of any polling
// thread, which closes it and polls; a cycle that does not have every
// device mutex of that table at once leaves it open and skips its poll.
ZORVEX_API int ZorvexRegisterOnlyDeviceMessage(const char (*names)[260], int count,
                                               const UINT messages[11], int keepLetters);
// Once per press on the mask's pins (some masked pin low in both reads).
ZORVEX_API int ZorvexKQRegisterMessage(const char (*names)[260], int count, UINT message,
                                       int keepLetters, unsigned short pinMask);
ZORVEX_API int KV410MUXRegisterMessage(const char (*names)[260], int count, UINT message,
                                       int keepLetters, unsigned short pinMask);
ZORVEX_API int ZorvexKQRegisterMessagePhysical(UINT message, unsigned short pinMask);
// Nonzero pauses the polls (the device-message threads go on in part); 0.
ZORVEX_API int ZorvexPausePolling(int pause);
// Waits for the device I/O service, probing once a second: 0 when it
// answers (at once on Windows 9x), -4 after 3001 failed probes.
ZORVEX_API int ZorvexWaitService();
// The bridge's application start/stop command (DBh) with value: 0, -3
// failed, -4 device mutex, -5 no device has the letter.
ZORVEX_API int ZorvexApStartStop(char letter, unsigned short value);
// The same to every device matching the names: 0 (whatever the devices
// answer), -2 not started or stopping, -4 library mutex (or a stop that
// began before it had built its table). It replaces the device table with
// those devices, as an enumeration does, under the library mutex; then,
// with the library mutex let go, it sends each command under that device's
// own mutex, waited for the table's count x 5000 ms (a device busy past
// that gets none), so no other caller waits for a busy device through it.
// Once a stop begins it sends nothing more. On Windows 9x it holds the ASPI
// layer from its table to its last command.
ZORVEX_API int ZorvexStopApp(const char (*names)[260], int count, unsigned short value);

}  // extern "C"
