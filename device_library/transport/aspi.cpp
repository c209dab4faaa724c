// The ASPI route: the guarded hold on "WNASPI32.dll" and the execute and
// abort requests.
#include "transport/aspi.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "win32/file.h"
#include "win32/library.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace zorvex {

namespace {

constexpr const char* kLayer = "WNASPI32.dll";
constexpr DWORD kTimedWait = 1000;
// After an abort the layer still owns the request until it leaves
// SS_PENDING; how long we wait for that before leaving it to the layer.
constexpr DWORD kAbortGrace = 1000;

struct LayerHold {
    std::mutex lock;
    HMODULE library = nullptr;  // the library's own hold, let go before each enumeration
};

LayerHold& Hold() {
    // In the library's own storage and never destroyed, as the library
    // state: the exit hook still lets go of the layer.
    alignas(LayerHold) static unsigned char storage[sizeof(LayerHold)];
    static auto* hold = new (storage) LayerHold;
    return *hold;
}

// One execute request with what the layer may still touch after an
// abort: the request, its own data buffer and the completion event.
struct PendingRequest {
    SRB_ExecSCSICmd srb{};
    std::vector<BYTE> data;
    HANDLE event = nullptr;
    ~PendingRequest() {
        if (event) {
            CloseHandle(event);
        }
    }
    BYTE Status() { return std::atomic_ref<BYTE>(srb.SRB_Status).load(); }
};

// A request the layer kept: never freed, and known to the leak checker
// as left on purpose.
void LeaveToLayer(PendingRequest* request) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(request);
    __lsan_ignore_object(request->data.data());
#else
    (void)request;
#endif
}

// Waits while the request is pending, at most `milliseconds` in all.
// True when it left SS_PENDING in time.
bool WaitWhilePending(PendingRequest& request, DWORD milliseconds) {
    DWORD start = GetTickCount();
    while (request.Status() == SS_PENDING) {
        DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds) {
            return false;
        }
        WaitForSingleObject(request.event, milliseconds - spent);
        ResetEvent(request.event);
    }
    return true;
}

int Execute(BYTE hostAdapter, BYTE target, BYTE lun, PassThroughRequest* request, DWORD wait) {
    AspiLayerCall layer;
    if (!layer.Ready()) {
        return 0;
    }
    auto pending = std::make_unique<PendingRequest>();
    pending->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!pending->event) {
        return 0;
    }
    const SCSI_PASS_THROUGH& header = request->header;
    bool dataIn = header.DataIn == SCSI_IOCTL_DATA_IN;
    pending->data.assign(request->data, request->data + header.DataTransferLength);
    SRB_ExecSCSICmd& srb = pending->srb;
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = hostAdapter;
    srb.SRB_Flags = (dataIn ? SRB_DIR_IN : SRB_DIR_OUT) | SRB_EVENT_NOTIFY;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    srb.SRB_BufLen = header.DataTransferLength;
    srb.SRB_BufPointer = pending->data.data();
    srb.SRB_SenseLen = std::min<BYTE>(header.SenseInfoLength, 16);
    srb.SRB_CDBLen = std::min<BYTE>(header.CdbLength, 16);
    std::memcpy(srb.CDBByte, header.Cdb, srb.SRB_CDBLen);
    srb.SRB_PostProc = pending->event;

    DWORD sent = layer.Send(&srb);
    if (sent != SS_PENDING && pending->Status() == SS_PENDING) {
        // Refused at once: the layer never took the request.
        std::atomic_ref<BYTE>(srb.SRB_Status).store(static_cast<BYTE>(sent));
    }
    if (!WaitWhilePending(*pending, wait)) {
        AspiAbortRequest(layer.SendEntry(), hostAdapter, &srb);
        if (!WaitWhilePending(*pending, kAbortGrace)) {
            // The layer never let go: it may still write the request, its
            // buffer or its event, so they stay allocated for good.
            LeaveToLayer(pending.release());
        }
        return 0;
    }
    if (pending->Status() != SS_COMP) {
        return 0;
    }
    // A command that moves no data (the application start/stop) has no
    // buffer on either side: there is nothing to copy back.
    if (dataIn && !pending->data.empty()) {
        std::memcpy(request->data, pending->data.data(), pending->data.size());
    }
    return 1;
}

}  // namespace

AspiLayerCall::AspiLayerCall() {
    LayerHold& hold = Hold();
    std::lock_guard<std::mutex> guard(hold.lock);
    if (!hold.library) {
        hold.library = LoadLibraryA(kLayer);
    }
    if (!hold.library) {
        return;
    }
    module_ = LoadLibraryA(kLayer);  // this call's own reference
    if (!module_) {
        return;
    }
    support_ = reinterpret_cast<GetASPI32SupportInfoProc>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetASPI32SupportInfo")));
    send_ = reinterpret_cast<SendASPI32CommandProc>(
        reinterpret_cast<void*>(GetProcAddress(module_, "SendASPI32Command")));
}

AspiLayerCall::~AspiLayerCall() {
    if (module_) {
        FreeLibrary(module_);
    }
}

void UnloadAspiLayer() {
    LayerHold& hold = Hold();
    std::lock_guard<std::mutex> guard(hold.lock);
    if (hold.library) {
        FreeLibrary(hold.library);
        hold.library = nullptr;
    }
}

HMODULE HoldAspiLayer() {
    return LoadLibraryA(kLayer);
}

void LetGoOfAspiLayer(HMODULE layer) {
    FreeLibrary(layer);
}

int AspiExecute(BYTE hostAdapter, BYTE target, BYTE lun, PassThroughRequest* request) {
    DWORD seconds = request->header.TimeOutValue;
    return Execute(hostAdapter, target, lun, request, seconds * 1000);
}

int AspiExecuteTimed(BYTE hostAdapter, BYTE target, BYTE lun, PassThroughRequest* request) {
    return Execute(hostAdapter, target, lun, request, kTimedWait);
}

void AspiAbortRequest(SendASPI32CommandProc send, BYTE hostAdapter, SRB_ExecSCSICmd* pending) {
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = hostAdapter;
    abort.SRB_ToAbort = pending;
    send(&abort);
}

}  // namespace zorvex
