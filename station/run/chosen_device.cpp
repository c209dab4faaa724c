// Finding the chosen device again.
#include "run/chosen_device.h"

#include "device_library/zorvex.h"
#include "platform/text.h"

namespace station {

namespace {

// Builds an identity for each device of a table and looks for the chosen one among them.
// EnumerateChosenDevice opens the table, FindChosenDevice collects the identities through
// IdentityOf, and MatchIdentity picks the index. That index holds for this enumeration alone, so
// the caller must act before the table is enumerated again.
constexpr DWORD kNodeRoom = 260;
constexpr int kSerialRoom = 64;

bool SameDevice(const DeviceIdentity& chosen, const DeviceIdentity& entry) {
    if (!chosen.node.empty()) {
        return entry.node == chosen.node;
    }
    // An entry that has a node is rejected here even when its serial is equal. A chosen letter of
    // 0 accepts whatever letter the entry has.
    return entry.node.empty() && entry.serial == chosen.serial &&
           (chosen.letter == 0 || entry.letter == chosen.letter);
}

}  // namespace

int MatchIdentity(const DeviceIdentity& chosen, const std::vector<DeviceIdentity>& table) {
    // An identity with neither node nor serial would otherwise equal an entry that could not be
    // read.
    if (!chosen.Known()) {
        return kChosenGone;
    }
    int found = kChosenGone;
    for (size_t i = 0; i < table.size(); ++i) {
        if (SameDevice(chosen, table[i])) {
            // With nodes A, B, A in the table, choosing B gives 1, while choosing A stops at index
            // 2 with kChosenTwice instead of settling for the first.
            if (found != kChosenGone) {
                return kChosenTwice;
            }
            found = static_cast<int>(i);
        }
    }
    return found;
}

DeviceIdentity IdentityOf(int index, const char* letters, int letterCount) {
    DeviceIdentity identity;
    const char letter = letters && index < letterCount ? letters[index] : 0;
    identity.letter = letter >= 'A' && letter <= 'Z' ? letter : 0;
    // One byte more than the library is told of, so the text stays terminated even when all 260
    // are filled.
    char node[kNodeRoom + 1] = {};
    if (ZorvexGetInstanceIDPhysical(index, node, kNodeRoom, nullptr, 0) == 0) {
        identity.node = node;
    }
    if (identity.node.empty()) {
        WCHAR serial[kSerialRoom] = {};
        if (ZorvexReadEepSnWcharPhysical(index, serial, kSerialRoom) == 0) {
            identity.serial = platform::NarrowBytes(serial);
        }
    }
    return identity;
}

FoundDevice FindChosenDevice(const std::optional<ChosenDevice>& chosen, int count,
                             const char* letters, int letterCount) {
    FoundDevice found;
    if (!chosen || !chosen->identity.Known()) {
        found.refusal = "No device is chosen: nothing was done.\nChoose a device in the list.";
        return found;
    }
    std::vector<DeviceIdentity> table;
    // A device that answers nothing still gets its entry, which keeps table positions equal to
    // device indexes.
    for (int i = 0; i < count; ++i) {
        table.push_back(IdentityOf(i, letters, letterCount));
    }
    const int match = MatchIdentity(chosen->identity, table);
    if (match == kChosenGone) {
        found.refusal = chosen->name + " is no longer there: nothing was done.";
    } else if (match == kChosenTwice) {
        found.refusal =
            chosen->name + " cannot be told apart from another device: nothing was done.";
    } else {
        found.index = match;
        found.letter = table[match].letter;
    }
    return found;
}

FoundDevice EnumerateChosenDevice(const std::optional<ChosenDevice>& chosen) {
    char letters[32] = {};
    const int count = ZorvexEnumDevicePhysical(letters, sizeof letters);
    if (count <= 0) {
        return {};
    }
    return FindChosenDevice(chosen, count, letters, sizeof letters);
}

}  // namespace station
