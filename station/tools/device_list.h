// The device list of an engineering tool: FillDeviceList fills it, one
// entry per device in the device table's order, so an entry's position is
// the device index of the tool's next enumeration. While the tool's
// toolBusy is 1 a device change is kept, and the list is filled again when
// toolBusy returns to 0, so positions never name devices as they were
// before a change the tool held back.
#pragma once

#include <QComboBox>
#include <atomic>
#include <functional>
#include <memory>

namespace station {

class ToolDevices {
public:
    explicit ToolDevices(QComboBox* list) : list_(list) {}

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
    // The selected position, the device index of the next operation.
    int Selection() const { return list_->currentIndex(); }

    ~ToolDevices() { alive_->store(false); }

private:
    friend void FillDeviceList(ToolDevices& tool);
    void Refill();

    QComboBox* list_;
    std::function<void()> onRefill_;
    std::atomic<int> busy_{1};  // 1 until the first fill ends
    std::atomic<bool> changeKept_{false};
    // A refill posted from a worker finds out whether the tool still lives.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// Enumerates, closes the table and fills the tool's list: "No device" for
// none, "Device %02d ( X: )" or "Device %02d ( no partition )" per device,
// the last one selected; a failed enumeration leaves it empty. toolBusy is
// 1 while it works (GUI thread).
void FillDeviceList(ToolDevices& tool);

}  // namespace station
