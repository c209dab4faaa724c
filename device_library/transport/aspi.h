// The Windows 9x route: requests to the ASPI layer "WNASPI32.dll".
//
// The layer is loaded once for the library and let go after each table
// drop that precedes an enumeration and at the library's exit; every call
// into it holds a reference of its own for as long as it runs, and every
// device operation one for its whole length (transport/device_turn.h), so
// letting go never pulls the layer, or its numbering of the adapters, from
// under another device's operation: the layer numbers its adapters afresh
// only at a load that follows a moment when nothing held it.
#pragma once

#include "win32/ioctl.h"
#include "win32/types.h"
#include "win32/wnaspi32.h"

namespace zorvex {

// One call's hold on the layer: both entry points, or none when the layer
// or one of them is missing.
class AspiLayerCall {
public:
    AspiLayerCall();
    ~AspiLayerCall();
    AspiLayerCall(const AspiLayerCall&) = delete;
    AspiLayerCall& operator=(const AspiLayerCall&) = delete;

    bool Ready() const { return send_ != nullptr && support_ != nullptr; }
    DWORD SupportInfo() const { return support_(); }
    DWORD Send(void* request) const { return send_(request); }
    SendASPI32CommandProc SendEntry() const { return send_; }

private:
    HMODULE module_ = nullptr;
    GetASPI32SupportInfoProc support_ = nullptr;
    SendASPI32CommandProc send_ = nullptr;
};

// Lets go of the library's own hold on the layer (calls and operations in
// progress keep theirs). After the table's drop, before each enumeration
// and at exit.
void UnloadAspiLayer();
// An operation's reference on the layer (null when it cannot be had), and
// its release.
HMODULE HoldAspiLayer();
void LetGoOfAspiLayer(HMODULE layer);

// Runs the request's command on the ASPI unit; the data move through the
// request's data area. Waits while the command is pending, at most the
// request's TimeOutValue seconds, then aborts it. 1 when it completed with
// SS_COMP, else 0 (no layer, no entry point, no event, an error status or
// a time-out).
int AspiExecute(BYTE hostAdapter, BYTE target, BYTE lun, PassThroughRequest* request);
// The same with a wait of at most 1000 ms, for the scans of the bus.
int AspiExecuteTimed(BYTE hostAdapter, BYTE target, BYTE lun, PassThroughRequest* request);
// Asks the layer to abort a pending execute request; does not wait.
void AspiAbortRequest(SendASPI32CommandProc send, BYTE hostAdapter, SRB_ExecSCSICmd* pending);

}  // namespace zorvex
