// Checking and changing the engineer-mode password through its hash.
#include "setup/engineer_password.h"

#include <sodium.h>

#include <string>

#include "setup/station_settings.h"
#include "ui/profile.h"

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

std::string StoredHash() {
    std::u16string stored = ui::GetProfileString(kSettingsSection, kHashSetting);
    if (stored.empty()) {
        return kFactoryHash;
    }
    return QString::fromStdU16String(stored).toStdString();
}

bool IsHashString(const std::string& hash) {
    return hash.size() < crypto_pwhash_STRBYTES &&
           crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

}  // namespace

PasswordCheck CheckEngineerPassword(const QString& typed) {
    const std::string hash = StoredHash();
    if (!SodiumReady() || !IsHashString(hash)) {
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
