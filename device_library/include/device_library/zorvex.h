// The device functions the Zorvex library exports, with C linkage so their
// names are exactly these. Index forms take a device index and end in
// Physical; letter forms take the device's drive letter. Results: 0 or a
// count on success, else a negative code: -2 buffer too small or no
// memory/mutex, -3 command or system request failed, -4 a lock wait timed
// out, -5 bad index, letter or argument, -11 no Windows 9x layer, -15 the
// device is not USB mass storage.
#pragma once

#include "config_image/export.h"
#include "win32/types.h"

extern "C" {

// Library start and stop (the load itself starts it once).
ZORVEX_API int ZorvexInit();
ZORVEX_API int ZorvexExit();

// The device table.
ZORVEX_API int ZorvexEnumDevicePhysical(char* letters, int size);
ZORVEX_API int ZorvexCloseDevicePhysical();
ZORVEX_API int ZorvexCloseDevice();
ZORVEX_API int ZorvexForceDriveEnumDevice(int letterCount, char* letters, int size);
ZORVEX_API int ZorvexForceEnumDevice(int letterCount, char* letters, int size);
ZORVEX_API int ZorvexEnumDeviceType(int index, char* text, int size);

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

}  // extern "C"
