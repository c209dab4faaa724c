// The format: the library's entry points, the callback's progress codes
// and the queries of the formatted volume.
#include "disk/format.h"

#include <atomic>
#include <string>

#include "chip/progress.h"
#include "platform/text.h"
#include "transport/commands.h"
#include "win32/fmifs.h"
#include "win32/library.h"
#include "win32/volume.h"

namespace zorvex {

namespace {

constexpr DWORD kFinished = 110;  // the value of the last report of a format that succeeded
// Caps the step count, so a quick format's progress stops at 10 * 10 = 100.
constexpr int kQuickSteps = 10;
constexpr size_t kNameLength = 1024;

// Shared by FormatPartitionHelper and the callback. Only the holder of running may set the other
// fields, which is why running alone is atomic.
struct FormatState {
    std::atomic<bool> running{false};
    HWND window = nullptr;
    UINT message = 0;
    DWORD index = 0;
    bool quick = false;
    int steps = 0;
    bool succeeded = false;
};

FormatState& State() {
    static FormatState state;
    return state;
}

// Claims the state for one format; released when it ends.
class FormatClaim {
public:
    // The exchange returns the old value: false means this call took the claim. A refused call
    // stores true over true and changes nothing.
    FormatClaim() : held_(!State().running.exchange(true)) {}
    ~FormatClaim() {
        // A refused call must leave the flag alone, or it would end the claim of the format still
        // running.
        if (held_) {
            State().running = false;
        }
    }
    FormatClaim(const FormatClaim&) = delete;
    FormatClaim& operator=(const FormatClaim&) = delete;
    bool Held() const { return held_; }

private:
    bool held_;
};

void Post(DWORD code, DWORD value) {
    FormatState& state = State();
    PostProgressMessage(state.window, state.message, state.index, code, 0, value);
}

struct FormatEntries {
    FORMATEX_ENTRY format = nullptr;
    ENABLEVOLUMECOMPRESSION_ENTRY compress = nullptr;
};

// Looked up for every format: the module stays loaded once loaded, and a
// lookup is cheap beside a format.
bool LoadFormatFunctions(FormatEntries* entries) {
    HMODULE module = LoadLibraryA("fmifs.dll");
    if (!module) {
        return false;
    }
    entries->format = reinterpret_cast<FORMATEX_ENTRY>(
        reinterpret_cast<void*>(GetProcAddress(module, "FormatEx")));
    entries->compress = reinterpret_cast<ENABLEVOLUMECOMPRESSION_ENTRY>(
        reinterpret_cast<void*>(GetProcAddress(module, "EnableVolumeCompression")));
    // Both entries are required, even for a format that asks for no compression.
    return entries->format && entries->compress;
}

bool QueryVolume(const std::u16string& root) {
    WCHAR name[kNameLength] = {};
    WCHAR fileSystem[kNameLength] = {};
    DWORD serial = 0;
    DWORD length = 0;
    DWORD flags = 0;
    // The name, serial and flags are dropped; the caller only needs to know that the volume
    // answers.
    return GetVolumeInformationW(root.c_str(), name, kNameLength, &serial, &length, &flags,
                                 fileSystem, kNameLength) != 0;
}

}  // namespace

BOOLEAN FormatProgressCallback(DWORD command, DWORD, void* information) {
    FormatState& state = State();
    // These commands must leave before the step code at the end, which would otherwise post
    // progress for them in a quick format.
    if (command > FORMAT_STRUCTURE_PROGRESS || command == FORMAT_OUTPUT) {
        return TRUE;
    }
    if (command == FORMAT_PROGRESS) {
        // A quick format drops the library's percentage, because its progress comes from the step
        // count below.
        if (!state.quick && information) {
            Post(kProgressFormatFull, *static_cast<DWORD*>(information) & 0xFFFF);
        }
        return TRUE;
    }
    if (command == FORMAT_DONE) {
        // A missing result counts as a failure. FormatPartitionHelper reads this flag for its
        // return value.
        state.succeeded = information && *static_cast<BOOLEAN*>(information) != 0;
        if (state.succeeded) {
            Post(state.quick ? kProgressFormatQuick : kProgressFormatFull, kFinished);
        } else {
            Post(state.quick ? kProgressFormatQuickFailed : kProgressFormatFullFailed, 0);
        }
        return TRUE;
    }
    // Posts before counting, so the first report is 0 and the one after the first structure step
    // is 10. Other commands that get here repeat the current value.
    if (state.quick) {
        Post(kProgressFormatQuick, static_cast<DWORD>(state.steps * 10));
    }
    if (command == FORMAT_STRUCTURE_PROGRESS && state.steps < kQuickSteps) {
        ++state.steps;
    }
    return TRUE;
}

int FormatPartitionHelper(char letter, int deviceIndex, const WCHAR* label, const char* fileSystem,
                          int quick, DWORD clusterSize, int compress, HWND progress, UINT message) {
    // Held until return, so no other format can reset the state before succeeded is read at the
    // end.
    FormatClaim claim;
    if (!claim.Held()) {
        return kZorvexFormatBusy;
    }
    FormatState& state = State();
    state.window = progress;
    state.message = message;
    state.index = static_cast<DWORD>(deviceIndex);
    state.quick = quick != 0;
    state.steps = 0;
    // Cleared for each format: if no FORMAT_DONE arrives, the call reports a failure instead of
    // the previous format's result.
    state.succeeded = false;

    FormatEntries entries;
    if (!LoadFormatFunctions(&entries)) {
        return kZorvexFormatLibraryMissing;
    }
    // Letter E gives "E:\"; GetVolumeInformationW needs the trailing backslash.
    std::string narrowRoot = std::string(1, letter) + ":\\";
    std::u16string root = platform::WidenBytes(narrowRoot);
    DWORD media =
        GetDriveTypeW(root.c_str()) == DRIVE_FIXED ? FORMAT_MEDIA_FIXED : FORMAT_MEDIA_REMOVABLE;
    std::string name(fileSystem);
    // Cut to 1023 characters, which leaves room for the terminator in 1024.
    std::u16string wideName = platform::WidenBytes(name.substr(0, kNameLength - 1));
    // No result is taken from the call itself; the outcome arrives through the callback in
    // state.succeeded.
    entries.format(root.c_str(), media, wideName.c_str(), label, quick, clusterSize,
                   FormatProgressCallback);
    if (compress) {
        entries.compress(root.c_str(), 1);
    }
    // The volume queries come before the format's own result, so a failed format whose volume does
    // not answer returns kZorvexVolumeInfoFailed, not kZorvexFormatFailed.
    if (!QueryVolume(root)) {
        return kZorvexVolumeInfoFailed;
    }
    ULARGE_INTEGER toCaller{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &toCaller, &total, &free)) {
        return kZorvexFreeSpaceFailed;
    }
    if (!QueryVolume(root)) {
        return kZorvexVolumeInfoFailed;
    }
    return state.succeeded ? 0 : kZorvexFormatFailed;
}

}  // namespace zorvex
