// The device an engineer chose in a tool's list, found again in the table
// an action enumerates. A list position names a device only until the next
// enumeration: an unplug, a plug or a device that answers late shifts
// every position behind it. So the list keeps each entry's identity and
// every device step of the tools finds that identity again, in the table
// it acts on, and acts by the index it has there, or on no device at all.
//
// The identity is the device's node (its instance id, which the library
// answers from its record without a device command; Windows names it after
// the USB serial number, or after the hub port when another device already
// carries that serial). A record without a node (Windows 9x) is known by
// the serial number in its memory (one believed read) and its drive letter.
// With a node the letter is not compared: a new partition gives the same
// device another letter.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace station {

struct DeviceIdentity {
    std::string node;    // empty: the record has none
    std::string serial;  // read only for a record without a node; empty for a blank chip
    char letter = 0;     // the first drive letter, 0 for none

    // Something to find the device by: a node, or a serial number.
    bool Known() const { return !node.empty() || !serial.empty(); }
};

// A list entry as the operator saw it: its identity and its text, which
// every refusal names.
struct ChosenDevice {
    DeviceIdentity identity;
    std::string name;  // "Device 01 ( F: )"
};

// Where the chosen identity stands among a table's identities: its index,
// or one of the two refusals.
inline constexpr int kChosenGone = -1;
inline constexpr int kChosenTwice = -2;
int MatchIdentity(const DeviceIdentity& chosen, const std::vector<DeviceIdentity>& table);

// The identity of device `index` of the current table; letters as the
// enumeration gave them (one per device, may be null).
DeviceIdentity IdentityOf(int index, const char* letters, int letterCount);

// The chosen device in the table just enumerated (count devices): its
// index there, or -1 with the refusal naming the device ("No device is
// chosen" for an entry without identity, such as "No device").
struct FoundDevice {
    int index = -1;
    char letter = 0;  // the found device's first drive letter as enumerated now, 0 for none
    std::string refusal;
};
FoundDevice FindChosenDevice(const std::optional<ChosenDevice>& chosen, int count,
                             const char* letters, int letterCount);

// Enumerates (ZorvexEnumDevicePhysical, letters kept) and finds the chosen
// device; with no device at all, index -1 and an empty refusal, so the
// caller says "not found" in its own words. The table stays open.
FoundDevice EnumerateChosenDevice(const std::optional<ChosenDevice>& chosen);

}  // namespace station
