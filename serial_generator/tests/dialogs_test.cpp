// The station-id and date dialogs as the operator sees them: opened
// offscreen by the generator's initialisation, looked at and grabbed.
#include "generator_fixture.h"

namespace {

using namespace tallo_testing;

TEST_F(GeneratorTest, TheDialogsShowTheirTextsAndCanBeGrabbed) {
    std::vector<std::string> grabbed;
    ui_testing::ScopedModalHandler look([&](ui::Dialog& dialog) {
        std::string name = dialog.metaObject()->className();
        // The image is named after the class without its namespace: the first colon of
        // tallo::CStationDlg is at 5, so the name starts at 7.
        QImage image =
            ui_testing::Grab(dialog, TAVRIX_TEST_IMAGES, name.substr(name.find(':') + 2));
        EXPECT_TRUE(ui_testing::ShowsSomething(image)) << name;
        grabbed.push_back(name + " " + dialog.windowTitle().toStdString());
        if (name == "tallo::CStationDlg") {
            auto* list = dialog.findChild<QComboBox*>("1003");
            QStringList items;
            for (int i = 0; i < list->count(); ++i) {
                items << list->itemText(i);
            }
            EXPECT_EQ(items.join(',').toStdString(), "0,1,2,3,4,5,6,7,8,9,A,B,C,D,E,F");
            // No StationID is stored in this test's registry, so the list starts at its first
            // entry.
            EXPECT_EQ(list->currentIndex(), 0);
        } else {
            // The first 25 characters are the date line with its line break; the advice after it
            // is not compared here.
            EXPECT_EQ(dialog.findChild<QLabel*>("1006")->text().toStdString().substr(0, 25),
                      "Today is March 05, 2024.\n");
        }
        // The answer lets the initialisation go on to the date dialog and then return 1.
        Press(dialog, IDOK);
    });
    Generator generator;
    ASSERT_EQ(generator.QNInitialize(u"AB"), 1);
    // Checks the order as well as the titles: the station id is asked before the date.
    EXPECT_EQ(grabbed,
              (std::vector<std::string>{"tallo::CStationDlg Station ID", "tallo::CDateDlg Date"}));
}

}  // namespace
