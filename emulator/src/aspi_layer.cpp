// The emulated ASPI layer: the module's two entry points over the adapters
// the machine had when the module was loaded, completions on platform
// threads, and the faults. A unit whose device leaves answers as absent
// until the next load, even when the device comes back: its address never
// reaches another device.
#include "emulator/aspi_layer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "platform/machine.h"
#include "platform/modules.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"
#include "win32/wnaspi32.h"
#include "zorvex/wire.h"

namespace emulator {

namespace {

// Answers ASPI requests on units that are platform SCSI targets. SendCommand picks a handler by
// the request's first byte, and the handlers look addresses up in the adapter list taken at load,
// less the units noted as departed. An execute request is refused at once, parked, or given to a
// thread, which runs the command and then writes the status. The state sits in one Layer behind
// one lock that is not recursive, so code holding it must not call the helpers that take it.
constexpr const char* kModule = "WNASPI32.dll";
constexpr BYTE kNoAdapters = 0xE8;  // SS_NO_ADAPTERS
using UnitKey = std::tuple<uint8_t, uint8_t, uint8_t>;

// One execute request on its way: what it runs on, and how it ends.
struct Execution {
    SRB_ExecSCSICmd* srb;
    // A copy, whose shared pointer keeps the target alive even if the device leaves meanwhile.
    AspiUnit unit;
    bool portDriver;
    // Taken when the request is sent, so a later SetAspiFaults or ClearAspiFaults does not change
    // a request under way.
    AspiFaults faults;
};

struct Layer {
    std::mutex lock;
    AspiAdapterSource source;
    std::vector<AspiAdapter> loaded;  // the machine's adapters at the module's load
    // Keyed by index in loaded, target and LUN, so the keys mean something only beside the list
    // they were made from.
    std::set<UnitKey> departed;       // units of `loaded` whose device has left since
    int listener = 0;                 // the machine's device changes
    std::map<uint8_t, AspiFaults> adapterFaults;
    std::map<UnitKey, AspiFaults> unitFaults;
    // An AfterAbort entry leaves through Abort; a Never entry stays until UninstallAspiLayer drops
    // it, its status still pending.
    std::map<SRB_ExecSCSICmd*, Execution> parked;  // waiting for an abort, or forever
    std::vector<HANDLE> threads;
    AspiCounts counts;
};

Layer& TheLayer() {
    // On the heap and not deleted, so no static destructor takes the state from a completion
    // thread still running at process exit.
    static Layer* layer = new Layer;
    return *layer;
}

void NoteReference(Layer& layer) {
    if (platform::ModuleReferences(kModule) == 0) {
        std::lock_guard<std::mutex> hold(layer.lock);
        ++layer.counts.callsWithoutReference;
    }
}

std::vector<AspiAdapter> MachineAdapters(Layer& layer) {
    AspiAdapterSource source;
    {
        // Only the copy is made under the lock. The source takes locks of its own, as
        // Bench::Storage does, and calling it here would nest them.
        std::lock_guard<std::mutex> hold(layer.lock);
        source = layer.source;
    }
    return source ? source() : std::vector<AspiAdapter>{};
}

// At the module's load: the adapters, numbered as they are now, kept
// until the next load.
void TakeAdapters(Layer& layer) {
    std::vector<AspiAdapter> adapters = MachineAdapters(layer);
    std::lock_guard<std::mutex> hold(layer.lock);
    layer.loaded = std::move(adapters);
    // The keys point into the old list. Left over, {0, 0, 0} would make the first unit of the new
    // list absent though its device is there.
    layer.departed.clear();
}

// After a change of the machine: every kept unit whose target is on no
// adapter any more has left, for good while the module stays loaded.
void NoteDepartures(Layer& layer) {
    // Units are compared by target pointer, since adapter numbers shift: with disks on adapters 0
    // and 1, the loss of the first makes the second number 0 in the machine, yet only {0, 0, 0}
    // departs here. The kept list holds its targets alive, so a new device cannot get an old one's
    // pointer.
    std::set<const platform::ScsiTarget*> present;
    for (const AspiAdapter& adapter : MachineAdapters(layer)) {
        for (const AspiUnit& unit : adapter.units) {
            present.insert(unit.scsi.get());
        }
    }
    std::lock_guard<std::mutex> hold(layer.lock);
    for (size_t ha = 0; ha < layer.loaded.size(); ++ha) {
        for (const AspiUnit& unit : layer.loaded[ha].units) {
            if (!present.count(unit.scsi.get())) {
                layer.departed.insert({static_cast<uint8_t>(ha), unit.target, unit.lun});
            }
        }
    }
}

bool Departed(Layer& layer, uint8_t ha, const AspiUnit& unit) {
    std::lock_guard<std::mutex> hold(layer.lock);
    return layer.departed.count({ha, unit.target, unit.lun}) != 0;
}

// Hands out a copy, so a request works on one list to its end though a new load may replace it.
std::vector<AspiAdapter> Adapters(Layer& layer) {
    std::lock_guard<std::mutex> hold(layer.lock);
    return layer.loaded;
}

bool IsPortDriver(const std::string& identifier) {
    return identifier.find("IBUMSPDR") != std::string::npos ||
           identifier.find("PHUMSPDR") != std::string::npos;
}

// A unit's entry replaces the adapter's as a whole and the two are not merged: a default
// AspiFaults set for one unit frees it from the faults of its adapter.
AspiFaults FaultsOf(Layer& layer, uint8_t ha, uint8_t target, uint8_t lun) {
    std::lock_guard<std::mutex> hold(layer.lock);
    auto unit = layer.unitFaults.find({ha, target, lun});
    if (unit != layer.unitFaults.end()) {
        return unit->second;
    }
    auto adapter = layer.adapterFaults.find(ha);
    return adapter != layer.adapterFaults.end() ? adapter->second : AspiFaults{};
}

// The status is the last thing written to the request: the caller may free
// it as soon as it sees the status, so the event is read before.
void Complete(SRB_ExecSCSICmd* srb, BYTE status) {
    HANDLE event = srb->SRB_PostProc;
    bool notify = (srb->SRB_Flags & SRB_EVENT_NOTIFY) != 0;
    // An atomic store, as the caller may poll this byte from another thread: paired with an atomic
    // read, it also makes the data and target status written before it visible.
    std::atomic_ref<BYTE>(srb->SRB_Status).store(status);
    if (notify) {
        SetEvent(event);
    }
}

// Runs the command block on the unit: the port driver's own inquiry, or
// the target's command. A CHECK CONDITION is an error status; a unit
// whose device left while the request waited is absent.
BYTE Run(const Execution& e) {
    SRB_ExecSCSICmd* srb = e.srb;
    if (Departed(TheLayer(), srb->SRB_HaId, e.unit)) {
        return SS_NO_DEVICE;
    }
    if (e.portDriver && srb->CDBByte[0] == zorvex::wire::kPortDriverInquiry) {
        uint32_t size = std::min<uint32_t>(srb->SRB_BufLen, zorvex::wire::kPortDriverInquirySize);
        std::memset(srb->SRB_BufPointer, 0, srb->SRB_BufLen);
        if (e.faults.fullInquiryAnswer) {
            std::memset(srb->SRB_BufPointer, 'X', size);
        } else {
            std::memcpy(srb->SRB_BufPointer, e.unit.parentKey.data(),
                        std::min<size_t>(e.unit.parentKey.size(), size));
        }
        return SS_COMP;
    }
    platform::ScsiCommand command{};
    command.cdb = srb->CDBByte;
    command.cdbLength = srb->SRB_CDBLen;
    command.lun = srb->SRB_Lun;
    // The length decides first: an empty buffer means no transfer whatever the flags say. With
    // data, anything not marked SRB_DIR_IN counts as a write to the target.
    command.direction = srb->SRB_BufLen == 0                 ? platform::DataDirection::None
                        : (srb->SRB_Flags & SRB_DIR_IN) != 0 ? platform::DataDirection::In
                                                             : platform::DataDirection::Out;
    command.data = srb->SRB_BufPointer;
    command.dataLength = srb->SRB_BufLen;
    command.timeoutSeconds = 30;
    platform::ScsiResult result;
    DWORD error = 0;
    if (!e.unit.scsi) {
        return SS_ERR;
    }
    if (!e.unit.scsi->Execute(command, &result, &error)) {
        srb->SRB_HaStat = HASTAT_COMMAND_TIMEOUT;  // the target gave no answer
        return SS_ERR;
    }
    // Stored for good and bad results alike. SS_ERR alone does not tell a bad status from a
    // missing answer; this field and SRB_HaStat do.
    srb->SRB_TargStat = result.status;
    return result.status == platform::kScsiGood ? SS_COMP : SS_ERR;
}

DWORD CompletionThread(LPVOID parameter) {
    std::unique_ptr<Execution> e(static_cast<Execution*>(parameter));
    if (e->faults.completion == AspiFaults::Completion::Late) {
        // Whole milliseconds, rounded down: 2500 microseconds sleep 2 ms, and 999 give Sleep(0).
        Sleep(static_cast<DWORD>(e->faults.lateMicros / 1000));
    }
    Complete(e->srb, Run(*e));
    return 0;
}

void StartCompletion(Layer& layer, const Execution& e) {
    auto* copy = new Execution(e);
    HANDLE thread = CreateThread(nullptr, 0, CompletionThread, copy, 0, nullptr);
    if (!thread) {
        delete copy;
        // The caller is told SS_PENDING all the same, so the request must still end, here on the
        // calling thread.
        Complete(e.srb, SS_ERR);
        return;
    }
    std::lock_guard<std::mutex> hold(layer.lock);
    layer.threads.push_back(thread);
}

// Returns the code it writes to the request, though a pending one may already have ended by then.
// Nothing after StartCompletion touches srb, which the caller may have freed.
DWORD Execute(Layer& layer, SRB_ExecSCSICmd* srb) {
    std::vector<AspiAdapter> adapters = Adapters(layer);
    {
        std::lock_guard<std::mutex> hold(layer.lock);
        ++layer.counts.executes;
    }
    if (srb->SRB_HaId >= adapters.size()) {
        srb->SRB_Status = SS_INVALID_HA;
        return SS_INVALID_HA;
    }
    const AspiAdapter& adapter = adapters[srb->SRB_HaId];
    for (const AspiUnit& unit : adapter.units) {
        if (unit.target != srb->SRB_Target || unit.lun != srb->SRB_Lun) {
            continue;
        }
        if (Departed(layer, srb->SRB_HaId, unit)) {
            break;
        }
        AspiFaults faults = FaultsOf(layer, srb->SRB_HaId, unit.target, unit.lun);
        if (faults.refuseSend) {
            srb->SRB_Status = SS_ERR;
            return SS_ERR;
        }
        // Must come before the thread starts, or it could overwrite the final status and leave the
        // caller waiting.
        std::atomic_ref<BYTE>(srb->SRB_Status).store(SS_PENDING);
        Execution e{srb, unit, IsPortDriver(adapter.identifier), faults};
        using Completion = AspiFaults::Completion;
        if (faults.completion == Completion::Never || faults.completion == Completion::AfterAbort) {
            std::lock_guard<std::mutex> hold(layer.lock);
            layer.parked[srb] = e;
        } else {
            StartCompletion(layer, e);
        }
        return SS_PENDING;
    }
    srb->SRB_Status = SS_NO_DEVICE;
    return SS_NO_DEVICE;
}

// Reports success whether or not it found the request. Only an AfterAbort request is released: it
// then runs its command and ends with that command's status, not an abort status.
DWORD Abort(Layer& layer, SRB_Abort* abort) {
    auto* pending = static_cast<SRB_ExecSCSICmd*>(abort->SRB_ToAbort);
    Execution e{};
    bool complete = false;
    {
        std::lock_guard<std::mutex> hold(layer.lock);
        ++layer.counts.aborts;
        auto it = layer.parked.find(pending);
        if (it != layer.parked.end() &&
            it->second.faults.completion == AspiFaults::Completion::AfterAbort) {
            // Copied out and erased in one hold of the lock, so a second abort cannot complete the
            // request twice.
            e = it->second;
            layer.parked.erase(it);
            complete = true;
        }
    }
    if (complete) {
        StartCompletion(layer, e);
    }
    abort->SRB_Status = SS_COMP;
    return SS_COMP;
}

DWORD HostAdapterInquiry(Layer& layer, SRB_HAInquiry* inquiry) {
    std::vector<AspiAdapter> adapters = Adapters(layer);
    if (inquiry->SRB_HaId >= adapters.size()) {
        inquiry->SRB_Status = SS_INVALID_HA;
        return SS_INVALID_HA;
    }
    const AspiAdapter& adapter = adapters[inquiry->SRB_HaId];
    // 0xFF for target and LUN passes by the unit entries, unless one was set for that very
    // address, so the adapter's faults apply.
    if (FaultsOf(layer, inquiry->SRB_HaId, 0xFF, 0xFF).refuseInquiry) {
        inquiry->SRB_Status = SS_ERR;
        return SS_ERR;
    }
    inquiry->HA_Count = static_cast<BYTE>(adapters.size());
    std::memset(inquiry->HA_Identifier, ' ', sizeof inquiry->HA_Identifier);
    std::memcpy(inquiry->HA_Identifier, adapter.identifier.data(),
                std::min(adapter.identifier.size(), sizeof inquiry->HA_Identifier));
    inquiry->HA_Unique[3] = adapter.targets;
    inquiry->SRB_Status = SS_COMP;
    return SS_COMP;
}

DWORD DiskInfo(Layer& layer, SRB_GetDiskInfo* info) {
    std::vector<AspiAdapter> adapters = Adapters(layer);
    if (info->SRB_HaId >= adapters.size()) {
        info->SRB_Status = SS_INVALID_HA;
        return SS_INVALID_HA;
    }
    for (const AspiUnit& unit : adapters[info->SRB_HaId].units) {
        if (unit.target == info->SRB_Target && unit.lun == info->SRB_Lun &&
            !Departed(layer, info->SRB_HaId, unit)) {
            info->SRB_Int13HDriveInfo = unit.int13Unit;
            info->SRB_Status = SS_COMP;
            return SS_COMP;
        }
    }
    info->SRB_Status = SS_NO_DEVICE;
    return SS_NO_DEVICE;
}

DWORD GetSupportInfo() {
    Layer& layer = TheLayer();
    NoteReference(layer);
    size_t count = Adapters(layer).size();
    BYTE status = count ? SS_COMP : kNoAdapters;
    // Status in the second byte, count in the lowest: two adapters give 0x0102, none 0xE800. The
    // cap at 0xFF keeps a large count out of the status byte.
    return static_cast<DWORD>(status) << 8 | static_cast<DWORD>(std::min<size_t>(count, 0xFF));
}

DWORD SendCommand(void* request) {
    Layer& layer = TheLayer();
    NoteReference(layer);
    // Byte 0 holds the command code and byte 1 the status, which lets the default case fail a
    // request of unknown layout.
    switch (static_cast<BYTE*>(request)[0]) {
        case SC_HA_INQUIRY:
            return HostAdapterInquiry(layer, static_cast<SRB_HAInquiry*>(request));
        case SC_GET_DISK_INFO:
            return DiskInfo(layer, static_cast<SRB_GetDiskInfo*>(request));
        case SC_EXEC_SCSI_CMD:
            return Execute(layer, static_cast<SRB_ExecSCSICmd*>(request));
        case SC_ABORT_SRB:
            return Abort(layer, static_cast<SRB_Abort*>(request));
        default:
            static_cast<BYTE*>(request)[1] = SS_ERR;
            return SS_ERR;
    }
}

}  // namespace

void InstallAspiLayer(AspiAdapterSource source) {
    Layer& layer = TheLayer();
    {
        std::lock_guard<std::mutex> hold(layer.lock);
        layer.source = std::move(source);
        layer.counts = {};
    }
    platform::RegisterModule(kModule, {{"GetASPI32SupportInfo", platform::Entry(&GetSupportInfo)},
                                       {"SendASPI32Command", platform::Entry(&SendCommand)}});
    platform::SetModuleLoadHook(kModule, [] { TakeAdapters(TheLayer()); });
    int listener = platform::machine::AddDeviceChangeListener(
        [](const platform::machine::DeviceChange&) { NoteDepartures(TheLayer()); });
    {
        std::lock_guard<std::mutex> hold(layer.lock);
        layer.listener = listener;
    }
    // Already held (a reference left from before the layer came): loaded now.
    if (platform::ModuleReferences(kModule) > 0) {
        TakeAdapters(layer);
    }
    // Last, once the entry points, hook and listener are in place, so a load that succeeds from
    // here on finds them.
    platform::SetModuleAbsent(kModule, false);
}

void UninstallAspiLayer() {
    Layer& layer = TheLayer();
    platform::SetModuleAbsent(kModule, true);
    platform::SetModuleLoadHook(kModule, nullptr);
    int listener = 0;
    {
        std::lock_guard<std::mutex> hold(layer.lock);
        // Taken out under the lock but removed after it, since a listener call in progress needs
        // the lock in NoteDepartures.
        listener = std::exchange(layer.listener, 0);
    }
    platform::machine::RemoveDeviceChangeListener(listener);
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> hold(layer.lock);
        // The handles are moved out and waited for without the lock: the threads take it in
        // Departed and would otherwise never end.
        threads.swap(layer.threads);
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    std::lock_guard<std::mutex> hold(layer.lock);
    layer.source = nullptr;
    layer.loaded.clear();
    layer.departed.clear();
    layer.parked.clear();
    layer.adapterFaults.clear();
    layer.unitFaults.clear();
}

void SetAspiFaults(uint8_t hostAdapter, AspiFaults faults) {
    std::lock_guard<std::mutex> hold(TheLayer().lock);
    TheLayer().adapterFaults[hostAdapter] = faults;
}

void SetAspiUnitFaults(uint8_t hostAdapter, uint8_t target, uint8_t lun, AspiFaults faults) {
    std::lock_guard<std::mutex> hold(TheLayer().lock);
    TheLayer().unitFaults[{hostAdapter, target, lun}] = faults;
}

void ClearAspiFaults() {
    std::lock_guard<std::mutex> hold(TheLayer().lock);
    TheLayer().adapterFaults.clear();
    TheLayer().unitFaults.clear();
}

AspiCounts AspiLayerCounts() {
    std::lock_guard<std::mutex> hold(TheLayer().lock);
    return TheLayer().counts;
}

}  // namespace emulator
