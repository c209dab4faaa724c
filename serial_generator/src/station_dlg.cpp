// The station-id dialog.
#include "station_dlg.h"

#include <QLabel>

#include "generator_key.h"
#include "platform/registry_control.h"
#include "platform/text.h"
#include "win32/error.h"

namespace tallo {
namespace {

// Opens the key with access, or creates it; null when both fail, with the
// creation's error in *error.
HKEY OpenOrCreate(REGSAM openAccess, LONG* error) {
    const std::u16string& path = KeyPath();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, openAccess, &key) == ERROR_SUCCESS) {
        return key;
    }
    *error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr);
    return *error == ERROR_SUCCESS ? key : nullptr;
}

// What the operator is told when the registry fails: what could not be
// done, then what is wrong with the registry.
std::u16string Failure(const char* what, LONG error) {
    return platform::WidenBytes(std::string(what) + "\r\n" + platform::RegistryErrorText(error));
}

}  // namespace

CStationDlg::CStationDlg(QWidget* parent) : ui::Dialog(parent), list_(new QComboBox(this)) {
    SetTemplate(QStringLiteral("Station ID"), 112, 38, QStringLiteral("Microsoft Sans Serif"), 16);
    auto* label = new QLabel(QStringLiteral("Station ID:"), this);
    Place(label, 8, 4, 36, 12);
    list_->setObjectName(QStringLiteral("1003"));
    list_->setMaxVisibleItems(8);  // the list drops with a scroll bar
    Place(list_, 48, 4, 58, 12);
    Place(AddCommandButton(IDOK, QStringLiteral("OK")), 4, 20, 50, 14);
    Place(AddCommandButton(IDCANCEL, QStringLiteral("Cancel")), 56, 20, 50, 14);
}

BOOL CStationDlg::OnInitDialog() {
    LONG error = ERROR_SUCCESS;
    HKEY key = OpenOrCreate(KEY_READ, &error);
    if (key == nullptr) {
        MessageBoxW(GetSafeHwnd(), Failure("The station id cannot be read.", error).c_str(),
                    nullptr, MB_OK);
    } else {
        DWORD stored = 0;
        bool valid = ReadBytes(key, u"StationID", &stored, sizeof stored) && stored <= 15;
        RegCloseKey(key);
        if (valid) {
            stationId = static_cast<int>(stored);
            EndDialog(IDOK);
            return TRUE;
        }
    }
    list_->clear();
    for (int id = 0; id < 16; ++id) {
        list_->addItem(QString::number(id, 16).toUpper());
    }
    list_->setCurrentIndex(0);
    return TRUE;
}

void CStationDlg::OnOK() {
    stationId = list_->currentIndex();
    LONG error = ERROR_SUCCESS;
    HKEY key = OpenOrCreate(KEY_ALL_ACCESS, &error);
    if (key == nullptr) {
        MessageBoxW(GetSafeHwnd(), Failure("The station id cannot be stored.", error).c_str(),
                    nullptr, MB_OK);
        EndDialog(IDCANCEL);
        return;
    }
    // The write commits when the key closes; either failing is a failed set.
    error = WriteDword(key, u"StationID", static_cast<DWORD>(stationId));
    const LONG closed = RegCloseKey(key);
    error = error != ERROR_SUCCESS ? error : closed;
    if (error != ERROR_SUCCESS) {
        MessageBoxW(GetSafeHwnd(), Failure("The station id cannot be stored.", error).c_str(),
                    nullptr, MB_OK);
        EndDialog(IDCANCEL);
        return;
    }
    EndDialog(IDOK);
}

}  // namespace tallo
