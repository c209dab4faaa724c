// Dropping the table, the discovery entries by platform and the
// enumeration by drive letters.
#include "discovery/table_routines.h"

#include <cstdio>

#include "core/library_state.h"
#include "discovery/drive_letters.h"
#include "discovery/enum_9x.h"
#include "transport/aspi.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "win32/file.h"
#include "zorvex/wire.h"

namespace zorvex {

void CloseAllDevices() {
    // The next table most likely holds the same devices: their mutexes
    // stay open for it.
    if (Table().Current()) {
        KeepDeviceMutexes();
    }
    Table().Close(CloseDeviceHandle);
}

void CloseAllDevicesAndLayer() {
    CloseAllDevices();
    UnloadAspiLayer();
}

void CloseAllDevicesHelper() {
    CloseAllDevices();
}

int EnumDevicePhysicalHelper() {
    State().platformIsNT = IsWinNT() ? 1 : 0;
    if (State().platformIsNT) {
        return EnumPnpDisks();
    }
    return EnumAspiDevices();
}

int AppendRecord(DeviceRecord& record, const std::string& identity) {
    record.deviceMutex = OpenDeviceMutex(record, identity);
    if (!Table().Append(record)) {
        CloseDeviceHandle(record);
        if (record.deviceMutex) {
            CloseHandle(record.deviceMutex);
        }
        return kZorvexNoRoom;
    }
    return record.deviceMutex ? 0 : kZorvexNoRoom;
}

int EnumDrivesByLetter(int letterCount, const char* letters) {
    State().platformIsNT = IsWinNT() ? 1 : 0;
    for (int i = 0; letters && i < letterCount; ++i) {
        char letter = letters[i];
        if (!State().platformIsNT) {
            if (int added = AddDriveByLetter9x(letter); added < 0) {
                return added;
            }
            continue;
        }
        char path[8];
        snprintf(path, sizeof path, "\\\\.\\%c:", letter);
        DeviceRecord record{};
        if (!OpenRecordDevice(record, path, CommandRoute::ServicePipe)) {
            continue;
        }
        record.firstLetter = letter;
        uint8_t info[wire::kChipInfoSize] = {};
        if (ReadBelievedChipInfo(record, info, 30) == kZorvexOk) {
            TakeChipFields(record, info);
        }
        // The record keeps no instance: its device is found by the letter.
        if (int added = AppendRecord(record, MountedDeviceIdentity(letter)); added < 0) {
            return added;
        }
    }
    return 0;
}

}  // namespace zorvex
