// What stands in a named object's place when the object cannot be opened,
// in words for the operator.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Why the file of the named mutex or event name is refused, as a sentence
// that names the file: a link, a folder, another user's file, or something
// else than a file. Empty when nothing stands in its place or it is a file
// of this user (the cause is then elsewhere: a full disk, ...).
std::string NamedObjectFault(std::string_view name);

}  // namespace platform
