// The secure-partition block: passwords, the lock and the public window.
#include "emulator/bridge/bridge_security.h"

#include <algorithm>

#include "zorvex/wire.h"

namespace emulator {

namespace wire = zorvex::wire;

namespace {

// A length byte and the characters after it, from `at`; false when the
// payload ends first or the password is longer than a slot holds.
bool TakePassword(std::span<const uint8_t> payload, size_t* at, std::string* password) {
    if (*at >= payload.size()) {
        return false;
    }
    // The subtraction below cannot wrap, because *at is already known to be inside the payload.
    // With the payload {3, 'a', 'b', 'c'} and *at 0, n is 3 and exactly 3 bytes remain, which is
    // accepted.
    size_t n = payload[*at];
    if (n > wire::kMaxPasswordLength || payload.size() - *at - 1 < n) {
        return false;
    }
    // The offset then moves past the length byte and the characters, so a second call picks up the
    // next password: {2, 'a', 'b', 1, 'c'} takes it from 0 to 3 and then to 5.
    password->assign(payload.begin() + *at + 1, payload.begin() + *at + 1 + n);
    *at += 1 + n;
    return true;
}

}  // namespace

BridgeSecurity::BridgeSecurity(BridgeMedium& medium, bool present)
    : medium_(medium), present_(present) {
    // Needs medium_ and present_ already set, as the public size is computed from both.
    Erase();
}

// Sectors that the public and secure areas share between them, without what lies before the public
// start and without the log sectors. The test comes before the subtraction because an unsigned
// difference would wrap on a small medium.
uint32_t BridgeSecurity::Combined() const {
    uint64_t reserved = medium_.PublicStart() + wire::kLogSectors;
    if (!present_ || medium_.Sectors() <= reserved) {
        return 0;
    }
    // Capped because sizes travel as 32-bit fields in the commands and the capacity reply.
    return static_cast<uint32_t>(std::min<uint64_t>(medium_.Sectors() - reserved, 0xFFFFFFFF));
}

uint64_t BridgeSecurity::PublicSize() const {
    if (present_) {
        return public_;
    }
    return medium_.Sectors() > wire::kLogSectors ? medium_.Sectors() - wire::kLogSectors : 0;
}

uint8_t BridgeSecurity::Status() const {
    uint8_t slots = 0;
    for (int i = 0; i < wire::kPasswordSlots; ++i) {
        if (!passwords_[i].empty()) {
            // Bit i stands for slot i + 1: passwords in slots 1 and 3 give 101b, which is then
            // shifted to its place in the status byte.
            slots |= static_cast<uint8_t>(1u << i);
        }
    }
    uint8_t status = static_cast<uint8_t>(slots << wire::kStatusSlotsShift);
    if (slots & 1) {
        status |= wire::kStatusStandardSet;
    }
    if (open_) {
        status |= wire::kStatusOpen;
    }
    return status;
}

// Slot 0 names any slot. An unset slot matches only the empty password, so
// the first password goes on with an empty old one.
bool BridgeSecurity::Matches(uint8_t slot, const std::string& password) const {
    // Slots count from 1 and the array from 0. The caller must have checked the upper bound, as
    // Password() does for selector A.
    if (slot != 0) {
        return passwords_[slot - 1] == password;
    }
    bool anySet = false;
    for (const std::string& stored : passwords_) {
        if (!stored.empty()) {
            anySet = true;
            if (stored == password) {
                return true;
            }
        }
    }
    return !anySet && password.empty();
}

// Without any password nothing is locked, even though open_ is false then.
bool BridgeSecurity::Locked() const {
    return !open_ && std::any_of(passwords_.begin(), passwords_.end(),
                                 [](const std::string& p) { return !p.empty(); });
}

// Every password goes and the secure area with them: its sectors read as
// zeros from then on.
void BridgeSecurity::Clear() {
    passwords_ = {};
    open_ = false;
    // The secure area starts where the public one ends. With 1000 combined sectors and 600 public
    // ones, 400 sectors are discarded from public start + 600. The public size itself stays.
    uint64_t first = medium_.PublicStart() + public_;
    medium_.Image().Discard(first, Combined() - public_);
}

BridgeSecurity::Outcome BridgeSecurity::Password(bool set, uint8_t selectorA, uint8_t selectorB,
                                                 std::span<const uint8_t> payload) {
    // Tested before the payload is parsed, so this selector pair needs no password in it.
    if (set && selectorA == wire::kClearSelectorA && selectorB == wire::kClearSelectorB) {
        Clear();
        return Outcome::Done;
    }
    if (selectorA > wire::kPasswordSlots) {
        return Outcome::BadField;
    }
    size_t at = 0;
    std::string old;
    if (!TakePassword(payload, &at, &old)) {
        return Outcome::BadField;
    }
    if (!set) {
        // Bytes left over after the password make the payload malformed.
        if (at != payload.size()) {
            return Outcome::BadField;
        }
        if (!Matches(selectorA, old)) {
            return Outcome::WrongPassword;
        }
        open_ = true;
        return Outcome::Done;
    }
    std::string fresh;
    // The order matters: TakePassword() moves `at` before it is compared with the payload's end.
    // Malformed input is thus reported as a bad field even when the old password is wrong too.
    if (selectorB == 0 || selectorB > wire::kPasswordSlots || !TakePassword(payload, &at, &fresh) ||
        at != payload.size()) {
        return Outcome::BadField;
    }
    if (!Matches(selectorA, old)) {
        return Outcome::WrongPassword;
    }
    // A zero length byte gives an empty string here, which leaves the slot unset.
    passwords_[selectorB - 1] = fresh;
    open_ = true;
    return Outcome::Done;
}

BridgeSecurity::Outcome BridgeSecurity::SetPublicSize(uint32_t sectors) {
    // A size equal to the combined one is allowed and leaves no secure area.
    if (sectors > Combined()) {
        return Outcome::BadField;
    }
    if (Locked()) {
        return Outcome::Locked;
    }
    public_ = sectors;
    return Outcome::Done;
}

uint64_t BridgeSecurity::WindowSectors() const {
    return PublicSize() + wire::kLogSectors;
}

uint64_t BridgeSecurity::MediumSector(uint64_t lba) const {
    uint64_t start = present_ ? medium_.PublicStart() : 0;
    // Without the partition the mapping is one to one and the log needs no special case, since the
    // public size already ends where the last log sectors begin.
    if (lba < PublicSize() || !present_) {
        return start + lba;
    }
    // Sectors past the public area map to the log at the very end of the medium, skipping the
    // secure area: public size + 2 becomes the third log sector.
    return medium_.Sectors() - wire::kLogSectors + (lba - PublicSize());
}

// Unlike Clear(), this gives the whole combined area back to the public side and does not touch
// the image.
void BridgeSecurity::Erase() {
    passwords_ = {};
    open_ = false;
    public_ = Combined();
}

}  // namespace emulator
