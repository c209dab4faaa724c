// The generator's tests: a registry of each test's own, the virtual clock
// at noon UTC on 2024-03-05 (day 19787), and an operator who answers the
// station-id and date dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry_volatile.h"
#include "platform/test_state.h"
#include "tallo/talloerator.h"
#include "ui_testing.h"
#include "win32/windows.h"

namespace tallo_testing {

// 19787 days of 86400 seconds plus 43200 for noon make 1709640000 seconds, so this and kToday must
// change together.
constexpr int64_t kNoonMicros = 1709640000LL * 1000000;
constexpr LONGLONG kToday = 19787;
constexpr const char* kKey = "Software\\Quantrel\\Quantrel MFG Kit";

// Reaches the protected scan and lookup.
class Generator : public CTalloerator {
public:
    using CTalloerator::AcquireQNSN;
    using CTalloerator::GetMAXSupportedSN;
    using CTalloerator::IsSupportedSNHeader;
};

// Turns null into a visible text, so a comparison fails with a message instead of reading through
// a null pointer.
inline std::u16string Text(const WCHAR* text) {
    return text ? std::u16string(text) : std::u16string(u"(null)");
}

// The values of the generator's key as any reader sees them.
inline void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
    // A failed ASSERT leaves only this helper; the test that called it runs on, already marked as
    // failed.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}
inline void SetQword(const char* name, uint64_t value) {
    SetValue(name, REG_QWORD, &value, sizeof value);
}
inline void SetText(const char* name, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    std::u16string wideName(name, name + std::char_traits<char>::length(name));
    // The size is in bytes and includes the terminator: AB is stored as 6 bytes.
    ASSERT_EQ(RegSetValueExW(key, wideName.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}
// The value's bytes; empty when it cannot be read.
inline std::vector<BYTE> GetValue(const char* name, DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<BYTE> data(256);
    DWORD size = static_cast<DWORD>(data.size());
    LONG error = RegQueryValueExA(key, name, nullptr, type, data.data(), &size);
    RegCloseKey(key);
    // A missing value, an empty one and one longer than the 256-byte buffer all come back as no
    // bytes.
    data.resize(error == ERROR_SUCCESS ? size : 0);
    return data;
}
// Gives -1 for a value that is missing or not 8 bytes long, so tests can compare with -1 to say
// nothing was saved.
inline int64_t GetQword(const char* name) {
    std::vector<BYTE> data = GetValue(name);
    if (data.size() != 8) {
        return -1;
    }
    uint64_t value = 0;
    // The lowest byte is stored first, so the loop runs from the last byte down: 05 followed by
    // seven zero bytes gives 5.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | data[i];
    }
    return static_cast<int64_t>(value);
}
// A REG_SZ value read through the A form, or "(missing)".
inline std::string GetText(const char* name) {
    std::vector<BYTE> data = GetValue(name);
    if (data.empty()) {
        return "(missing)";
    }
    std::string text(data.begin(), data.end());
    // Cuts at the stored terminator; without one, find gives npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

class GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The generator takes its day from local time, so the zone is fixed to make the virtual
        // noon fall on kToday.
        setenv("TZ", "UTC", 1);
        tzset();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("TAVRIX_REGISTRY_DB", (platform::TestStateFolder() + "/" + name + ".db").c_str(), 1);
        // Drops a database still open from before, so that the next registry call opens the file
        // just named. The file carries the test's name, which keeps tests from seeing each other's
        // values.
        platform::CloseRegistryDatabase();
        platform::UseVirtualClock(kNoonMicros);
    }
    void TearDown() override {
        platform::UseRealClock();
        // Closed while the variable still names this test's file, and only then is the variable
        // removed.
        platform::CloseRegistryDatabase();
        unsetenv("TAVRIX_REGISTRY_DB");
    }

    // The operator: picks stationChoice in the station-id dialog and
    // answers the date dialog with dateAnswer; records what was shown.
    int stationChoice = 0;
    int stationAnswer = IDOK;
    int dateAnswer = IDOK;
    std::vector<std::string> shown;
    std::string dateText;
    ui_testing::ScopedPrompter prompter;
    // Reads the answer fields each time a dialog opens, so a test can change them between two
    // starts. It is declared after the fields it uses and is therefore destroyed before them.
    ui_testing::ScopedModalHandler operatorAnswers{[this](ui::Dialog& dialog) {
        std::string name = dialog.metaObject()->className();
        shown.push_back(name);
        if (name == "tallo::CStationDlg") {
            dialog.findChild<QComboBox*>("1003")->setCurrentIndex(stationChoice);
            Press(dialog, stationAnswer);
        } else {
            // Copied before the button is pressed, because the dialog is a local object of the
            // code that opened it and is gone once that returns.
            dateText = dialog.findChild<QLabel*>("1006")->text().toStdString();
            Press(dialog, dateAnswer);
        }
    }};

    static void Press(ui::Dialog& dialog, int id) {
        // Clicks the real button, found by its object name, so the dialog's own handling of OK or
        // Cancel runs as it does for an operator.
        dialog.findChild<QPushButton*>(id == IDOK ? "IDOK" : "IDCANCEL")->click();
    }
};

}  // namespace tallo_testing
