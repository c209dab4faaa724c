// The device table, its generations, and the small table routines that
// every layer above shares.
#include "core/device_table.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "win32/file.h"
#include "win32/sync.h"

namespace zorvex {

// Runs when the last shared_ptr to the generation goes, on whichever thread held it, and takes no
// lock, since nobody else can reach the records by then. A generation that never went through
// DeviceTable::Close has a null closeDevice_, so its device handles are left alone and just the
// mutex handles close.
TableGeneration::~TableGeneration() {
    for (DeviceRecord& record : records_) {
        if (closeDevice_) {
            closeDevice_(record);
        }
        if (record.deviceMutex) {
            CloseHandle(record.deviceMutex);
        }
    }
    // RetireMutex nulls the record's field when it moves a handle here, so no handle is closed by
    // both loops.
    for (HANDLE mutex : retiredMutexes_) {
        CloseHandle(mutex);
    }
}

namespace {

// The smallest first reservation: after a table of 3 records the next gets room for 8, after one
// of 12 room for 12.
constexpr size_t kTableReserve = 8;  // a station's ports

}  // namespace

Generation DeviceTable::Current() {
    std::lock_guard<std::mutex> hold(lock_);
    return current_;
}

// Relaxed order is enough because the count publishes no record: whoever wants one still goes
// through lock_ and has its index checked there.
void DeviceTable::Counted() {
    count_.store(current_ ? static_cast<uint32_t>(current_->records_.size()) : 0,
                 std::memory_order_relaxed);
}

uint32_t DeviceTable::Count(const Generation& generation) {
    std::lock_guard<std::mutex> hold(lock_);
    return generation ? static_cast<uint32_t>(generation->records_.size()) : 0;
}

// The lock belongs to the table, not to the generation, so it also guards the records of a
// generation already dropped. A negative index is refused before the cast to size_t, and *record
// is untouched on false.
bool DeviceTable::Copy(const Generation& generation, int index, DeviceRecord* record) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!generation || index < 0 || static_cast<size_t>(index) >= generation->records_.size()) {
        return false;
    }
    *record = generation->records_[index];
    return true;
}

bool DeviceTable::Append(const DeviceRecord& record) {
    std::lock_guard<std::mutex> hold(lock_);
    try {
        if (!current_) {
            current_ = std::make_shared<TableGeneration>();
            // Room for as many records as the last table had: records are
            // large, and growing one by one would copy them over and over.
            current_->records_.reserve(std::max(lastCount_, kTableReserve));
        }
        current_->records_.push_back(record);
    } catch (const std::bad_alloc&) {
        // Records already present survive a failed growth. If reserve was what failed, current_
        // stays as an empty generation, which the next Append fills.
        return false;
    }
    Counted();
    return true;
}

// A table emptied this way stays current with no records; Current() turns null through Close
// alone.
bool DeviceTable::RemoveLast(DeviceRecord* removed) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!current_ || current_->records_.empty()) {
        return false;
    }
    *removed = current_->records_.back();
    current_->records_.pop_back();
    Counted();
    return true;
}

bool DeviceTable::Update(int index, const std::function<void(DeviceRecord&)>& change) {
    // Current() lets go of lock_ before the other overload takes it, as std::mutex cannot be
    // locked twice by one thread. The reference keeps the generation alive if a Close falls
    // between the two; the change then lands in the dropped table.
    return Update(Current(), index, change);
}

bool DeviceTable::Update(const Generation& generation, int index,
                         const std::function<void(DeviceRecord&)>& change) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!generation || index < 0 || static_cast<size_t>(index) >= generation->records_.size()) {
        return false;
    }
    // The callback runs with lock_ held, so it must not call back into a table method that locks;
    // the plain Count() is fine.
    change(generation->records_[index]);
    return true;
}

// The same rule holds for this callback: lock_ stays held for the whole walk.
void DeviceTable::ForEach(const std::function<void(int, DeviceRecord&)>& change) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!current_) {
        return;
    }
    for (size_t i = 0; i < current_->records_.size(); ++i) {
        change(static_cast<int>(i), current_->records_[i]);
    }
}

void DeviceTable::RetireMutex(const Generation& generation, int index) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!generation || index < 0 || static_cast<size_t>(index) >= generation->records_.size()) {
        return;
    }
    HANDLE& mutex = generation->records_[index].deviceMutex;
    if (mutex) {
        // Listed before the field is cleared: if push_back throws, the record still owns the
        // handle. It is not closed here because copies of the record carry the same handle value.
        generation->retiredMutexes_.push_back(mutex);
        mutex = nullptr;
    }
}

void DeviceTable::Close(DeviceCloser closeDevice) {
    Generation dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The swap leaves current_ null, so the next Append starts a new generation while earlier
        // holders go on with the old one.
        dropped.swap(current_);
        Counted();
        if (dropped) {
            dropped->closeDevice_ = closeDevice;
            lastCount_ = dropped->records_.size();
        }
    }
    // Released outside the lock: the last holder closes the handles.
}

namespace {

// One ASPI record is enough to choose the address test, and the routes must then match too. Units
// 1/2/0 and 1/2/1 (adapter/target/LUN) are two devices here, although DeviceIdentity gives them
// one mutex name.
bool SameDevice(const DeviceRecord& a, const DeviceRecord& b) {
    if (a.commandRoute == CommandRoute::Aspi || b.commandRoute == CommandRoute::Aspi) {
        return a.commandRoute == b.commandRoute && a.aspiHostAdapter == b.aspiHostAdapter &&
               a.aspiTarget == b.aspiTarget && a.aspiLun == b.aspiLun;
    }
    return a.deviceHandle == b.deviceHandle;
}

}  // namespace

bool DeviceTable::FindSameDevice(const DeviceRecord& record, DWORD* index) {
    std::lock_guard<std::mutex> hold(lock_);
    *index = 0;
    if (!current_) {
        return false;
    }
    for (size_t i = 0; i < current_->records_.size(); ++i) {
        if (SameDevice(current_->records_[i], record)) {
            *index = static_cast<DWORD>(i);
            return true;
        }
    }
    // *index is 0 here as well as for a match on the first record, so callers must go by the
    // return value.
    return false;
}

namespace {

// Never destroyed, as the library state (the unload hook closes it). Built
// at compile time, so no guard is read on each call, and alone on its cache
// lines, so taking its lock never slows a neighbour down.
union alignas(64) TableStorage {
    constexpr TableStorage() : table() {}
    // A union does not destroy its members by itself, so with this empty body the table's lock and
    // current generation outlast static destruction.
    ~TableStorage() {}
    DeviceTable table;
};
constinit TableStorage storage;

}  // namespace

DeviceTable& Table() {
    return storage.table;
}

uint32_t DeviceCount() {
    return Table().Count();
}

// A null generation is never current, even while the table is closed and Current() is null too.
// Comparing addresses is enough: the caller's reference keeps its generation's address from being
// reused.
bool StillCurrent(const Generation& generation) {
    return generation && Table().Current() == generation;
}

int FindDeviceByLetter(char letter) {
    if (letter == 0) {
        return kZorvexNoSuchLetter;  // "no letter" names no device
    }
    int found = kZorvexNoSuchLetter;
    Table().ForEach([&](int index, DeviceRecord& record) {
        // ForEach cannot stop early, so found < 0 keeps the first match; it works because the "not
        // found" value is negative.
        if (found < 0 && record.firstLetter == letter) {
            found = index;
        }
    });
    return found;
}

// Works on a copy, so the table's lock is not held during the release; the caller's reference to
// the generation keeps the handle open. The platform lets only the owning thread release a mutex,
// and the result is 0 otherwise.
int ReleaseDeviceMutex(const Generation& generation, int index) {
    DeviceRecord record;
    if (!Table().Copy(generation, index, &record) || !record.deviceMutex) {
        return 0;
    }
    return ReleaseMutex(record.deviceMutex);
}

int OpenDeviceMutex(DeviceRecord* element, const DeviceRecord* found) {
    if (!element->deviceMutex) {
        // This calls the overload that takes a record by reference and returns a handle the caller
        // owns. Stored in a table element, it is closed with the generation.
        element->deviceMutex = OpenDeviceMutex(found ? *found : *element);
    }
    return element->deviceMutex ? 1 : 0;
}

// On an empty table the index is 0 - 1 = -1, which Update refuses, so opened stays 0. The mutex is
// opened under the table's lock, and the kept mutexes' lock is taken inside it; code holding the
// latter must not call into the table.
int OpenLastDeviceMutex(const DeviceRecord* found) {
    int index = static_cast<int>(DeviceCount()) - 1;
    int opened = 0;
    Table().Update(index,
                   [&](DeviceRecord& element) { opened = OpenDeviceMutex(&element, found); });
    return opened;
}

// Zero-filled means null handles and the NtDirect route, so a later OpenDeviceMutex sees no mutex
// and opens one.
int GrowDeviceTable() {
    return Table().Append(DeviceRecord{}) ? 1 : 0;
}

// The device handle is copied by value, so record and element then name the same open handle and
// just one of them may close it; for an element in the table, that is its generation.
void UpdateRecord(DeviceRecord* element, const DeviceRecord& record) {
    element->firstLetter = record.firstLetter;
    CopyField(element->driveLetters, record.driveLetters);
    element->deviceHandle = record.deviceHandle;
    // The route goes with the handle: it says how the handle was opened.
    element->commandRoute = record.commandRoute;
    element->busType = record.busType;
    element->deviceClass = record.deviceClass;
    element->duplicateCount = record.duplicateCount;
    element->bridgeVendor = record.bridgeVendor;
    element->bridgeModel = record.bridgeModel;
    element->usbVendorId = record.usbVendorId;
    element->usbProductId = record.usbProductId;
    element->firmwareVersion = record.firmwareVersion;
    element->hasFlashPart = record.hasFlashPart;
    element->memorySize = record.memorySize;
    element->firmwareAreaSize = record.firmwareAreaSize;
    element->hasConfigMemory = record.hasConfigMemory;
    element->devNode = record.devNode;
    element->parentDevNode = record.parentDevNode;
    element->grandparentDevNode = record.grandparentDevNode;
    element->greatGrandparentDevNode = record.greatGrandparentDevNode;
    element->childDevNode = record.childDevNode;
    CopyField(element->interfacePath, record.interfacePath);
    CopyField(element->instanceId, record.instanceId);
    CopyField(element->pathId, record.pathId);
}

}  // namespace zorvex
