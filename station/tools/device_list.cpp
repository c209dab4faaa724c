// Filling a tool's device list.
#include "tools/device_list.h"

#include <cstring>

#include "device_library/zorvex.h"
#include "ui/gui_thread.h"

namespace station {

void ToolDevices::SetBusy(int value) {
    busy_.exchange(value);
    if (value == 0 && changeKept_.exchange(false)) {
        ui::PostToGuiThread([this, alive = alive_] {
            if (alive->load() && busy_.load() == 0) {
                Refill();
            }
        });
    }
}

void ToolDevices::NoteDeviceChange() {
    if (busy_.load() == 0) {
        Refill();
    } else {
        changeKept_.store(true);
    }
}

void ToolDevices::Refill() {
    if (onRefill_) {
        onRefill_();
    } else {
        FillDeviceList(*this);
    }
}

void FillDeviceList(ToolDevices& tool) {
    tool.busy_.exchange(1);
    tool.changeKept_.store(false);  // this fill sees every change so far
    tool.list_->clear();
    char letters[32];
    std::memset(letters, 0, sizeof letters);
    const int count = ZorvexEnumDevicePhysical(letters, sizeof letters);
    ZorvexCloseDevicePhysical();
    if (count == 0) {
        tool.list_->addItem(QStringLiteral("No device"));
        tool.list_->setCurrentIndex(0);
    }
    for (int i = 0; i < count; ++i) {
        QString text = QString::asprintf("Device %02d ", i);
        const char letter = i < static_cast<int>(sizeof letters) ? letters[i] : 0;
        text += letter >= 'A' && letter <= 'Z' ? QString::asprintf("( %c: )", letter)
                                               : QStringLiteral("( no partition )");
        tool.list_->addItem(text);
    }
    if (count > 0) {
        tool.list_->setCurrentIndex(count - 1);
    }
    tool.SetBusy(0);
}

}  // namespace station
