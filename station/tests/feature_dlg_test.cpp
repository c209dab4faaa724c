// The advanced feature settings on an image: the LED and suspend bytes
// against their mode item, value box and explanation, the mode selections,
// boxes that nothing changes, OK and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QtTest/QTest>
#include <span>

#include "setup/feature_dlg.h"
#include "station_testing.h"
#include "widgets/controls.h"

namespace {

using station::CFeatureDlg;
using station::DlgItem;

// The tests share one image and one dialog: a test puts bytes into the image, opens a dialog on
// it, drives the controls, then reads back either the dialog's own bytes or the image. A chosen
// mode shows at once in ledByte or suspendByte, while the image changes only after OK. Open may be
// called repeatedly in a test; each call builds a new dialog from whatever the image then holds.
class FeatureDlgTest : public station_testing::StationTest {
protected:
    BYTE Field(int id) {
        BYTE value = 0;
        image_.GetField(id, &value, 1);
        return value;
    }
    void SetField(int id, BYTE value) { image_.SetField(id, &value, 1); }
    // Replaces any dialog of an earlier call. The image pointer is set before Create, so the
    // controls can be read as soon as this returns.
    void Open() {
        dialog_ = std::make_unique<CFeatureDlg>();
        dialog_->featureImage = &image_;
        dialog_->Create();
        dialog_->show();
    }
    QComboBox* Combo(int id) { return DlgItem<QComboBox>(dialog_.get(), id); }
    QString Label(int id) { return DlgItem<QLabel>(dialog_.get(), id)->text(); }
    // isHidden gives the control's own hide state, whether or not its parents are on screen.
    bool Shown(int id) { return !DlgItem(dialog_.get(), id)->isHidden(); }
    // setCurrentIndex alone does not emit activated, which Qt keeps for a user's choice, so it is
    // emitted by hand. It is sent even when the item is already current, as a user picking the
    // same item again would cause.
    void Select(int id, int item) {
        Combo(id)->setCurrentIndex(item);
        emit Combo(id)->activated(item);
    }

    // Declared before dialog_, so it is destroyed after the dialog that points to it.
    CEEP image_;
    std::unique_ptr<CFeatureDlg> dialog_;
};

// Each value against its band: the mode item, whether the value box
// shows, and the explanation.
struct Band {
    BYTE value;
    int item;
    bool box;
    const char* text;
};

TEST_F(FeatureDlgTest, EachLedAndSuspendValueShowsItsBand) {
    // The values sit on the band edges. In the timer band the period is value * 10 ms: 127 gives
    // 1270 ms, and 1 / 1.27 s is 0.787402 Hz. 128 reads like 0.
    const Band led[] = {
        {0, 0, false, "Decided by P3_0 : LOW=DASP mode\r\t\t     HI=TIMER mode (2Hz)"},
        {50, 1, true, "TIMER mode (unit 10ms) : 500ms ( 2.000000Hz )"},
        {127, 1, true, "TIMER mode (unit 10ms) : 1270ms ( 0.787402Hz )"},
        {128, 0, false, "Decided by P3_0 : LOW=DASP mode\r\t\t     HI=TIMER mode (2Hz)"},
        {129, 2, false, "DASP mode : LED is lighter"},
    };
    // Two units meet between 240 and 241: 240 * 5 is 1200 sec, while (241 - 240) * 30 is 30 min
    // and (251 - 240) * 30 is 330 min. 254 reads like 0.
    const Band suspend[] = {
        {0, 0, false, "Timeout disabled"},
        {1, 1, true, "Corresponding timeout period    5 sec ( unit 5 sec : value *5 )"},
        {240, 1, true, "Corresponding timeout period 1200 sec ( unit 5 sec : value *5 )"},
        {241, 2, true, "Corresponding timeout period   30 min ( unit 30 min : (value -240)*30 )"},
        {251, 2, true, "Corresponding timeout period  330 min ( unit 30 min : (value -240)*30 )"},
        {252, 3, false, "Corresponding timeout period 21 min"},
        {253, 4, false, "Period between 8 and 12 hrs"},
        {254, 0, false, "Timeout disabled"},
        {255, 5, false, "Corresponding timeout period 21 min 15 sec"},
    };
    const struct {
        int field, mode, box, text;
        // A span lets tables of different lengths share one loop.
        std::span<const Band> bands;
    } settings[] = {
        {CEEP::kFieldAccessLed, CFeatureDlg::IDC_LED_MODE, CFeatureDlg::IDC_LED_VALUE,
         CFeatureDlg::IDC_LED_TEXT, led},
        {CEEP::kFieldAutoSuspend, CFeatureDlg::IDC_SUSPEND_MODE, CFeatureDlg::IDC_SUSPEND_VALUE,
         CFeatureDlg::IDC_SUSPEND_TEXT, suspend},
    };
    for (const auto& setting : settings) {
        for (const Band& c : setting.bands) {
            // The unary plus turns the BYTE into an int, so the trace prints a number and not a
            // character.
            SCOPED_TRACE(testing::Message() << "field " << setting.field << " value " << +c.value);
            SetField(setting.field, c.value);
            Open();
            EXPECT_EQ(Combo(setting.mode)->currentIndex(), c.item);
            EXPECT_EQ(Shown(setting.box), c.box);
            EXPECT_EQ(Label(setting.text), QString::fromLatin1(c.text));
        }
    }
}

TEST_F(FeatureDlgTest, ModeSelectionsSetTheirValueAndKeepOneInTheBand) {
    SetField(CEEP::kFieldAccessLed, 100);
    SetField(CEEP::kFieldAutoSuspend, 200);
    Open();
    Select(CFeatureDlg::IDC_LED_MODE, 1);  // the mode shown: 100 stays
    EXPECT_EQ(dialog_->ledByte, 100);
    Select(CFeatureDlg::IDC_LED_MODE, 2);
    EXPECT_EQ(dialog_->ledByte, 129);
    // The earlier 100 is not remembered: coming back from another mode gives the band's preset,
    // 50.
    Select(CFeatureDlg::IDC_LED_MODE, 1);
    EXPECT_EQ(dialog_->ledByte, 50);
    Select(CFeatureDlg::IDC_LED_MODE, 0);
    EXPECT_EQ(dialog_->ledByte, 128);
    // The pairs run in order on one dialog, each starting from the value the last one left. Item 1
    // keeps 200 at first because 200 is already in its band, but gives 12 when reached from 241.
    const int expected[][2] = {{1, 200}, {2, 241}, {2, 241}, {1, 12}, {3, 252},
                               {4, 253}, {5, 255}, {0, 0},   {2, 241}};
    for (const auto& [item, value] : expected) {
        Select(CFeatureDlg::IDC_SUSPEND_MODE, item);
        EXPECT_EQ(dialog_->suspendByte, value) << "item " << item;
    }
}

TEST_F(FeatureDlgTest, BoxesChangeByNothingAndOkWritesTheFiveFields) {
    SetField(CEEP::kFieldFeature239, 0x21);  // Vendor String and Breathing LED on
    SetField(CEEP::kFieldFeature10, 0x08);
    SetField(CEEP::kFieldAutoSuspend, 254);
    Open();
    auto* vendor = DlgItem<QCheckBox>(dialog_.get(), CFeatureDlg::IDC_VENDOR_STRING);
    EXPECT_EQ(vendor->text(),
              "Device Manager will show 8 words Vender Description and 16 words Product "
              "Description");
    EXPECT_EQ(DlgItem<QCheckBox>(dialog_.get(), CFeatureDlg::IDC_BREATHING_LED)->text(),
              "Breathing LED enable");
    auto* standby = DlgItem<QCheckBox>(dialog_.get(), 1012);
    // Mouse and keyboard are both tried, as either would normally toggle a check box.
    QTest::mouseClick(standby, Qt::LeftButton);
    standby->setFocus();
    QTest::keyClick(standby, Qt::Key_Space);
    EXPECT_FALSE(standby->isChecked());
    EXPECT_TRUE(vendor->isChecked());
    // Cancel writes nothing.
    Select(CFeatureDlg::IDC_LED_MODE, 2);
    station_testing::Click(dialog_.get(), IDCANCEL);
    EXPECT_EQ(Field(CEEP::kFieldAccessLed), 0);
    EXPECT_EQ(Field(CEEP::kFieldAutoSuspend), 254);
    // OK writes them, 254 as 0.
    Open();
    Select(CFeatureDlg::IDC_LED_MODE, 2);
    station_testing::Click(dialog_.get(), IDOK);
    EXPECT_EQ(Field(CEEP::kFieldAccessLed), 129);
    EXPECT_EQ(Field(CEEP::kFieldAutoSuspend), 0);
    // Both feature bytes come through OK with the bits they had, so the untouched boxes cost no
    // setting.
    EXPECT_EQ(Field(CEEP::kFieldFeature239), 0x21);
    EXPECT_EQ(Field(CEEP::kFieldFeature10), 0x08);
}

// A value box that holds no number from 0 to 255 is refused with the range
// message whenever the controls are read (its change, a mode chosen, OK),
// and nothing changes: the value, its mode, its box, the image.
TEST_F(FeatureDlgTest, AValueOutOfRangeOrNotANumberIsRefusedAndChangesNothing) {
    const struct {
        const char* what;
        int box, mode, text;
        // A pointer to member lets the same loop check ledByte and suspendByte.
        int CFeatureDlg::*member;
    } boxes[] = {
        {"LED", CFeatureDlg::IDC_LED_VALUE, CFeatureDlg::IDC_LED_MODE, CFeatureDlg::IDC_LED_TEXT,
         &CFeatureDlg::ledByte},
        {"suspend", CFeatureDlg::IDC_SUSPEND_VALUE, CFeatureDlg::IDC_SUSPEND_MODE,
         CFeatureDlg::IDC_SUSPEND_TEXT, &CFeatureDlg::suspendByte},
    };
    for (const auto& box : boxes) {
        // 256 is the first number past the range, and "5x" shows that leading digits are not
        // enough.
        for (const char* typed : {"", "300", "256", "-1", "5x"}) {
            SCOPED_TRACE(testing::Message() << box.what << " \"" << typed << "\"");
            // Both fields are set anew each round, because the round before ended by storing 7 in
            // one of them.
            SetField(CEEP::kFieldAccessLed, 50);
            SetField(CEEP::kFieldAutoSuspend, 12);
            Open();
            const QString explanation = Label(box.text);
            ui_testing::ScopedPrompter prompter;
            DlgItem<QLineEdit>(dialog_.get(), box.box)->setText(QString::fromLatin1(typed));
            Select(box.mode, 2);
            station_testing::Click(dialog_.get(), IDOK);
            // One box each for the text change, the mode selection and OK.
            ASSERT_EQ(prompter->Boxes().size(), 3u);
            for (const auto& shown : prompter->Boxes()) {
                EXPECT_EQ(shown.request.text, u"Please enter an integer between 0 and 255.");
            }
            EXPECT_EQ(dialog_.get()->*box.member, box.box == CFeatureDlg::IDC_LED_VALUE ? 50 : 12);
            // Item 2 was selected above, so the refusal also has to put the combo back to item 1.
            EXPECT_EQ(Combo(box.mode)->currentIndex(), 1);
            EXPECT_TRUE(Shown(box.box));
            EXPECT_EQ(Label(box.text), explanation);
            // A refused OK leaves the dialog open, which lets the value be corrected below.
            EXPECT_TRUE(dialog_->isVisible());
            EXPECT_EQ(Field(CEEP::kFieldAccessLed), 50);
            EXPECT_EQ(Field(CEEP::kFieldAutoSuspend), 12);
            // Corrected, the value is taken.
            DlgItem<QLineEdit>(dialog_.get(), box.box)->setText(QStringLiteral("7"));
            station_testing::Click(dialog_.get(), IDOK);
            // Still three: neither the corrected text nor the second OK raised another box.
            EXPECT_EQ(prompter->Boxes().size(), 3u);
            EXPECT_EQ(Field(box.box == CFeatureDlg::IDC_LED_VALUE ? CEEP::kFieldAccessLed
                                                                  : CEEP::kFieldAutoSuspend),
                      7);
        }
    }
}

}  // namespace
