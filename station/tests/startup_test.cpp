// The station's start on a troubled state folder: a device library that
// could not start for a full disk or a read-only file system ends the
// program with a message naming the folder and the cause, and a registry
// empty of numbers is told in the start-up dialog.
#include <gtest/gtest.h>

#include <QTextLayout>
#include <QtMath>

#include <QLabel>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>

#include "app/tavrix_app.h"
#include "config_image/ceep.h"
#include "device_library/zorvex.h"
#include "platform/registry_control.h"
#include "platform/registry_volatile.h"
#include "platform/test_state.h"
#include "platform/wait_faults.h"
#include "run/passed_scans.h"
#include "setup/engineer_password.h"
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

// The box names the state folder and the cause, and how to mend it.
TEST_F(StartupTest, ALibraryStoppedByAFullOrReadOnlyDiskEndsTheProgramWithAMessage) {
    const std::string state = platform::TestStateFolder();
    struct Case {
        const char* what;
        int errorNumber;
        std::string told;
    } cases[] = {
        {"a full disk", ENOSPC, "The disk of the state folder " + state + " is full"},
        {"a read-only file system", EROFS,
         "The state folder " + state + " is on a read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ZorvexExit(), 1);  // the load's start, or the last case's
        platform::SetObjectFileFault(c.errorNumber);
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
        EXPECT_NE(text.find(c.told), std::string::npos) << text;
    }
}

// A registry with no counter, no passed mark and no passed scan gets the
// line, whoever made it and however often the dialog opens; one that
// holds numbers or cannot be read does not. It is a line, never a question.
TEST_F(StartupTest, ARegistryWithoutNumbersIsToldInTheStartUpDialogWhoeverMadeIt) {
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
    std::string db;
    struct Case {
        const char* what;
        std::function<void()> before;
        bool told;
    };
    const Case cases[] = {
        {"a registry just made", [] {}, true},
        {"one another process made, holding only a password",
         [] {
             ASSERT_TRUE(station::SetEngineerPassword("Bench-1"));
             platform::CloseRegistryDatabase();
         },
         true},
        {"one that got a counter",
         [&] { writeValue("Software\\Quantrel\\Quantrel MFG Kit", "LastSN1"); }, false},
        {"one that got a passed mark",
         [&] { writeValue("Software\\Quantrel\\Quantrel MFG Kit\\Passed", "H:QUANTRELMP"); },
         false},
        {"one that got a passed scan",
         [] {
             ASSERT_EQ(station::RecordPassedScan({"LBL-1", {}}), ERROR_SUCCESS);
         },
         false},
        {"one that cannot be read",
         [&] { std::ofstream(db, std::ios::trunc) << std::string(4096, 'x'); }, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db = Path("registry" + std::to_string(index++) + ".db");
        setenv("TAVRIX_REGISTRY_DB", db.c_str(), 1);
        platform::CloseRegistryDatabase();
        c.before();
        // Cancelled and opened again, the dialog says the same.
        for (int opened = 1; opened <= 2; ++opened) {
            SCOPED_TRACE(opened);
            ScopedPrompter prompter;
            CEEP master;
            CInfoDlg dialog;
            dialog.masterImage = &master;
            dialog.Create();
            auto* line = DlgItem<QLabel>(&dialog, CInfoDlg::IDC_REGISTRY_NOTICE);
            if (!c.told) {
                EXPECT_EQ(line, nullptr);
                continue;
            }
            EXPECT_TRUE(prompter->Boxes().empty()) << Texts(prompter->Boxes());
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->text().remove(QChar(0x200B)).toStdString(),
                      "New, empty registry: no serial counter, no passed numbers (" + db + ").");
            EXPECT_FALSE(line->isHidden());
            dialog.EndDialog(IDCANCEL);
        }
    }
}

// The path has no blanks, so the line breaks after each '/' (inside a
// folder name only when that name alone is wider than the line) and grows
// to the lines it needs: however long the path or a folder's name, every
// line of it fits the label's width and the label is as high as its lines.
TEST_F(StartupTest, TheNewRegistryLineShowsAPathOfAnyLengthWhole) {
    CEEP master;
    const struct {
        size_t length;  // of the whole path
        size_t folder;  // the longest folder name in it
    } cases[] = {{46, 20}, {92, 20}, {250, 20}, {87, 60}, {147, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string path = "/home/operator";
        while (path.size() + 12 < c.length) {
            path += "/" + std::string(std::min(c.folder, c.length - path.size() - 13), 'f');
        }
        path += "/registry.db";
        ASSERT_EQ(path.size(), c.length);
        CInfoDlg dialog;
        dialog.masterImage = &master;
        dialog.Create();
        const std::string notice =
            "New, empty registry: no serial counter, no passed numbers (" + path + ").";
        dialog.ShowRegistryNotice(notice);
        auto* line = DlgItem<QLabel>(&dialog, CInfoDlg::IDC_REGISTRY_NOTICE);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text().remove(QChar(0x200B)).toStdString(), notice);
        // The lines as the label draws them at its width.
        const int width = line->contentsRect().width();
        QTextLayout layout(line->text(), line->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal needed = 0;
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            row.setLineWidth(width);
            EXPECT_LE(row.naturalTextWidth(), width) << "line " << row.lineNumber();
            needed += row.height();
        }
        layout.endLayout();
        const int lineHeight = line->fontMetrics().height();
        EXPECT_GE(line->contentsRect().height(), qCeil(needed));
        EXPECT_LT(line->contentsRect().height(), qCeil(needed) + lineHeight);
        EXPECT_LT(line->geometry().bottom(), dialog.height());
    }
}

}  // namespace
