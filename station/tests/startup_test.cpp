// The station's start on a troubled state folder: a device library that
// could not start for a full disk ends the program with a message, and a
// registry just made, empty of numbers, is told in the start-up dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <cerrno>
#include <functional>
#include <memory>

#include "app/tavrix_app.h"
#include "config_image/ceep.h"
#include "device_library/zorvex.h"
#include "platform/registry_control.h"
#include "platform/registry_volatile.h"
#include "platform/test_state.h"
#include "platform/wait_faults.h"
#include "setup/info_dlg.h"
#include "station_program.h"
#include "station_testing.h"

namespace {

using station::CInfoDlg;
using station::DlgItem;
using station_testing::Texts;
using ui_testing::ScopedModalHandler;
using ui_testing::ScopedPrompter;

class StartupTest : public station_testing::StationTest {
protected:
    void TearDown() override {
        platform::SetObjectFileFault(0);
        platform::CloseRegistryDatabase();
        unsetenv("TAVRIX_REGISTRY_DB");
        StationTest::TearDown();
    }
};

TEST_F(StartupTest, ALibraryStoppedByAFullDiskEndsTheProgramWithAMessage) {
    ASSERT_EQ(ZorvexExit(), 1);  // the load's start
    platform::SetObjectFileFault(ENOSPC);
    ASSERT_EQ(ZorvexInit(), 0);
    platform::SetObjectFileFault(0);

    ScopedPrompter prompter;
    int dialogs = 0;
    ScopedModalHandler modal([&](ui::Dialog& dialog) {
        ++dialogs;
        dialog.EndDialog(IDCANCEL);
    });
    const int exitCode = station::RunStation(false);
    ZorvexExit();
    ASSERT_EQ(ZorvexInit(), 1);

    EXPECT_NE(exitCode, 0);
    EXPECT_EQ(dialogs, 0) << "no window opens";
    ASSERT_EQ(prompter->Boxes().size(), 1u) << Texts(prompter->Boxes());
    const std::string text = Texts(prompter->Boxes());
    EXPECT_NE(text.find("The disk of the state folder " + platform::TestStateFolder() + " is full"),
              std::string::npos)
        << text;
}

// Only a registry this process made, holding no counter and no passed
// mark, gets the line; it is a line, never a question.
TEST_F(StartupTest, ARegistryJustMadeWithoutNumbersIsToldInTheStartUpDialog) {
    auto writeValue = [](const char* path, const char* name) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const ULONGLONG value = 5;
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    struct Case {
        const char* what;
        std::function<void()> before;
        bool told;
    };
    const Case cases[] = {
        {"a registry just made", [] {}, true},
        {"one just made that got a counter",
         [&] { writeValue("Software\\Quantrel\\Quantrel MFG Kit", "LastSN1"); }, false},
        {"one just made that got a passed mark",
         [&] { writeValue("Software\\Quantrel\\Quantrel MFG Kit\\Passed", "H:QUANTRELMP"); },
         false},
        {"one that was there before",
         [] {
             platform::RegistryJustMade();  // made, then closed
             platform::CloseRegistryDatabase();
         },
         false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = Path("registry" + std::to_string(index++) + ".db");
        setenv("TAVRIX_REGISTRY_DB", db.c_str(), 1);
        platform::CloseRegistryDatabase();
        c.before();
        ScopedPrompter prompter;
        CEEP master;
        CInfoDlg dialog;
        dialog.masterImage = &master;
        dialog.Create();
        auto* line = DlgItem<QLabel>(&dialog, CInfoDlg::IDC_REGISTRY_NOTICE);
        EXPECT_TRUE(prompter->Boxes().empty()) << Texts(prompter->Boxes());
        if (!c.told) {
            EXPECT_EQ(line, nullptr);
            continue;
        }
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text().toStdString(),
                  "New, empty registry: no serial counter, no passed numbers (" + db + ").");
        EXPECT_FALSE(line->isHidden());
    }
}

}  // namespace
