// The EEPROM editor's tests: the editor opened on the emulated bench, its
// boxes by control id, the boxes shown since a mark, a firmware file loaded
// through the file chooser, and a Write run through the configure dialog
// to its end.
#pragma once

#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tools/eep_edit_config_dlg.h"
#include "tools/eep_edit_dlg.h"
#include "tools_fixture.h"
#include "ui/prompter.h"

namespace eep_edit_testing {

using station::CEepEditDlg;
using station::DlgItem;
using tools_testing::HexFirmware;

class EepEditTest : public tools_testing::ToolsTest {
protected:
    void Open() {
        editor_ = std::make_unique<CEepEditDlg>();
        editor_->Create();
        editor_->show();
    }
    QLineEdit* Edit(int id) { return DlgItem<QLineEdit>(editor_.get(), id); }
    QString Text(int id) { return Edit(id)->text(); }
    // The last box shown since Mark(), or nothing.
    void Mark() { mark_ = prompter->Boxes().size(); }
    QString LastBox() {
        const auto boxes = prompter->Boxes();
        return boxes.size() <= mark_ ? QString()
                                     : QString::fromStdU16String(boxes.back().request.text);
    }
    std::vector<uint8_t> LoadFirmware(uint8_t seed = 1) {
        const std::string path = Path("main" + std::to_string(seed) + ".hex");
        std::vector<uint8_t> code = HexFirmware(path, seed);
        chooser->QueuePath(QString::fromStdString(path));
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_USE_FW);
        return code;
    }
    // The next answer of whichever test prompter is in place.
    static void Answer(int answer) {
        auto prompter = std::dynamic_pointer_cast<ui::TestPrompter>(ui::CurrentPrompter());
        ASSERT_NE(prompter, nullptr);
        prompter->QueueAnswer(answer);
    }
    // Write of an image without firmware, Yes to the question that asks
    // first.
    QString WriteWithoutFirmware() {
        Answer(IDYES);
        return Write();
    }
    // Save and Write both stop at a box beginning with refusal: no file is
    // asked for, no configure dialog runs and the image is as it was.
    void ExpectSaveAndWriteRefused(const QString& refusal) {
        const std::vector<uint8_t> image(editor_->editImage.config,
                                         editor_->editImage.config + CEEP::kConfigSize);
        ui_testing::ScopedModalHandler never([](ui::Dialog& shown) {
            ADD_FAILURE() << "the configure dialog ran";
            shown.EndDialog(IDCANCEL);
        });
        for (int button : {CEepEditDlg::IDC_SAVE_EEP, CEepEditDlg::IDC_WRITE}) {
            const size_t asked = chooser->Requests().size();
            Mark();
            station_testing::Click(editor_.get(), button);
            EXPECT_TRUE(LastBox().startsWith(refusal)) << LastBox().toStdString();
            EXPECT_EQ(chooser->Requests().size(), asked);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), editor_->editImage.config))
                << "nothing of the boxes reached the image";
        }
    }
    // Presses Write and lets the configure dialog run to its end; the log
    // it showed.
    QString Write() {
        QString log;
        ui_testing::ScopedModalHandler script([&](ui::Dialog& shown) {
            auto* configure = dynamic_cast<station::CEepEditConfigDlg*>(&shown);
            ASSERT_NE(configure, nullptr);
            EXPECT_TRUE(Pump([&] { return configure->WorkerRunning(); }));
            // Escape does not end it while the worker runs.
            QTest::keyClick(configure, Qt::Key_Escape);
            EXPECT_TRUE(configure->isVisible() || !configure->WorkerRunning());
            EXPECT_TRUE(Pump([&] {
                log = configure->LogText();
                return !configure->isVisible();
            }));
        });
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_WRITE);
        return log;
    }

    std::unique_ptr<CEepEditDlg> editor_;
    size_t mark_ = 0;
};

}  // namespace eep_edit_testing
