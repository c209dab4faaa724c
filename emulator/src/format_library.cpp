// The emulated format library: its two entry points over the machine's
// volumes, and the script and call log tests use. The entry points carry no
// context, so the library's state is process-wide, as on Windows.
#include "emulator/format_library.h"

#include <strings.h>

#include <mutex>

#include "platform/modules.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "win32/fmifs.h"
#include "win32/volume.h"

namespace emulator {
namespace {

// Plays a format as a series of callback steps, then settles the outcome from the script and the
// volume and reports it in a last callback. Both entry points log their arguments before they
// check anything, so refused calls appear in the log too. A script can replace the steps or force
// a failure, but it can't make an impossible format succeed. Tests set the script before the call
// and read copies of the logs afterwards; one mutex guards the script, the logs and the serial
// counter.
struct Library {
    std::mutex lock;
    std::optional<FormatScript> script;
    std::vector<FormatCall> formats;
    std::vector<std::pair<std::string, USHORT>> compressions;
    uint32_t formatted = 0;  // makes each new file system's serial
};

// Created on first use and never deleted, so it stays usable while other static objects are being
// destroyed at exit.
Library& State() {
    static Library* library = new Library;
    return *library;
}

// A null string becomes an empty one, so the entry points can log and compare it without further
// checks.
std::string Narrow(const WCHAR* text) {
    return text ? platform::NarrowBytes({text, platform::WideLength(text)}) : std::string();
}

// The file systems the library makes, as their names are written, with
// the longest label each keeps.
struct FileSystem {
    const char* name;
    size_t maxLabel;
};
constexpr FileSystem kFileSystems[] = {
    {"FAT", 11}, {"FAT32", 11}, {"exFAT", 11}, {"NTFS", 32}, {"UDF", 126}};

// The whole name must match, but case doesn't matter: "fat32" finds FAT32, not FAT. The entry
// returned carries the spelling that is stored on the volume.
const FileSystem* Known(const std::string& name) {
    for (const FileSystem& fs : kFileSystems) {
        if (strcasecmp(fs.name, name.c_str()) == 0) {
            return &fs;
        }
    }
    return nullptr;
}

// Zero asks for the default size. Otherwise the size must be a power of two from 512 to 65536:
// 4096 & 4095 is 0 and passes, while 1536 & 1535 is 1024 and fails.
bool ValidCluster(DWORD size) {
    return size == 0 || (size >= 512 && size <= 65536 && (size & (size - 1)) == 0);
}

// The mount a root names, when the volume can be formatted.
std::optional<platform::machine::Mount> Formattable(const std::string& root) {
    UINT type = GetDriveTypeA(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) {
        return std::nullopt;
    }
    return platform::machine::FindMount(root[0]);
}

// A full format reports 0, 10 and so on up to 100 percent, then three structure steps, 14 in all;
// a quick one has only the three structure steps.
std::vector<FormatStep> UsualSteps(bool quick) {
    std::vector<FormatStep> steps;
    for (DWORD percent = 0; !quick && percent <= 100; percent += 10) {
        steps.push_back({FORMAT_PROGRESS, percent});
    }
    for (int i = 0; i < 3; ++i) {
        steps.push_back({FORMAT_STRUCTURE_PROGRESS});
    }
    return steps;
}

void FormatEx(const WCHAR* root, DWORD media, const WCHAR* fileSystem, const WCHAR* label,
              BOOL quick, DWORD clusterSize, FORMAT_CALLBACK callback) {
    FormatCall call{Narrow(root),  media,      Narrow(fileSystem),
                    Narrow(label), quick != 0, clusterSize};
    Library& library = State();
    std::optional<FormatScript> script;
    uint32_t serial = 0;
    {
        // The script is copied here and the lock released before the callbacks run, so a callback
        // may call FormatCalls or SetFormatScript without deadlocking.
        std::lock_guard guard(library.lock);
        library.formats.push_back(call);
        script = library.script;
        // The counter makes serials differ between formats of one root: the text hashed ends in 1
        // for the first call and 2 for the next. Calls that fail later use up a number as well.
        serial = platform::StableHash(call.root + std::to_string(++library.formatted));
    }
    std::vector<FormatStep> steps =
        script && !script->steps.empty() ? script->steps : UsualSteps(call.quick);
    for (const FormatStep& step : steps) {
        // The callback gets a pointer to this local copy, which is valid only until it returns.
        DWORD percent = step.percent;
        BOOLEAN flag = TRUE;
        void* info = step.command == FORMAT_PROGRESS ? static_cast<void*>(&percent)
                     : step.command == FORMAT_DONE   ? static_cast<void*>(&flag)
                                                     : nullptr;
        if (callback && !callback(step.command, 0, info)) {
            return;  // stopped by the caller: nothing is formatted
        }
    }
    std::optional<platform::machine::Mount> mount = Formattable(call.root);
    const FileSystem* made = Known(call.fileSystem);
    // The order matters: made is tested before its maxLabel is read. An unknown file system or a
    // volume that can't be formatted therefore ends as a plain failure.
    BOOLEAN succeeded = (!script || script->succeeds) && mount && made &&
                        ValidCluster(clusterSize) && call.label.size() <= made->maxLabel;
    if (succeeded) {
        // Starting from the current format keeps the fields that aren't set below.
        platform::FileSystemFormat format = mount->volume->Format();
        format.name = made->name;
        format.label = call.label;
        format.bytesPerCluster = clusterSize ? clusterSize : 4096;
        succeeded = mount->volume->Reformat(format, serial);
    }
    if (callback) {
        // Sent on success and failure alike; only a caller that stopped the steps misses it.
        callback(FORMAT_DONE, 0, &succeeded);
    }
}

BOOLEAN EnableVolumeCompression(const WCHAR* root, USHORT compression) {
    std::string text = Narrow(root);
    {
        Library& library = State();
        std::lock_guard guard(library.lock);
        library.compressions.emplace_back(text, compression);
    }
    std::optional<platform::machine::Mount> mount = Formattable(text);
    // The check is on what the volume holds now, so a drive must already be NTFS for this to
    // succeed.
    if (!mount || strcasecmp(mount->volume->Format().name.c_str(), "NTFS") != 0) {
        return FALSE;
    }
    mount->volume->SetCompressed(compression != 0);
    return TRUE;
}

}  // namespace

void RegisterFormatLibrary() {
    platform::RegisterModule(
        "fmifs.dll", {{"FormatEx", platform::Entry(&FormatEx)},
                      {"EnableVolumeCompression", platform::Entry(&EnableVolumeCompression)}});
}

// An empty script restores the usual steps and outcome. A format that is already past its copy
// keeps the old script.
void SetFormatScript(std::optional<FormatScript> script) {
    Library& library = State();
    std::lock_guard guard(library.lock);
    library.script = std::move(script);
}

std::vector<FormatCall> FormatCalls() {
    Library& library = State();
    std::lock_guard guard(library.lock);
    return library.formats;
}

std::vector<std::pair<std::string, USHORT>> CompressionCalls() {
    Library& library = State();
    std::lock_guard guard(library.lock);
    return library.compressions;
}

// The serial counter is left running, so formats after a reset don't start again from the same
// serials.
void ResetFormatLibrary() {
    Library& library = State();
    std::lock_guard guard(library.lock);
    library.script.reset();
    library.formats.clear();
    library.compressions.clear();
}

}  // namespace emulator
