// The process's device table. Enumerations build it under the library
// mutex; per-device calls copy their record under the device mutex. Each
// built table is a generation held by reference count: a call that took
// a generation keeps its records, device handles and mutex handles alive
// until it lets go, even when a close or a re-enumeration replaces the
// table meanwhile. The last holder closes the handles of the records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/device_mutexes.h"
#include "core/device_record.h"

namespace zorvex {

// Closes a record's device handle the way it was opened. The table lies
// below the transport that knows how, so whoever drops a table names it.
using DeviceCloser = bool (*)(const DeviceRecord& record);

class TableGeneration {
public:
    TableGeneration() = default;
    ~TableGeneration();
    TableGeneration(const TableGeneration&) = delete;
    TableGeneration& operator=(const TableGeneration&) = delete;

private:
    friend class DeviceTable;
    std::vector<DeviceRecord> records_;
    std::vector<HANDLE> retiredMutexes_;  // closed by a close export, freed here
    DeviceCloser closeDevice_ = nullptr;  // null: no device handle to close
};

using Generation = std::shared_ptr<TableGeneration>;

class DeviceTable {
public:
    constexpr DeviceTable() = default;
    // The table as it stands (null when closed).
    Generation Current();
    // Records in the table as it stands; read without the lock, as every
    // command's time-out asks for it.
    uint32_t Count() const { return count_.load(std::memory_order_relaxed); }
    uint32_t Count(const Generation& generation);
    // A copy of record index of that generation; false when out of range.
    bool Copy(const Generation& generation, int index, DeviceRecord* record);
    // Appends a record; false when the table cannot grow.
    bool Append(const DeviceRecord& record);
    // Takes the last record out of the current table into *removed; false
    // when the table is empty. Its handles are the caller's to close.
    bool RemoveLast(DeviceRecord* removed);
    // Changes one record of the current table, or of a generation a call
    // holds, in place.
    bool Update(int index, const std::function<void(DeviceRecord&)>& change);
    bool Update(const Generation& generation, int index,
                const std::function<void(DeviceRecord&)>& change);
    // Runs change on every record of the current table.
    void ForEach(const std::function<void(int, DeviceRecord&)>& change);
    // Takes a record's device mutex out of it; the handle is closed when the
    // last holder of the generation lets go.
    void RetireMutex(const Generation& generation, int index);
    // Detaches the table; its handles close when no call holds it any more,
    // the device handles by closeDevice (none when it is null).
    void Close(DeviceCloser closeDevice);
    // The first record of the current table that is the same device as
    // `record`: by device handle, or by ASPI address for an ASPI record,
    // which has no handle.
    bool FindSameDevice(const DeviceRecord& record, DWORD* index);

private:
    void Counted();  // with the lock held, after current_ changed size

    std::mutex lock_;
    Generation current_;
    std::atomic<uint32_t> count_{0};
    size_t lastCount_ = 0;  // records of the last table dropped, room for the next
};

DeviceTable& Table();

uint32_t DeviceCount();
// True while generation is the table as it stands. A call that got its
// device's mutex only after an enumeration replaced its table must not run
// on the dropped record: the device may hold another index, and another
// mutex, in the new table.
bool StillCurrent(const Generation& generation);
// Index of the first record whose first drive letter is the letter (exact
// byte); -10 when none is, and for the letter 0.
int FindDeviceByLetter(char letter);
int ReleaseDeviceMutex(const Generation& generation, int index);
// The table element's form: gives the element its device's mutex unless it
// has one; the device is the one `found` names (the element itself when
// null). 1 when it has a mutex afterwards, 0 when both ways failed.
int OpenDeviceMutex(DeviceRecord* element, const DeviceRecord* found = nullptr);
// OpenDeviceMutex for the last record of the current table.
int OpenLastDeviceMutex(const DeviceRecord* found = nullptr);
// Adds one zero-filled record at the end of the table; 1, or 0 when the
// table cannot grow.
int GrowDeviceTable();
// Copies the fields discovery found into a table element; the mutex, the
// relatives, the second unit, the ASPI address and the port data stay as
// they are.
void UpdateRecord(DeviceRecord* element, const DeviceRecord& record);

}  // namespace zorvex
