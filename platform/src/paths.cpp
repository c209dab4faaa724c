// State directory, host paths and the program's own path.
#include "platform/paths.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/volume.h"
#include "private_folder.h"
#include "win32/error.h"
#include "win32/module.h"

namespace platform {
namespace {

std::mutex moduleLock;
std::string moduleOverride;

std::string DefaultStateDirectory() {
    if (const char* dir = std::getenv("TAVRIX_STATE_DIR"); dir && *dir) {
        return dir;
    }
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
        return std::string(xdg) + "/tavrix";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.local/state/tavrix";
    }
    // No home (a service, a cron job): a folder of this user alone, named
    // by its user id, since anyone may make folders in /tmp.
    return "/tmp/tavrix-state-" + std::to_string(geteuid());
}

std::string Setting(const char* variable, const char* underState) {
    if (const char* value = std::getenv(variable); value && *value) {
        return value;
    }
    return StateDirectory() + "/" + underState;
}

}  // namespace

std::string HostPath(std::string_view path) {
    std::string out(path);
    if (out.size() >= 2 && out[1] == ':' && std::isalpha(static_cast<unsigned char>(out[0]))) {
        // A drive path lives in its volume's folder. A letter without a
        // volume leads below a file, where nothing can be opened or made:
        // the call fails with ERROR_PATH_NOT_FOUND, as for a missing drive.
        std::optional<std::string> root = machine::DriveRoot(out[0]);
        out = (root ? *root : std::string("/dev/null")) + "/" + out.substr(2);
    }
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

size_t FileNameOffset(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

const std::string& StateDirectory() {
    static const std::string dir = [] {
        std::string d = DefaultStateDirectory();
        // A folder that breaks the rule is refused again by every call
        // that would write in it.
        PrivateFolder(d, OpenToOthers::Close);
        return d;
    }();
    return dir;
}

std::string RegistryDatabasePath() {
    return Setting("TAVRIX_REGISTRY_DB", "registry.db");
}
std::string NamedObjectDirectory() {
    return Setting("TAVRIX_OBJECT_DIR", "objects");
}
std::string PipeDirectory() {
    return Setting("TAVRIX_PIPE_DIR", "pipes");
}

void OverrideModuleFileName(const std::string& path) {
    std::lock_guard guard(moduleLock);
    moduleOverride = path;
}

}  // namespace platform

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (module != nullptr || buffer == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    {
        std::lock_guard guard(platform::moduleLock);
        path = platform::moduleOverride;
    }
    if (path.empty()) {
        std::error_code ec;
        path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }
    // As on Windows: a path that does not fit is cut and still terminated.
    DWORD n = static_cast<DWORD>(path.size() < size ? path.size() : size - 1);
    path.copy(buffer, n);
    buffer[n] = '\0';
    return path.size() < size ? n : size;
}
