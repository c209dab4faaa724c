// The station-id dialog.
#include "station_dlg.h"

#include <QLabel>

#include "generator_key.h"
#include "win32/error.h"

namespace tallo {
namespace {

// Opens the key with access, or creates it; null when both fail.
HKEY OpenOrCreate(REGSAM openAccess) {
    const std::u16string& path = KeyPath();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, openAccess, &key) == ERROR_SUCCESS) {
        return key;
    }
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
        return key;
    }
    return nullptr;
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
    HKEY key = OpenOrCreate(KEY_READ);
    if (key == nullptr) {
        MessageBoxW(GetSafeHwnd(), u"Create registry key fail", nullptr, MB_OK);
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
    HKEY key = OpenOrCreate(KEY_ALL_ACCESS);
    if (key == nullptr) {
        MessageBoxW(GetSafeHwnd(), u"Create registry key fail", nullptr, MB_OK);
        EndDialog(IDCANCEL);
        return;
    }
    // The write commits when the key closes; either failing is a failed set.
    bool written = WriteDword(key, u"StationID", static_cast<DWORD>(stationId)) == ERROR_SUCCESS;
    bool committed = RegCloseKey(key) == ERROR_SUCCESS;
    if (!written || !committed) {
        MessageBoxW(GetSafeHwnd(), u"Set registry value fail", nullptr, MB_OK);
        EndDialog(IDCANCEL);
        return;
    }
    EndDialog(IDOK);
}

}  // namespace tallo
