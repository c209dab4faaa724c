// The engineer-mode password, which guards the engineering writer. The
// station keeps only a salted hash of it (Argon2id, libsodium's password
// hash string) in the setting "EngineerPasswordHash" of the section
// "Settings"; while that setting is missing, the hash of the factory
// password stands. The comparison is exact and case-sensitive.
#pragma once

#include <QString>

namespace station {

enum class PasswordCheck {
    kMatch,
    kMismatch,
    kBadSetting,  // the stored hash is not one: no password is accepted
};

PasswordCheck CheckEngineerPassword(const QString& typed);

// Stores the hash of a new password; false when it cannot be hashed or the
// registry refuses (the old one then stands).
bool SetEngineerPassword(const QString& password);

}  // namespace station
