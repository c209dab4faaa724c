// The format dialog, run directly (the editor keeps its button hidden): a
// lettered device is quick-formatted, a Cancel writes nothing, the format's
// progress fills the bar, and the dialog closes itself half a second after
// its worker.
#include <gtest/gtest.h>

#include <QProgressBar>

#include "host_disk.h"
#include "platform/volume.h"
#include "tools/format_dlg.h"
#include "tools_fixture.h"
#include "win32/file.h"
#include "win32/message.h"
#include "win32/volume.h"

namespace {

using station::FormatMsgProgressBar;

class FormatDlgTest : public tools_testing::ToolsTest {
protected:
    // Runs the dialog for device 0; the boxes it showed.
    std::vector<std::string> Run() {
        const size_t before = prompter->Boxes().size();
        FormatMsgProgressBar dialog;
        dialog.formatDevice = DeviceAt(0);
        ui_testing::ScopedModalHandler script(
            [&](ui::Dialog& shown) { EXPECT_TRUE(Pump([&] { return !shown.isVisible(); })); });
        dialog.DoModal();
        std::vector<std::string> texts;
        const auto boxes = prompter->Boxes();
        for (size_t i = before; i < boxes.size(); ++i) {
            texts.push_back(QString::fromStdU16String(boxes[i].request.text).toStdString());
        }
        return texts;
    }
    std::string Label() {
        char name[64] = {};
        GetVolumeInformationA("E:\\", name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0);
        return name;
    }
};

TEST_F(FormatDlgTest, ALetteredDeviceIsFormattedAfterOk) {
    emulator::BridgeOptions options = tools_testing::Flash();
    options.cdromArea = false;  // the volume lies where the disk's partition says
    options.diskSectors = 1 << 16;
    MakeBench({options}, {"E"});
    const std::string label = Label();
    ASSERT_NE(label, "Portable disk");
    prompter->QueueAnswer(IDCANCEL);
    std::vector<std::string> boxes = Run();
    ASSERT_EQ(boxes.size(), 2u);
    // Enter at the box is Cancel (the platform's test shows the flag's effect).
    EXPECT_EQ(prompter->Boxes()[0].request.type & MB_DEFMASK, MB_DEFBUTTON2);
    EXPECT_EQ(boxes[1], "\tFormat disk fail\tnRet=0\t");
    EXPECT_EQ(Label(), label);

    prompter->QueueAnswer(IDOK);
    boxes = Run();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(
        boxes[0],
        "Format disk will lost data.\r\nDevice 0\r\nIf press OK to continu,or press CANCEL to "
        "exit.");
    EXPECT_EQ(boxes[1], "Format disk success");
    EXPECT_EQ(Label(), "Portable disk");
}

// A format that cannot empty the volume is told as failed, with the
// library's result, and the volume keeps its label and its files; once
// the volume can be emptied, the same dialog formats it.
TEST_F(FormatDlgTest, AFormatThatCannotEmptyTheVolumeIsToldAsFailed) {
    emulator::BridgeOptions options = tools_testing::Flash();
    options.cdromArea = false;
    options.diskSectors = 1 << 16;
    MakeBench({options}, {"E"});
    const std::string label = Label();
    HANDLE file = CreateFileA("E:\\old.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    auto oldFileThere = [] {
        HANDLE f = CreateFileA("E:\\old.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            return false;
        }
        CloseHandle(f);
        return true;
    };
    std::shared_ptr<platform::Volume> volume = platform::machine::FindMount('E')->volume;
    volume->SetFaults({.emptying = true});

    prompter->QueueAnswer(IDOK);
    std::vector<std::string> boxes = Run();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "\tFormat disk fail\tnRet=-241\t");
    EXPECT_EQ(Label(), label);
    EXPECT_TRUE(oldFileThere());

    volume->SetFaults({});
    prompter->QueueAnswer(IDOK);
    boxes = Run();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Format disk success");
    EXPECT_EQ(Label(), "Portable disk");
    EXPECT_FALSE(oldFileThere());
}

// The record goes where the host reads the disk, on every kind of bridge:
// after OK only the medium sector the host reads as LBA 0 changed, and its
// partition fits the disk the host sees; after Cancel nothing changed.
TEST_F(FormatDlgTest, AnUnletteredDeviceIsPartitionedWhereTheHostReadsIt) {
    struct Kind {
        const char* name;
        bool cdromArea, security, cdromUnit;
        uint64_t hostZero;  // the medium sector the host reads as LBA 0
    };
    const Kind kinds[] = {
        {"default", true, true, false, 0x7D800},
        {"no CD-ROM area", false, true, false, 0},
        {"no security block", true, false, false, 0},
        {"a CD-ROM unit beside the disk", true, true, true, 0x7D800},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        emulator::BridgeOptions options = tools_testing::Flash();
        options.cdromArea = kind.cdromArea;
        options.security = kind.security;
        options.cdromUnit = kind.cdromUnit;
        MakeBench({options});
        const std::vector<uint8_t> image(512, 0xC3);
        Chip().Medium().Write(0, 1, image.data());  // the CD-ROM image, or the user's sector
        const testing_support::MediumSnapshot before = Chip().Medium().Snapshot();
        prompter->QueueAnswer(IDCANCEL);
        std::vector<std::string> boxes = Run();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1], "\tSet disk partition fail\tnRet=0\t");
        const auto asked = prompter->Boxes();
        EXPECT_EQ(asked[asked.size() - 2].request.type & MB_DEFMASK,
                  MB_DEFBUTTON2);  // Enter: Cancel
        EXPECT_EQ(testing_support::ChangedSectors(before, Chip().Medium().Snapshot()),
                  std::vector<uint64_t>{});

        prompter->QueueAnswer(IDOK);
        boxes = Run();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1], "Partition disk success,Please replug device");
        EXPECT_EQ(testing_support::ChangedSectors(before, Chip().Medium().Snapshot()),
                  std::vector<uint64_t>{kind.hostZero});
        const testing_support::FirstEntry entry =
            testing_support::ReadFirstEntry(testing_support::HostSector(Chip(), 0));
        EXPECT_TRUE(entry.signature);
        EXPECT_EQ(entry.first, 63u);
        EXPECT_TRUE(entry.FitsDisk(testing_support::HostSectors(Chip()))) << entry.count;
    }
}

// The format's last report, 110, shows as a full bar of 0..100; only the
// low 16 bits of lParam are the percentage.
TEST_F(FormatDlgTest, TheFormatsFinalReportOf110FillsTheBar) {
    emulator::BridgeOptions options = tools_testing::Flash();
    options.cdromArea = false;
    options.diskSectors = 1 << 16;
    MakeBench({options}, {"E"});
    prompter->QueueAnswer(IDOK);
    FormatMsgProgressBar dialog;
    dialog.formatDevice = DeviceAt(0);
    std::vector<int> shown;
    QObject::connect(dialog.Progress(), &QProgressBar::valueChanged,
                     [&](int value) { shown.push_back(value); });
    ui_testing::ScopedModalHandler script([&](ui::Dialog& running) {
        ASSERT_TRUE(Pump([&] { return !dialog.WorkerRunning(); }));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), 100);
        SendMessageA(dialog.GetSafeHwnd(), dialog.formatMessageId, 0, (7 << 16) | 40);
        EXPECT_EQ(dialog.Progress()->value(), 40);
        SendMessageA(dialog.GetSafeHwnd(), dialog.formatMessageId, 0, 110);
        EXPECT_EQ(dialog.Progress()->value(), 100);
        EXPECT_TRUE(Pump([&] { return !running.isVisible(); }));
    });
    dialog.DoModal();
    EXPECT_EQ(Label(), "Portable disk");
}

// After a Cancel the dialog stays half a second, on the platform clock,
// then closes itself.
TEST_F(FormatDlgTest, TheDialogClosesItselfHalfASecondAfterACancel) {
    MakeBench({tools_testing::Flash()});
    prompter->QueueAnswer(IDCANCEL);
    FormatMsgProgressBar dialog;
    dialog.formatDevice = DeviceAt(0);
    DWORD ended = 0;
    DWORD closed = 0;
    ui_testing::ScopedModalHandler script([&](ui::Dialog& running) {
        QElapsedTimer real;
        real.start();
        while (running.isVisible() && real.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ui::FireDueTimers();
            const DWORD now = GetTickCount();
            if (ended == 0 && !dialog.WorkerRunning()) {
                ended = now;
            }
            if (!running.isVisible()) {
                closed = now;
            }
            Sleep(1);
        }
    });
    dialog.DoModal();
    ASSERT_NE(ended, 0u);
    ASSERT_NE(closed, 0u);
    EXPECT_GE(closed - ended, FormatMsgProgressBar::kCloseDelayMs);
    EXPECT_LE(closed - ended, FormatMsgProgressBar::kCloseDelayMs + 2);
    EXPECT_EQ(prompter->Boxes().back().request.text, u"\tSet disk partition fail\tnRet=0\t");
}

TEST_F(FormatDlgTest, NoDeviceFailsWith204) {
    MakeBench({});
    const std::vector<std::string> boxes = Run();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "\tSearch device reload fail!!!\tnRet=0\t");
}

}  // namespace
