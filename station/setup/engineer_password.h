// The engineer-mode password, which guards the engineering writer. The
// station keeps only a salted hash of it (Argon2id, libsodium's password
// hash string) in the setting "EngineerPasswordHash" of the section
// "Settings"; while that setting does not exist, the hash of the factory
// password stands. The comparison is exact and case-sensitive.
#pragma once

#include <QString>

#include "win32/types.h"

namespace station {

enum class PasswordCheck {
    kMatch,
    kMismatch,
    // The stored hash cannot be read, is not text or is not a hash: no
    // password is accepted.
    kBadSetting,
};

// *registryError (when given) says why a check gave kBadSetting: the
// registry's error, ERROR_REGISTRY_CORRUPT for a value that is not a hash
// string; ERROR_SUCCESS otherwise.
PasswordCheck CheckEngineerPassword(const QString& typed, LONG* registryError = nullptr);

// Stores the hash of a new password; false when it cannot be hashed or the
// registry refuses (the old one then stands).
bool SetEngineerPassword(const QString& password);

}  // namespace station
