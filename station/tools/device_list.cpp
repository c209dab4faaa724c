// Filling a tool's device list.
#include "tools/device_list.h"

#include <cstring>

#include "device_library/zorvex.h"
#include "ui/gui_thread.h"

namespace station {

ToolDevices::ToolDevices(QComboBox* list) : list_(list) {
    // The list is the connection's context object and may outlive this object, while the lambda
    // captures this, so the handle is kept for the destructor to disconnect.
    chosenByOperator_ =
        QObject::connect(list_, &QComboBox::currentIndexChanged, list_, [this](int index) {
            // Clearing and refilling the list also changes the index. Without the filling_ test,
            // those signals would overwrite the remembered device with whatever row happened to be
            // current.
            if (!filling_ && index >= 0 && index < static_cast<int>(entries_.size()) &&
                entries_[index].Known()) {
                remembered_ = entries_[index];
            }
        });
}

ToolDevices::~ToolDevices() {
    QObject::disconnect(chosenByOperator_);
    alive_->store(false);
}

std::optional<ChosenDevice> ToolDevices::Chosen() const {
    const int index = list_->currentIndex();
    if (index < 0 || index >= static_cast<int>(entries_.size())) {
        return std::nullopt;
    }
    return ChosenDevice{entries_[index], list_->itemText(index).toStdString()};
}

void ToolDevices::SetBusy(int value) {
    busy_.exchange(value);
    // Taking the flag with exchange folds any number of changes noted while busy into one refill.
    if (value == 0 && changeKept_.exchange(false)) {
        ui::PostToGuiThread([this, alive = alive_] {
            // alive is tested first, through the lambda's own copy, because this may be gone by
            // the time the posted call runs.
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
    // Busy goes up before anything else, so a change arriving during the fill is kept for later
    // instead of starting a second fill.
    tool.busy_.exchange(1);
    tool.changeKept_.store(false);  // this fill sees every change so far
    tool.filling_ = true;
    tool.list_->clear();
    tool.entries_.clear();
    char letters[32];
    std::memset(letters, 0, sizeof letters);
    const int count = ZorvexEnumDevicePhysical(letters, sizeof letters);
    for (int i = 0; i < count; ++i) {
        tool.entries_.push_back(IdentityOf(i, letters, sizeof letters));
    }
    ZorvexCloseDevicePhysical();
    if (count == 0) {
        tool.list_->addItem(QStringLiteral("No device"));
        tool.entries_.emplace_back();  // no identity: nothing acts on it
        tool.list_->setCurrentIndex(0);
    }
    for (int i = 0; i < count; ++i) {
        QString text = QString::asprintf("Device %02d ", i);
        // Rows past the 32-byte buffer, from i = 32 on, get 0 and so read "( no partition )".
        const char letter = i < static_cast<int>(sizeof letters) ? letters[i] : 0;
        text += letter >= 'A' && letter <= 'Z' ? QString::asprintf("( %c: )", letter)
                                               : QStringLiteral("( no partition )");
        tool.list_->addItem(text);
    }
    if (count > 0) {
        // With nothing remembered yet, the last device is taken: with count 3, row 2.
        if (!tool.remembered_) {
            tool.list_->setCurrentIndex(count - 1);
            if (tool.entries_[count - 1].Known()) {
                tool.remembered_ = tool.entries_[count - 1];
            }
        } else {
            // Gone or not to be told apart: nothing is selected, so no
            // press can reach another device.
            const int at = MatchIdentity(*tool.remembered_, tool.entries_);
            // The -1 must be set explicitly, since Qt makes the first item added to an empty combo
            // box current. Chosen() then returns nullopt.
            tool.list_->setCurrentIndex(at >= 0 ? at : -1);
        }
    }
    tool.filling_ = false;
    // Comes last, as it may post another refill for a change kept during this one.
    tool.SetBusy(0);
}

}  // namespace station
