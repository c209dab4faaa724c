// Names of the USB world: driver keys, interface paths and the two-step
// name replies of the host-controller and hub requests.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "emulator/usb.h"
#include "platform/text.h"
#include "win32/error.h"

namespace emulator {

// Builds the names by which USB nodes are found and packs names into request replies. DriverKey
// remembers what it gave, so a class and instance id get the same key for the life of the process,
// even after replugging. InterfacePath depends on its arguments alone, and NameReply serves
// callers that first ask for the length and then for the text.
std::string DriverKey(const std::string& classGuid, const std::string& instanceId) {
    static std::mutex lock;
    static std::map<std::string, std::string> keys;  // by class GUID and instance id
    static std::map<std::string, int> counts;        // keys given per class
    std::lock_guard guard(lock);
    std::string& key = keys[classGuid + "|" + instanceId];
    if (key.empty()) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", counts[classGuid]++ % 10000);
        key = classGuid + "\\" + number;
    }
    return key;
}

// USB\A\B becomes \\?\USB#A#B#{guid}. The loop starts at 4 to keep the backslashes of the prefix.
std::string InterfacePath(const std::string& instanceId, const GUID& g) {
    std::string path = "\\\\?\\" + instanceId;
    for (size_t i = 4; i < path.size(); ++i) {
        if (path[i] == '\\') {
            path[i] = '#';
        }
    }
    char guid[40];
    std::snprintf(guid, sizeof guid, "#{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return path + guid;
}

bool NameReply(const platform::ControlRequest& r, size_t lengthOffset, const std::string& name,
               DWORD* returned, DWORD* error) {
    size_t header = lengthOffset + sizeof(ULONG);
    size_t fixed = header + sizeof(WCHAR);
    if (r.outSize < fixed || r.inSize < lengthOffset) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    std::u16string wide = platform::WidenBytes(name);
    ULONG actual = static_cast<ULONG>(header + (wide.size() + 1) * sizeof(WCHAR));
    auto* out = static_cast<uint8_t*>(r.out);
    if (lengthOffset > 0) {
        std::memmove(out, r.in, lengthOffset);  // the ConnectionIndex sent
    }
    std::memcpy(out + lengthOffset, &actual, sizeof actual);
    // Too short a buffer for the name is still a success: the caller gets the full length with an
    // empty name and can ask again. With offset 4 and a name of 3 characters, actual is 8 + 4 * 2
    // = 16, so a 10-byte buffer ends here.
    if (r.outSize < actual) {
        std::memset(out + header, 0, sizeof(WCHAR));
        *returned = static_cast<DWORD>(fixed);
        return true;
    }
    std::memcpy(out + header, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    *returned = actual;
    return true;
}

}  // namespace emulator
