// How CreateFile reaches objects other than host files. The machine model
// registers openers for device paths ("\\.\PhysicalDrive0", "\\.\pipe\...")
// and drive letters; a path no opener claims is a host file.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/handles.h"

namespace platform {

struct OpenRequest {
    std::string_view path;  // as the caller gave it, narrow
    DWORD access;
    DWORD share;
    DWORD disposition;
    DWORD flags;
};

enum class OpenClaim { NotMine, Opened, Failed };

// An opener either leaves the path alone (NotMine), opens it (Opened,
// object set) or refuses it (Failed, error set).
using PathOpener = std::function<OpenClaim(const OpenRequest& request,
                                           std::shared_ptr<KernelObject>* object, DWORD* error)>;

// Returns an id for RemovePathOpener.
int AddPathOpener(PathOpener opener);
void RemovePathOpener(int id);

}  // namespace platform
