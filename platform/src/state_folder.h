// The state folder as the platform chose it, for the platform's own files:
// StateDirectory() gives its path only while it keeps the rule, but the
// settings below it and the operator's texts name it either way.
#pragma once

#include <sys/types.h>

#include <string>

#include "win32/types.h"

namespace platform {

struct StateChoice {
    std::string path;  // TAVRIX_STATE_DIR or its default, in its normal form
    DWORD error = 0;   // the rule's answer at the first use
    int fd = -1;       // the folder judged, kept open while it is accepted
    dev_t device = 0;  // its identity (what the path led to, when refused)
    ino_t inode = 0;
    std::string fault;  // why it was refused, found then, in words after its path
};
const StateChoice& ChosenStateFolder();

// A place of the state as a setting gives it, in its normal form: named
// when its variable is set, else the platform's own below the state folder.
struct StatePlace {
    std::string path;
    bool named;
};
StatePlace RegistryDatabasePlace();
StatePlace NamedObjectPlace();
StatePlace PipePlace();

// ERROR_SUCCESS unless path is the state folder or lies in it (by its
// spelling, or a level of it is the folder by identity) while the state
// folder is refused: its refusal then. Every writer of a file under
// the state folder asks it first.
DWORD StateRefusalOf(const std::string& path);

}  // namespace platform
