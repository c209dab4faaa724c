// The device list of an engineering tool: FillDeviceList fills it, one
// entry per device in the device table's order, and keeps each entry's
// identity. The operator's choice is a device, not a position: a refill
// selects the remembered device wherever it now is, and none when it is
// gone, and every device step finds the chosen identity again in the
// table it enumerates (run/chosen_device.h). While the tool's toolBusy is
// 1 a device change is kept, and the list is filled again when toolBusy
// returns to 0.
#pragma once

#include <QComboBox>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "run/chosen_device.h"

namespace station {

class ToolDevices {
public:
    explicit ToolDevices(QComboBox* list);
    ~ToolDevices();

    QComboBox* List() const { return list_; }
    int Busy() const { return busy_.load(); }
    // Any thread. Back to 0 with a change kept: the list is filled again
    // on the GUI thread.
    void SetBusy(int value);
    // A WM_DEVICECHANGE of the tool (GUI thread): fills the list now when
    // idle, else keeps the change for SetBusy(0).
    void NoteDeviceChange();
    // Runs in place of the plain refill a device change brings (GUI
    // thread), for a tool that refreshes more than the list.
    void SetOnRefill(std::function<void()> job) { onRefill_ = std::move(job); }
    // The selected entry as the operator sees it, none when nothing is
    // selected; the device every operation acts on, found again by
    // FindChosenDevice.
    std::optional<ChosenDevice> Chosen() const;
    // A device the tool itself moved (written under a new serial and found
    // again): the list selects it from the next fill on.
    void Remember(const DeviceIdentity& identity) { remembered_ = identity; }

private:
    friend void FillDeviceList(ToolDevices& tool);
    void Refill();

    QComboBox* list_;
    QMetaObject::Connection chosenByOperator_;
    std::vector<DeviceIdentity> entries_;  // one per list entry
    std::optional<DeviceIdentity> remembered_;
    bool filling_ = false;
    std::function<void()> onRefill_;
    std::atomic<int> busy_{1};  // 1 until the first fill ends
    std::atomic<bool> changeKept_{false};
    // A refill posted from a worker finds out whether the tool still lives.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// Enumerates, reads each device's identity, closes the table and fills the
// tool's list: "No device" for none, "Device %02d ( X: )" or "Device %02d
// ( no partition )" per device. The remembered device is selected wherever
// it is, none when it is not there; with nothing remembered yet, the last
// entry, which is then remembered. A failed enumeration leaves it empty.
// toolBusy is 1 while it works (GUI thread).
void FillDeviceList(ToolDevices& tool);

}  // namespace station
