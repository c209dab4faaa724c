// What the station's window tests share: the program's profile under its
// registry key, a fresh folder per test, and finding a modal dialog's
// controls by id.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/test_state.h"
#include "ui/profile.h"
#include "ui/timer.h"
#include "ui_testing.h"
#include "widgets/controls.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/time.h"

// Failure messages show Qt's strings as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace station_testing {

// The program's profile, as the application object sets it up, and a
// folder of the test's own.
class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetApplicationName(u"TavrixMFG");
        ui::SetRegistryKey(u"Quantrel\\Quantrel MFG Kit");
        ClearSettings();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(platform::TestStateFolder()) / info->test_suite_name() /
               info->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        ui::SetRegistryKey({});
        platform::SetApplicationName({});
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;

private:
    // Tests of one program share its registry: each starts from a fresh
    // profile.
    static void ClearSettings() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER,
                          "Software\\Quantrel\\Quantrel MFG Kit\\TavrixMFG\\Settings", 0,
                          KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
            return;
        }
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD size = sizeof name;
            if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            names.emplace_back(name, size);
        }
        for (const std::string& name : names) {
            EXPECT_EQ(RegDeleteValueA(key, name.c_str()), ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }
};

// Grows image's vendor descriptor for as long as its descriptor chain
// allows beside the texts it holds, as in an image read from another
// maker's chip: a longer serial number then no longer fits.
inline void FillDescriptors(CEEP& image) {
    std::string vendor;
    while (image.SetVendorDescriptor((vendor + 'V').c_str(), static_cast<int>(vendor.size()) + 1)) {
        vendor += 'V';
    }
}

// Types text over the whole text of an edit, as the operator would.
inline void TypeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(edit, c.toLatin1());
        } else {  // no key code: the character comes as the key's text, as from an input method
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

inline void Click(QWidget* window, int id) {
    auto* button = station::DlgItem<QAbstractButton>(window, id);
    ASSERT_NE(button, nullptr) << "no control " << id;
    button->click();
}

// Runs the GUI, its due timers and the virtual clock until done() holds;
// false after limitMs of real time (a bound against a hang).
inline bool PumpUntil(const std::function<bool()>& done, qint64 limitMs = 120000) {
    QElapsedTimer real;
    real.start();
    while (!done()) {
        if (real.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ui::FireDueTimers();
        Sleep(5);
    }
    return true;
}

// The boxes' captions and texts, for a failure message.
inline std::string Texts(const std::vector<ui::TestPrompter::Box>& boxes) {
    QString all;
    for (const auto& box : boxes) {
        all += QString::fromStdU16String(box.request.caption + u": " + box.request.text + u"\n");
    }
    return all.toStdString();
}

}  // namespace station_testing
