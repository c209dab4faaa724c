// The generator's initialisations, saves, slot scan and slot lookup over
// the registry.
#include <cstring>
#include <string>

#include "date_dlg.h"
#include "generator_key.h"
#include "platform/registry_control.h"
#include "platform/text.h"
#include "station_dlg.h"
#include "tallo/talloerator.h"
#include "ui/gui_thread.h"
#include "ui/strings.h"
#include "win32/error.h"

namespace {

// The station-id dialog: IDCANCEL, or the id chosen or stored.
int AskStationId(int* stationId) {
    // The capture by reference holds because the call hands back the dialog's result, so the
    // lambda has finished before this function returns.
    return ui::CallOnGuiThread([&] {
        tallo::CStationDlg dialog;
        int result = dialog.DoModal();
        *stationId = dialog.stationId;
        // The id has been copied out whatever the answer, so a cancelled dialog also overwrites
        // the caller's station id.
        return result;
    });
}

// The date dialog: false when cancelled or refused.
bool ConfirmDate(LONGLONG lastDate) {
    int result = ui::CallOnGuiThread([&] {
        tallo::CDateDlg dialog;
        // Must be set before DoModal: a stored date later than today is refused with a message
        // box, and the dialog never waits for a button.
        dialog.lastDate = lastDate;
        return dialog.DoModal();
    });
    return result != IDCANCEL;
}

// Gives null on failure and drops the error code; SaveValues needs that code and so opens the key
// itself. The caller closes the key.
HKEY OpenKey(const char16_t* path, REGSAM access) {
    HKEY key = nullptr;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key) == ERROR_SUCCESS ? key
                                                                                     : nullptr;
}

}  // namespace

int CTalloerator::QNInitialize(const WCHAR* headerText) {
    // Stays in scope until the return, so it covers both dialogs that the call below opens.
    ui::ResourceSwitch resources("Tallo.dll");
    return QNRealInitialize(headerText);
}

int CTalloerator::Initialize() {
    ui::ResourceSwitch resources("Tallo.dll");
    return RealInitialize();
}

// Asks for the station id, loads or creates a slot, then has the date confirmed. Cancelling the
// date returns 0, but a slot created on the way stays stored.
int CTalloerator::QNRealInitialize(const WCHAR* headerText) {
    if (AskStationId(&stationId) == IDCANCEL) {
        return 0;
    }
    const std::u16string& path = tallo::KeyPath();
    HKEY key = OpenKey(path.c_str(), KEY_ALL_ACCESS);
    if (key == nullptr) {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
    }
    // Has to come before CreateQNSN, which takes the next number: with headers in slots 1 and 2, a
    // new header gets slot 3.
    slotCount = static_cast<int>(GetMAXSupportedSN(path.c_str()));
    bool found = key != nullptr && tallo::ReadBytes(key, u"LastDate", &lastDate, 8);
    if (found) {
        // A match also copies the stored header into the header member, which the AcquireQNSN
        // below uses as prefix. Given XYZ with XY stored, the texts start with XY.
        slotIndex = IsSupportedSNHeader(path.c_str(), headerText);
        found = slotIndex != 0 &&
                tallo::ReadBytes(key, tallo::SlotName("LastSN%d", slotIndex).c_str(), &counter, 8);
    }
    if (!found) {
        // A partial read may have filled some of these. With lastDate at 0, the Acquire inside
        // CreateQNSN sees a new day and takes today's date.
        slotIndex = 0;
        counter = 0;
        lastDate = 0;
        CreateQNSN(headerText);  // its save's result is not used
    }
    if (key != nullptr) {
        RegCloseKey(key);
    }
    // Rebuilds the text from what was loaded. If the stored date is before today, this also resets
    // the counter and moves lastDate to today, in memory only, so ConfirmDate gets either today or
    // a date in the future.
    AcquireQNSN(0, header);
    return ConfirmDate(lastDate) ? 1 : 0;
}

int CTalloerator::RealInitialize() {
    if (AskStationId(&stationId) == IDCANCEL) {
        return 0;
    }
    HKEY key = OpenKey(tallo::KeyPath().c_str(), KEY_ALL_ACCESS);
    if (key == nullptr) {
        return 0;
    }
    std::u16string stored;
    // All three values must be readable; if one is missing, the count starts over.
    bool found = tallo::ReadBytes(key, u"LastDate", &lastDate, 8) &&
                 tallo::ReadBytes(key, u"LastSN", &counter, 8) &&
                 tallo::ReadText(key, u"LastSN-USB", &stored);
    if (found) {
        SetSerialText(stored.data(), stored.size());  // replaced below all the same
    } else {
        counter = 0;
        lastDate = 0;
        // Counts from 0 to 1, so a first start here shows 000000001, where a new slot of the other
        // family starts at 000000000. Nothing is stored until Save.
        IncreaseSN();
    }
    RegCloseKey(key);
    AcquireSN(0);
    return ConfirmDate(lastDate) ? 1 : 0;
}

int CTalloerator::SaveValues(const WCHAR* counterName, const WCHAR* headerName,
                             const WCHAR* textName) {
    HKEY key = nullptr;
    LONG error =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, tallo::KeyPath().c_str(), 0, KEY_ALL_ACCESS, &key);
    if (error != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(error));
        return 0;
    }
    // Every write joins the handle's group, which the flush commits in one
    // transaction. After any failure the group is dropped before the close,
    // which would otherwise commit what it holds: the stored values stay
    // those of the previous save.
    auto step = [&error](LONG result) {
        error = result;
        return result == ERROR_SUCCESS;
    };
    // The chain stops at the first failure, so error keeps that step's code. A null headerName, as
    // Save passes, skips the header write.
    bool saved = step(tallo::WriteQword(key, u"LastDate", static_cast<uint64_t>(lastDate))) &&
                 step(tallo::WriteQword(key, counterName, counter)) &&
                 (headerName == nullptr || step(tallo::WriteText(key, headerName, header))) &&
                 step(tallo::WriteText(key, textName, serialText)) && step(RegFlushKey(key));
    if (!saved) {
        platform::DiscardRegistryWrites(key);
    }
    RegCloseKey(key);
    if (!saved) {
        // Set after the discard and the close, so that neither can replace the code the caller
        // reads.
        SetLastError(static_cast<DWORD>(error));  // for a caller that tells the operator why
    }
    return saved ? 1 : 0;
}

// The counter, header and text belong to the slot, but LastDate is one value shared by the slots
// and by Save.
int CTalloerator::QNSave(int slot) {
    return SaveValues(tallo::SlotName("LastSN%d", slot).c_str(),
                      tallo::SlotName("LastSN%d-Header", slot).c_str(),
                      tallo::SlotName("LastSN%d-USB", slot).c_str());
}

int CTalloerator::Save() {
    return SaveValues(u"LastSN", nullptr, u"LastSN-USB");
}

// Counts headers from slot 1 up to the first gap: with slots 1, 2 and 4 stored the result is 2. An
// empty header still counts.
ULONG CTalloerator::GetMAXSupportedSN(const WCHAR* keyPath) {
    HKEY key = OpenKey(keyPath, KEY_READ);
    if (key == nullptr) {
        return 0;
    }
    ULONG count = 0;
    std::u16string stored;
    while (tallo::ReadText(
        key, tallo::SlotName("LastSN%d-Header", static_cast<int>(count) + 1).c_str(), &stored)) {
        ++count;
    }
    RegCloseKey(key);
    return count;
}

// The lowest slot whose stored header occurs anywhere in the given text wins, even if a later one
// fits better: with AB in slot 1 and ABC in slot 2, ABC finds slot 1. An empty stored header
// matches everything. Without a match the result is 0 and the header member is unchanged.
int CTalloerator::IsSupportedSNHeader(const WCHAR* keyPath, const WCHAR* headerText) {
    HKEY key = OpenKey(keyPath, KEY_READ);
    if (key == nullptr) {
        return 0;
    }
    std::u16string given = headerText ? std::u16string(headerText) : std::u16string();
    std::u16string stored;
    int found = 0;
    for (int slot = 1;
         tallo::ReadText(key, tallo::SlotName("LastSN%d-Header", slot).c_str(), &stored); ++slot) {
        if (given.find(stored) != std::u16string::npos) {
            size_t length = stored.size() < 10 ? stored.size() : 10;
            std::memcpy(header, stored.data(), length * sizeof(WCHAR));
            header[length] = 0;
            found = slot;
            break;
        }
    }
    RegCloseKey(key);
    return found;
}
