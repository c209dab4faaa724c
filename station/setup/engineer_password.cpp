// Checking and changing the engineer-mode password through its hash.
#include "setup/engineer_password.h"

#include <sodium.h>

#include <string>

#include "setup/station_settings.h"
#include "ui/profile.h"
#include "win32/error.h"

namespace station {
namespace {

constexpr char16_t kHashSetting[] = u"EngineerPasswordHash";

// The hash of the factory password, made once with crypto_pwhash_str at
// the interactive limits. The password itself is in the operators' manual,
// not here.
constexpr char kFactoryHash[] =
    "$argon2id$v=19$m=65536,t=2,p=1$yy3wtTMh/bfU0kcaaEywWw$"
    "dFpxw6aBjxGbaxhRGj4kNl/5UqX1XMOXAM6BvP7wR68";

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The stored hash, or the factory hash when none is stored. Only a value
// that does not exist means "none stored": a registry that cannot be read
// or a value that is not text must never let the factory password back in.
LONG StoredHash(std::string* hash) {
    std::u16string stored;
    const LONG error = ui::ReadProfileString(kSettingsSection, kHashSetting, &stored);
    if (error == ERROR_FILE_NOT_FOUND) {
        *hash = kFactoryHash;
        return ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS) {
        *hash = QString::fromStdU16String(stored).toStdString();
    }
    return error;
}

bool IsHashString(const std::string& hash) {
    return hash.size() < crypto_pwhash_STRBYTES &&
           crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

}  // namespace

PasswordCheck CheckEngineerPassword(const QString& typed, LONG* registryError) {
    std::string hash;
    LONG error = StoredHash(&hash);
    if (error == ERROR_SUCCESS && !IsHashString(hash)) {
        error = ERROR_REGISTRY_CORRUPT;
    }
    if (error == ERROR_SUCCESS && !SodiumReady()) {
        error = ERROR_NOT_READY;
    }
    if (registryError != nullptr) {
        *registryError = error;
    }
    if (error != ERROR_SUCCESS) {
        return PasswordCheck::kBadSetting;
    }
    const QByteArray text = typed.toUtf8();
    return crypto_pwhash_str_verify(hash.c_str(), text.constData(),
                                    static_cast<unsigned long long>(text.size())) == 0
               ? PasswordCheck::kMatch
               : PasswordCheck::kMismatch;
}

bool SetEngineerPassword(const QString& password) {
    if (!SodiumReady()) {
        return false;
    }
    const QByteArray text = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, text.constData(), static_cast<unsigned long long>(text.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return false;
    }
    return ui::WriteProfileString(kSettingsSection, kHashSetting,
                                  QString::fromLatin1(hash).toStdU16String());
}

}  // namespace station
