// The station's smaller windows offscreen: the string table, the prompt
// window and its banner, the per-port list's bars, the settings and their
// dialogs, the barcode limit, the engineer-mode password, the about box,
// and every window drawn as an image.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "app/list_ctrl_ex.h"
#include "app/main_dlg.h"
#include "app/text_helpers.h"
#include "app/warn_dlg.h"
#include "app/window_placement.h"
#include "platform/registry_volatile.h"
#include "setup/about_dlg.h"
#include "setup/barcode_dlg.h"
#include "setup/engineer_password.h"
#include "setup/info_dlg.h"
#include "setup/io_test_dlg.h"
#include "setup/password_dlg.h"
#include "setup/setting_dlg.h"
#include "setup/station_settings.h"
#include "station_testing.h"
#include "ui/version.h"
#include "widgets/status_strings.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace {

using station::DlgItem;
using station_testing::Click;
using station_testing::TypeInto;
using ui_testing::ScopedModalHandler;
using ui_testing::ScopedPrompter;

// The range holds 95 ids without a gap. The ids on either side, 114 and 210, must give an empty
// text, which is how a caller can tell an id without a text.
TEST(StatusStringsTest, EveryIdFrom115To209HasItsTextAndOthersNone) {
    for (UINT id = 115; id <= 209; ++id) {
        EXPECT_FALSE(station::LoadStationString(id).isEmpty()) << id;
    }
    EXPECT_TRUE(station::LoadStationString(210).isEmpty());
    EXPECT_TRUE(station::LoadStationString(114).isEmpty());
    EXPECT_EQ(station::LoadStationString(127), "Writting configure & FW...");
    EXPECT_EQ(station::LoadStationString(147), "Write test...\r\n");
    EXPECT_EQ(
        station::LoadStationString(194),
        "Incorrect firmware checksum!\r\nDevice will run ROM Code \"), _T(\"Firmware checksum "
        "empty");
    // This text is itself a printf format. It must keep a hexadecimal conversion first and a
    // decimal one second, since the arguments go in as offset and then length; 0x1F00 and 32 show
    // the order.
    const QByteArray format = station::LoadStationString(183).toLatin1();
    EXPECT_EQ(QString::asprintf(format.constData(), 0x1F00, 32),
              "Programming FLASH failed\nOffset=0x1F00, Length=32");
}

// The window the prompt's Cancel reaches.
class MainWindowStandIn : public ui::Dialog {
public:
    // Grows by one for each Cancel that reaches this window; a key or button that must not end the
    // main window leaves it alone.
    int cancels = 0;

protected:
    // Does not call the base method, so the window is not ended and can be cancelled again by the
    // next case.
    void OnCancel() override { ++cancels; }
};

// Pixels of exactly this colour in image.
int CountColour(const QImage& image, QColor colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixelColor(x, y).rgb() == colour.rgb();
        }
    }
    return count;
}

TEST(PromptWindowTest, TheBannerShowsOkInGreenAndNgInRedAndOnlyCancelEndsTheMainWindow) {
    MainWindowStandIn mainWindow;
    station::CWarnDlg prompt(&mainWindow);
    prompt.captionText = station::LoadStationString(station::IDS_ATTENTION);
    // Set before Create(), like the caption, so that the window is built without a visible OK
    // button.
    prompt.showOkButton = 0;
    prompt.Create();
    prompt.SetPromptIcon(station::CWarnDlg::kPlugInIcon);
    // An empty text hides the banner: a prompt that asks for the next device carries no result.
    station::ShowResultBanner(&prompt, {}, false);
    prompt.ShowPrompt(station::IDS_PLUG_IN);
    EXPECT_EQ(prompt.windowTitle(), "Attention");
    EXPECT_EQ(DlgItem<QLabel>(&prompt, station::CWarnDlg::IDC_PROMPT)->text(),
              "Please plug in an unconfigured device via USB cable...");
    EXPECT_TRUE(prompt.okButton()->isHidden());
    EXPECT_EQ(prompt.cancelButton()->text(), "Cancel");
    const QRect cancel = prompt.cancelButton()->geometry();
    // With OK hidden, Cancel alone stands in the middle. One pixel is allowed for the rounding of
    // odd widths.
    EXPECT_NEAR(cancel.center().x(), prompt.width() / 2, 1);
    EXPECT_TRUE(prompt.banner()->isHidden());

    const QColor green(0, 128, 0), red(255, 0, 0);
    struct Case {
        const char* text;
        bool green;
        QColor shown, absent;
    };
    // The same prompt is used for both results, so the second round also proves that the red
    // banner leaves nothing of the green one behind.
    for (const Case& c : {Case{"OK", true, green, red}, Case{"N/G", false, red, green}}) {
        SCOPED_TRACE(c.text);
        prompt.SetPromptIcon(station::CWarnDlg::kResultIcon);
        station::ShowResultBanner(&prompt, c.text, c.green);
        prompt.ShowPrompt(station::IDS_UNPLUG);
        EXPECT_FALSE(prompt.banner()->isHidden());
        EXPECT_EQ(prompt.banner()->text(), c.text);
        QImage banner = ui_testing::Grab(*prompt.banner());
        // A lower bound, because the number of fully coloured pixels depends on the font. The
        // other colour must be missing altogether.
        EXPECT_GT(CountColour(banner, c.shown), 20);
        EXPECT_EQ(CountColour(banner, c.absent), 0);
    }
    EXPECT_EQ(DlgItem<QLabel>(&prompt, station::CWarnDlg::IDC_PROMPT)->text(),
              "Please unplug this device...");

    // Enter (a barcode scanner's, say) is the hidden OK's: it closes the
    // prompt and never reaches the main window, wherever the focus is.
    for (QWidget* focus :
         {static_cast<QWidget*>(prompt.cancelButton()), static_cast<QWidget*>(&prompt)}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(focus == &prompt ? "on the window" : "on Cancel");
            // Shown again in each round because the key before closed it.
            prompt.ShowPrompt(station::IDS_PLUG_IN);
            focus->setFocus();
            // Qt names the main key Return and the one on the number pad Enter, and the latter
            // carries the keypad modifier. Both must do the same.
            QTest::keyClick(focus, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_FALSE(prompt.isVisible());
            // A hidden button can still be the default one: the prompt ends with OK's result,
            // which is how a caller tells Enter from Cancel.
            EXPECT_EQ(prompt.result(), IDOK);
            EXPECT_EQ(mainWindow.cancels, 0);
        }
    }

    // Only Cancel, Escape and the close box end the main window.
    const std::pair<const char*, std::function<void()>> enders[] = {
        {"Cancel", [&] { prompt.cancelButton()->click(); }},
        {"Escape", [&] { QTest::keyClick(&prompt, Qt::Key_Escape); }},
        {"close box", [&] { prompt.close(); }},
    };
    int cancels = 0;
    for (const auto& [name, end] : enders) {
        SCOPED_TRACE(name);
        prompt.ShowPrompt(station::IDS_PLUG_IN);
        end();
        EXPECT_FALSE(prompt.isVisible());
        // The expected count rises by one per way out, 1, 2 and 3, so a way that told the main
        // window twice or not at all would show at its own name.
        EXPECT_EQ(mainWindow.cancels, ++cancels);
    }
}

// The main window opens beside the bench window, never over it; on a
// screen too narrow for both, the bench keeps to the screen's right edge.
TEST(MainWindowTest, TheMainWindowAndTheBenchWindowSitSideBySide) {
    struct Case {
        const char* name;
        QRect screen;
        bool fits;
    };
    // With the gap of 8 the two need 700 + 8 + 760 = 1468 pixels. That fits a width of 1600. At
    // 1280 the bench is set back to 1280 - 760 = 520 and so overlaps the main window.
    const QSize main(700, 520), bench(760, 420);
    const Case cases[] = {
        {"wide screen", QRect(0, 0, 1600, 1000), true},
        {"screen not at the origin", QRect(1920, 40, 1600, 1000), true},
        {"narrow screen", QRect(0, 0, 1280, 800), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const station::SideBySide places = station::PlaceSideBySide(c.screen, main, bench, 8);
        const QRect left(places.left, main), right(places.right, bench);
        EXPECT_EQ(left.topLeft(), c.screen.topLeft());
        // Holds for the narrow screen too: overlapping is accepted there, leaving the screen is
        // not.
        EXPECT_TRUE(c.screen.contains(right));
        EXPECT_EQ(left.intersects(right), !c.fits);
    }
}

// The port list takes no input, yet reads in the normal colours: its text
// is dark, not the greyed text of a disabled control.
TEST(MainWindowTest, ThePortListTakesNoClicksAndDrawsItsTextInNormalColours) {
    station::CTavrixMFGDlg window;
    station::CListCtrlEx& list = *window.portList;
    list.InsertColumn(0, "HubPort");
    list.InsertColumn(1, "Serial number");
    list.SetColumnWidth(1, 200);
    list.InsertItem(0, "1");
    list.SetItemText(0, 1, "TVX000000100");
    window.show();
    // The cell's place is only settled once the window is really shown, and the click below needs
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint cell = list.visualItemRect(list.item(0, 1)).center();
    // A double click covers both ways in: it would select the cell, and in an editable table it
    // would open an editor.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    EXPECT_TRUE(list.selectedItems().isEmpty());
    EXPECT_EQ(list.viewport()->findChild<QLineEdit*>(), nullptr);  // no cell editor
    const QImage image = list.viewport()->grab().toImage();
    // Starts from white and keeps the darkest grey value found. Text in the normal colour goes
    // well below 80, while greyed text would stay above it.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
    }
    EXPECT_LT(darkest, 80);
}

// Eight rows whose Status cells cover the forms a number can arrive in: with a leading zero,
// empty, not a number and above 100. Each test chooses the height first, because the bars depend
// on which rows are in view.
class PortListTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* titles[] = {"HubPort", "Serial number", "Status", "Port", "Result"};
        for (int column = 0; column < 5; ++column) {
            list_.InsertColumn(column, titles[column]);
            list_.SetColumnWidth(column, 90);
        }
        list_.progressColumn = 2;
        // A horizontal bar would take height from the rows and upset the sum in ShowRows().
        list_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        const char* status[] = {"05", "100", "", "abc", "150", "42", "0", "7"};
        for (int row = 0; row < 8; ++row) {
            list_.InsertItem(row, QString::number(row + 1));
            list_.SetItemText(row, 2, status[row]);
        }
    }
    // Room for rows whole rows and part of one more.
    void ShowRows(int rows) {
        // Header, whole rows, half a row and the frame on both sides. The half row is there on
        // purpose: it is in view but not whole, and must get no bar.
        const int height = list_.horizontalHeader()->height() + list_.rowHeight(0) * rows +
                           list_.rowHeight(0) / 2 + 2 * list_.frameWidth();
        list_.resize(500, height);
        list_.show();
    }
    // Reads the bars back as pairs. A bar's id is kept as its object name, so it can be checked
    // apart from its place in the list.
    std::vector<std::pair<int, int>> Bars() const {  // (id, position)
        std::vector<std::pair<int, int>> bars;
        for (QProgressBar* bar : list_.ProgressBars()) {
            bars.emplace_back(bar->objectName().toInt(), bar->value());
        }
        return bars;
    }

    station::CListCtrlEx list_;
};

TEST_F(PortListTest, EachFullyVisibleRowGetsABarAtItsStatusNumber) {
    ShowRows(10);
    // The id is 1024 plus the row. "05" becomes 5, the empty cell and "abc" become 0, and "150" is
    // held at 100. There is room for ten rows, so all eight have a bar.
    EXPECT_EQ(Bars(), (std::vector<std::pair<int, int>>{{1024, 5},
                                                        {1025, 100},
                                                        {1026, 0},
                                                        {1027, 0},
                                                        {1028, 100},
                                                        {1029, 42},
                                                        {1030, 0},
                                                        {1031, 7}}));
    const QRect cell = list_.visualRect(list_.model()->index(1, 2));
    // The bar lies inside its cell, one pixel down, four narrower and two lower, so the cell's
    // borders stay visible.
    EXPECT_EQ(list_.ProgressBars()[1]->geometry(),
              QRect(cell.left(), cell.top() + 1, cell.width() - 4, cell.height() - 2));

    list_.SetItemText(2, 2, "63");  // what "ConfigureMessage" writes
    // The bar follows the cell's text at once; no redraw is asked for in between.
    EXPECT_EQ(Bars()[2], std::make_pair(1026, 63));
}

TEST_F(PortListTest, AScrolledListHasBarsOnlyForTheRowsInView) {
    ShowRows(5);
    list_.verticalScrollBar()->setValue(2);
    // Makes sure the scroll bar counts in rows, so that the value 2 puts row 2 at the top.
    ASSERT_EQ(list_.rowAt(0), 2);
    // Rows 2 to 6 are whole and row 7 is the half one, so 1031 is missing. The ids go with the
    // list's row and not with the place on the screen: the top bar is 1026, not 1024.
    EXPECT_EQ(Bars(), (std::vector<std::pair<int, int>>{
                          {1026, 0}, {1027, 0}, {1028, 100}, {1029, 42}, {1030, 0}}));
    // Bars are widgets of their own, so emptying the table has to remove them as well.
    list_.DeleteAllItems();
    EXPECT_TRUE(list_.ProgressBars().empty());
}

// "ConfigureMessage" on the main window: the Status cell takes the percent
// as "%02d"; the Result cell a rate line for the read/write ids, taken from
// the last record on that row (the first record when none is), or the id's
// text.
TEST(MainWindowTest, ConfigureMessageWritesThePercentAndTheResultText) {
    station::CTavrixMFGDlg window;
    // The number behind this name is given out at run time, so the window has to be told it before
    // it can recognise the message.
    window.configureMessageId = RegisterWindowMessageA("ConfigureMessage");
    for (int column = 0; column < station::kColumnCount; ++column) {
        window.portList->InsertColumn(column,
                                      QString::fromStdU16String(station::kColumnTitles[column]));
    }
    for (int row = 0; row < station::kListRows; ++row) {
        window.portList->InsertItem(row, QString());
    }
    // The row travels in the low word of wParam, the text's id in the high word and the percent in
    // lParam.
    auto send = [&window](int row, UINT id, int percent) {
        window.WindowProc(window.configureMessageId,
                          MAKEWPARAM(static_cast<WORD>(row), static_cast<WORD>(id)), percent);
    };
    // Without records there is no rate to look up, so a late message must leave the row as it is.
    send(0, station::IDS_CONFIGURE_SUCCESS, 50);  // no batch: nothing changes
    EXPECT_EQ(window.portList->GetItemText(0, station::kColStatus), QString());

    window.deviceCount = 3;
    // The count and the length of the array belong together; the search for a row's record runs
    // over them.
    window.portRecords.reset(new CEEP[3]);
    const struct {
        int hubPort, speed;
        double write, read;
    } records[] = {{1, 3, 35.5, 40.25}, {2, 2, 1.5, 2.25}, {2, 2, 7.0, 8.0}};
    // Hub port 2 appears twice with different rates, so the cases can tell which of the two
    // records is used.
    for (int i = 0; i < 3; ++i) {
        window.portRecords[i].hubPort = records[i].hubPort;
        window.portRecords[i].usbSpeed = records[i].speed;
        window.portRecords[i].writeSpeed = records[i].write;
        window.portRecords[i].readSpeed = records[i].read;
    }
    // Row r stands for hub port r + 1. Row 1 finds two records for port 2 and shows the later one,
    // 7.00 and 8.00. Row 5 finds none for port 6 and shows the first, 35.50 and 40.25. "USB2.0:OK"
    // comes from the id even though that record's speed is 3, while the bus type in the NG lines
    // comes from the record. Id 999 has no text, so the result is empty but the percent is still
    // written.
    const struct Case {
        int row;
        UINT id;
        int percent;
        const char* status;
        const char* result;
    } cases[] = {
        {0, station::IDS_USB30_RW_SUCCESS, 7, "07", "USB3.0:OK->Write:35.50 MB/S->Read:40.25 MB/S"},
        {0, station::IDS_USB20_RW_SUCCESS, 100, "100",
         "USB2.0:OK->Write:35.50 MB/S->Read:40.25 MB/S"},
        {1, station::IDS_READ_LOW_SPEED, 0, "00",
         "USB R/W test:NG->Write:7.00 MB/S->Read:8.00 MB/S->Bus type:2.0"},
        {5, station::IDS_USB30_RW_FAIL, 0, "00",
         "USB R/W test:NG->Write:35.50 MB/S->Read:40.25 MB/S->Bus type:3.0"},
        {2, station::IDS_CONFIGURE_SUCCESS, 100, "100", "Configure Success"},
        {3, 999, 5, "05", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Row 0 is sent to twice: the second message must replace both texts, not add to them.
        send(c.row, c.id, c.percent);
        EXPECT_EQ(window.portList->GetItemText(c.row, station::kColStatus), QString(c.status));
        EXPECT_EQ(window.portList->GetItemText(c.row, station::kColResult), QString(c.result));
    }
}

TEST(TextHelpersTest, AppendingToAnEditKeepsItsLastLineInViewAndAStaticOnlyChangesText) {
    QPlainTextEdit log;
    // Far too low for 40 lines, so the log has to scroll; the later check on the maximum makes
    // sure it really did.
    log.resize(200, 80);
    log.show();
    station::SetEditTabStop(&log);
    // Qt's own default is 80 pixels, so this shows that the call took effect.
    EXPECT_GT(log.tabStopDistance(), 100);
    for (int line = 0; line < 40; ++line) {
        EXPECT_EQ(station::AppendWindowText(QStringLiteral("line %1\r\n").arg(line), &log), 1);
    }
    EXPECT_EQ(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
    EXPECT_GT(log.verticalScrollBar()->maximum(), 0);

    QLabel label("Found device to config");
    // A label has no tab stops to set. The call must accept one all the same, as the helpers are
    // used on both kinds of control.
    station::SetEditTabStop(&label);
    EXPECT_EQ(station::AppendWindowText("\tOK", &label), 1);
    EXPECT_EQ(label.text(), "Found device to config\tOK");
    // The return value tells whether there was a control to write to: 1 for the log and the label,
    // 0 for a null pointer, which must be accepted.
    EXPECT_EQ(station::AppendWindowText("x", nullptr), 0);
}

class SettingsTest : public station_testing::StationTest {};

TEST_F(SettingsTest, AFreshProfileGivesTheDefaultsAndEverySettingRoundTrips) {
    station::StationSettings fresh = station::ReadStationSettings();
    // The reader's defaults and the initial values of the structure have to agree. Changing one
    // without the other fails here.
    EXPECT_EQ(fresh, station::StationSettings{});
    EXPECT_EQ(fresh.minReadU20, 16);
    EXPECT_EQ(fresh.minWriteU20, 16);
    EXPECT_EQ(fresh.minReadU30, 32);
    EXPECT_EQ(fresh.minWriteU30, 32);
    EXPECT_EQ(fresh.testFileLength, 64);
    // The sum is 0 only if all three switches are off, since none of them is negative in the
    // defaults.
    EXPECT_EQ(fresh.enableIoTest + fresh.enableBarCode + fresh.enableReadWriteTest, 0);

    station::StationSettings changed;
    int next = 1;
    // The fields get 101 to 105 in this order. No two are alike, so a value stored under another
    // field's name would come back in the wrong place.
    for (int* value : {&changed.minReadU20, &changed.minWriteU20, &changed.minReadU30,
                       &changed.minWriteU30, &changed.testFileLength}) {
        *value = 100 + next++;
    }
    changed.enableIoTest = changed.enableBarCode = changed.partitionFormatDisk = 1;
    changed.pins.testEnable[3] = 1;  // a hidden pin keeps what is stored
    changed.pins.testType[15] = 1;
    changed.pins.defaultVoltage[8] = 1;
    ASSERT_TRUE(station::WriteStationSettings(changed));
    EXPECT_EQ(station::ReadStationSettings(), changed);

    // Read back as any program would, under the names the registry knows.
    HKEY key = nullptr;
    // Reading past the station's own code fixes the stored form. A station finds its earlier
    // settings by these names, and a value under a changed name would read as its default.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                            "Software\\Quantrel\\Quantrel MFG Kit\\TavrixMFG\\Settings", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    // Pin values carry a two-digit index, so pin 3 is TestEnable03. 101 and 105 are the first and
    // the last number from the loop above.
    for (auto [name, expected] : {std::pair{"Enable I/O test", 1u},
                                  {"TestEnable03", 1u},
                                  {"TestType15", 1u},
                                  {"DefaultVoltage08", 1u},
                                  {"MinReadU20", 101u},
                                  {"TestFileLength", 105u}}) {
        // The size goes in as the room available and comes out as the bytes written, so it is set
        // afresh for each value.
        DWORD type = 0, value = 0, size = sizeof value;
        EXPECT_EQ(
            RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS)
            << name;
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(value, expected) << name;
    }
    RegCloseKey(key);
}

TEST_F(SettingsTest, TheSettingsDialogEditsTheTableAndThePinsThroughTheStartUpDialog) {
    ScopedPrompter prompter;
    auto master = std::make_unique<CEEP>();
    station::CInfoDlg info;
    // The dialog gets only a pointer; the image stays owned by this test and has to live as long
    // as the dialog.
    info.masterImage = master.get();
    info.Create();
    EXPECT_EQ(DlgItem<QLabel>(&info, station::CInfoDlg::IDC_TEST_SWITCHES)->text(),
              "I/O test:Off\nRead/Write test:Off");

    // Set inside the handler and checked after it, once the dialogs are closed.
    bool rangeRefused = false;
    bool lengthFollowsTheBox = false;
    // One handler serves both dialogs: it runs for the settings first and, while that call is
    // still going on, again for the pin table opened from it. The cast tells which of them is
    // shown.
    ScopedModalHandler script([&](ui::Dialog& shown) {
        if (auto* pins = dynamic_cast<station::CIOTest*>(&shown)) {
            // P1_2's row is hidden; its voltage comes back High whatever it shows.
            EXPECT_TRUE(DlgItem(pins, station::CIOTest::kFirstRowId + 4 * 2)->isHidden());
            DlgItem<QCheckBox>(pins, station::CIOTest::kFirstRowId + 1)->setChecked(true);
            DlgItem<QComboBox>(pins, station::CIOTest::kFirstRowId + 2)->setCurrentIndex(1);
            // A row has four ids: kFirstRowId + 4 * pin + column, with the enable box at column 1,
            // the test type at 2 and the default voltage at 3. So 4 * 2 + 3 is the voltage of pin
            // 2 and 4 * 9 + 3 that of pin 9.
            DlgItem<QComboBox>(pins, station::CIOTest::kFirstRowId + 4 * 2 + 3)->setCurrentIndex(0);
            DlgItem<QComboBox>(pins, station::CIOTest::kFirstRowId + 4 * 9 + 3)->setCurrentIndex(0);
            Click(pins, IDOK);
            return;
        }
        auto* settings = dynamic_cast<station::CSettingDlg*>(&shown);
        ASSERT_NE(settings, nullptr);
        // The length only matters to the read/write test, so it stays hidden until that box is
        // checked.
        auto* length = DlgItem(settings, station::CSettingDlg::IDC_TEST_LENGTH);
        EXPECT_TRUE(length->isHidden());
        Click(settings, station::CSettingDlg::IDC_READ_WRITE_TEST);
        lengthFollowsTheBox = !length->isHidden();
        // One above the limit, to be refused with the dialog left open; the 50000 that follows is
        // the highest value taken.
        TypeInto(DlgItem<QLineEdit>(settings, station::CSettingDlg::IDC_MIN_READ_U20), "50001");
        Click(settings, IDOK);
        rangeRefused = settings->isVisible();
        TypeInto(DlgItem<QLineEdit>(settings, station::CSettingDlg::IDC_MIN_READ_U20), "50000");
        // Opens the pin table, which the handler above fills in and closes before this click
        // returns. Only then can OK end the settings.
        Click(settings, station::CSettingDlg::IDC_IO_TEST);
        Click(settings, IDOK);
    });
    // Returns after the settings dialog has closed, so the checks below see the final state.
    info.OnSysCommand(station::CInfoDlg::IDM_SETTINGS);

    EXPECT_TRUE(rangeRefused);
    EXPECT_TRUE(lengthFollowsTheBox);
    // Exactly one box: the refusal of 50001. The accepted 50000 and the pin table raise none.
    ASSERT_EQ(prompter->Boxes().size(), 1u);
    EXPECT_EQ(prompter->Boxes()[0].request.text, u"Please enter an integer between 0 and 50000.");
    station::StationSettings stored = station::ReadStationSettings();
    // The start-up dialog's own copy must match what was stored, or the next batch would run with
    // other settings than the registry shows.
    EXPECT_EQ(stored, info.settings);
    EXPECT_EQ(stored.minReadU20, 50000);
    EXPECT_EQ(stored.enableReadWriteTest, 1);
    EXPECT_EQ(stored.enableIoTest, 1);
    EXPECT_EQ(stored.pins.testEnable[0], 1);
    EXPECT_EQ(stored.pins.testType[0], 1);
    // Pin 2 was set to entry 0 just like pin 9, but its row is hidden and so its voltage is stored
    // as 1; the visible pin 9 keeps the 0 that was chosen.
    EXPECT_EQ(stored.pins.defaultVoltage[2], 1);
    EXPECT_EQ(stored.pins.defaultVoltage[9], 0);
    EXPECT_EQ(DlgItem<QLabel>(&info, station::CInfoDlg::IDC_TEST_SWITCHES)->text(),
              "I/O test:On\nRead/Write test:On");
}

// Every caption of the pin table shows whole ("Default voltage" was cut).
TEST_F(SettingsTest, ThePinTableShowsEveryCaptionWhole) {
    station::CIOTest pins;
    pins.Create();
    // isVisible() is false for all children of a window not yet shown, and the loop below would
    // then check nothing.
    pins.show();
    for (QWidget* control : pins.findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(control);
        auto* box = qobject_cast<QCheckBox*>(control);
        if (control->isVisible() && (label || box)) {
            SCOPED_TRACE((label ? label->text() : box->text()).toStdString());
            // The size hint is the width the caption needs in the current font; a narrower control
            // would cut it off.
            EXPECT_LE(control->sizeHint().width(), control->width());
            // A control's geometry is relative to its parent, so this compares like with like for
            // controls placed directly on the dialog.
            EXPECT_TRUE(pins.rect().contains(control->geometry()));
        }
    }
}

// The test length is one 32-bit byte count of MB x 2^20: 4096 MB would
// wrap to a test of nothing, and a negative length to one of nearly 4 GB.
TEST_F(SettingsTest, TheTestLengthStaysWithinWhatItsByteCountHolds) {
    // The cases lie on both sides of each limit. 4095 x 2^20 is 4293918720 and still fits into 32
    // bits, whereas 4096 x 2^20 is 2^32, which leaves 0.
    struct Case {
        int length;
        bool accepted;
    } const cases[] = {{4095, true}, {1, true}, {4096, false}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        station::StationSettings stored;
        stored.testFileLength = c.length;
        ASSERT_TRUE(station::WriteStationSettings(stored));
        // Writing takes any number, so the check sits in the reading: a stored length outside the
        // range is replaced by the default of 64 and not moved to the nearest limit.
        EXPECT_EQ(station::ReadStationSettings().testFileLength, c.accepted ? c.length : 64);

        ScopedPrompter prompter;
        station::CSettingDlg dialog;
        dialog.settings = station::StationSettings{};
        // Turns on the test the length belongs to before the controls are made, so that the field
        // is shown and in use.
        dialog.settings.enableReadWriteTest = 1;
        dialog.Create();
        TypeInto(DlgItem<QLineEdit>(&dialog, station::CSettingDlg::IDC_TEST_LENGTH),
                 QString::number(c.length));
        // With true the values go from the controls into the settings. A refusal returns false and
        // must leave the old 64 in place, not the refused number.
        EXPECT_EQ(dialog.UpdateData(true), c.accepted);
        EXPECT_EQ(dialog.settings.testFileLength, c.accepted ? c.length : 64);
        if (c.accepted) {
            EXPECT_TRUE(prompter->Boxes().empty());
        } else {
            ASSERT_EQ(prompter->Boxes().size(), 1u);
            EXPECT_EQ(prompter->Boxes()[0].request.text,
                      u"Please enter an integer between 1 and 4095.");
        }
    }
}

TEST_F(SettingsTest, CancellingThePinTableKeepsTheBoxCheckedAndThePinsAsTheyWere) {
    station::CSettingDlg settings;
    settings.settings = station::StationSettings{};  // as the start-up dialog fills them
    // Pin 3 is set beforehand, so the test can tell pins kept as they were from pins reset to
    // their defaults.
    settings.settings.pins.testEnable[3] = 1;
    settings.Create();
    ScopedModalHandler script([](ui::Dialog& shown) {
        // Ticks the enable box of pin 0, a change that must be gone after Cancel.
        DlgItem<QCheckBox>(&shown, station::CIOTest::kFirstRowId + 1)->setChecked(true);
        Click(&shown, IDCANCEL);
    });
    // The click checks the box and opens the table. Cancelling the table takes back only the edits
    // to the pins, not the box that opened it.
    Click(&settings, station::CSettingDlg::IDC_IO_TEST);
    EXPECT_TRUE(DlgItem<QCheckBox>(&settings, station::CSettingDlg::IDC_IO_TEST)->isChecked());
    station::PinTable expected;
    expected.testEnable[3] = 1;
    EXPECT_EQ(settings.settings.pins, expected);
}

// A scanner types its code and Enter. A code of 32 characters is taken; a
// longer one, whole, never becomes a serial number: the box empties, the
// dialog's own line says why (no box, which the Enter would close), the
// rest of it up to its Enter is ignored, and the next scan is taken.
TEST(BarcodeTest, OnlyAScanThatFitsIsTakenAndTheRestOfAnOverLongOneIsIgnored) {
    struct Case {
        const char* name;
        QString scan;
        bool taken;
    };
    // Written in small letters, so the taken code also shows that the dialog turns it into
    // capitals.
    const QString longest = QStringLiteral("quantrelmp0000000000000000000001");
    const Case cases[] = {
        {"32 characters", longest, true},
        {"33 characters", longest + "2", false},
        {"44 characters", longest + "X-0123456789", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_testing::ScopedPrompter boxes;
        station::CBarCodeDlg dialog;
        dialog.ShowPort(6);
        // The texts are copied while the dialog is open and judged after it has ended, when the
        // result is known as well.
        QString afterScan, lineAfterScan, portAfterScan;
        bool openAfterScan = false;
        ScopedModalHandler script([&](ui::Dialog& shown) {
            auto* edit = DlgItem<QLineEdit>(&shown, station::CBarCodeDlg::IDC_BARCODE);
            auto* line = DlgItem<QLabel>(&shown, station::CBarCodeDlg::IDC_TEXT);
            TypeInto(edit, c.scan);
            // Ends the scan. For an over-long code this Enter also ends the part that is ignored,
            // so the next scan starts clean.
            QTest::keyClick(edit, Qt::Key_Return);
            openAfterScan = shown.isVisible();
            afterScan = edit->text();
            lineAfterScan = line->text();
            portAfterScan = DlgItem<QLabel>(&shown, station::CBarCodeDlg::IDC_PORT)->text();
            // Still open means the code was refused. A second, short scan then shows that the
            // dialog goes on working, and also brings DoModal() to its end.
            if (openAfterScan) {
                QTest::keyClicks(edit, "sn-00ab");  // the next scan
                QTest::keyClick(edit, Qt::Key_Return);
            }
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(openAfterScan, !c.taken);
        // A refused code must leave no trace: the result is the second scan alone, not a mixture
        // or a shortened form of the first.
        EXPECT_EQ(dialog.barcode, c.taken ? c.scan.toUpper() : QStringLiteral("SN-00AB"));
        if (!c.taken) {
            EXPECT_EQ(afterScan, "");
            EXPECT_TRUE(lineAfterScan.contains("longer than 32 characters"))
                << lineAfterScan.toStdString();
            EXPECT_EQ(portAfterScan, "Hub port 6") << "the port stays named";
        }
        // Checked for the taken code as well as for the refused ones.
        EXPECT_TRUE(boxes->Boxes().empty()) << station_testing::Texts(boxes->Boxes());
    }
}

// Every line the dialog shows is read whole, the longest a label of 32
// characters can make included, with the port still named below it.
TEST(BarcodeTest, EveryLineTheDialogShowsFitsWhole) {
    // In capitals and at full length, since that is how a code comes out of the dialog and
    // capitals need the most room.
    const QString label = QStringLiteral("QUANTRELMP0000000000000000000001");
    const QString lines[] = {
        QStringLiteral("Please input barcode:\r\n(Max length 32)"),
        QStringLiteral("Serial number not used: \"%1\" was thrown away, please scan it again")
            .arg(label),
        QStringLiteral("Serial number used again: \"%1\" was thrown away, please scan it again")
            .arg(label),
        QStringLiteral("Code already scanned for hub port 32: please scan again"),
    };
    for (const QString& text : lines) {
        SCOPED_TRACE(text.toStdString());
        station::CBarCodeDlg dialog;
        dialog.ShowPort(8);
        // Given before the window is shown, so the text must survive until the dialog is built.
        dialog.ShowLine(text);
        ScopedModalHandler script([&](ui::Dialog& shown) {
            auto* line = DlgItem<QLabel>(&shown, station::CBarCodeDlg::IDC_TEXT);
            auto* port = DlgItem<QLabel>(&shown, station::CBarCodeDlg::IDC_PORT);
            // The height the text needs once wrapped to the label's width. A label that is too low
            // would cut off the last line.
            EXPECT_LE(line->heightForWidth(line->width()), line->height());
            const QFontMetrics metrics(line->font());
            // Wrapping only breaks between words, so the height alone does not catch one long word
            // that runs out at the side. Each word is therefore measured on its own, the
            // 32-character code above all.
            for (const QString& word : line->text().split(QRegularExpression("\\s+"))) {
                EXPECT_LE(metrics.horizontalAdvance(word), line->width()) << word.toStdString();
            }
            // The line may grow downwards only as far as the port's name begins.
            EXPECT_LE(line->geometry().bottom(), port->geometry().top());
            station_testing::Click(&shown, IDCANCEL);
        });
        dialog.DoModal();
    }
}

// A scan that ends with nothing but blanks, or one the batch refuses, is
// not taken at its Enter: the box empties, the reason stays in the
// dialog's line until the next scan begins, and Cancel still gives up.
TEST(BarcodeTest, AnEmptyBlankOrRefusedScanWaitsForTheNextAndCancelStillGivesUp) {
    struct Case {
        const char* name;
        QString scan;
        QString line;
    };
    const Case cases[] = {
        {"empty", QString(), "Empty scan:\nplease scan again"},
        {"blanks", QStringLiteral("   "), "Empty scan:\nplease scan again"},
        {"refused by the batch", QStringLiteral("lbl-1"), "Taken:\nLBL-1"},
    };
    for (const Case& c : cases) {
        // Each refusal is tried with both ways on, as the dialog has to be left in a state that
        // serves either.
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cancel ? ", then Cancel" : ", then a scan"));
            ui_testing::ScopedPrompter boxes;
            station::CBarCodeDlg dialog;
            dialog.ShowPort(3);
            // The batch's say in a scan: a returned text refuses it and becomes the line, nullopt
            // lets it be taken. The code arrives here already in capitals, which is why lbl-1
            // meets LBL-1.
            dialog.checkScan = [](const QString& scan) -> std::optional<QString> {
                if (scan == "LBL-1") {
                    // The reason is given with \r\n, while the label is expected to hold \n alone:
                    // the dialog turns the line ends into the form a label shows.
                    return "Taken:\r\n" + scan;
                }
                return std::nullopt;
            };
            QString boxAfter, lineAfter, lineOnNext, portAfter;
            ScopedModalHandler script([&](ui::Dialog& shown) {
                auto* edit = DlgItem<QLineEdit>(&shown, station::CBarCodeDlg::IDC_BARCODE);
                auto* line = DlgItem<QLabel>(&shown, station::CBarCodeDlg::IDC_TEXT);
                TypeInto(edit, c.scan);
                QTest::keyClick(edit, Qt::Key_Return);
                // Read before anything else is typed, because the next character already changes
                // the line.
                boxAfter = edit->text();
                lineAfter = line->text();
                portAfter = DlgItem<QLabel>(&shown, station::CBarCodeDlg::IDC_PORT)->text();
                if (cancel) {
                    station_testing::Click(&shown, IDCANCEL);
                    return;
                }
                // A single character first, to see that the reason gives way to the usual request
                // as soon as a new scan begins. The rest follows and makes up LBL-2.
                QTest::keyClicks(edit, "l");
                lineOnNext = line->text();
                QTest::keyClicks(edit, "bl-2");
                QTest::keyClick(edit, Qt::Key_Return);
            });
            EXPECT_EQ(dialog.DoModal(), cancel ? IDCANCEL : IDOK);
            EXPECT_EQ(boxAfter, "");
            // For blanks the reason is the same as for an empty scan: what is left after trimming
            // decides.
            EXPECT_EQ(lineAfter, c.line);
            EXPECT_EQ(portAfter, "Hub port 3") << "the port stays named";
            if (!cancel) {
                EXPECT_TRUE(lineOnNext.startsWith("Please input barcode:"))
                    << lineOnNext.toStdString();
                EXPECT_EQ(dialog.barcode, "LBL-2");
            }
            EXPECT_TRUE(boxes->Boxes().empty()) << station_testing::Texts(boxes->Boxes());
        }
    }
}

// Drives the real password dialog by keyboard, so the tests cover the field, the check and the
// dialog's way of refusing together.
class PasswordTest : public station_testing::StationTest {
protected:
    // Types each text in turn and presses OK; the dialog's result, and how
    // many tries it took.
    int Try(std::initializer_list<QString> texts, int* tries) {
        station::CEngineerModePasswordDlg dialog;
        ScopedModalHandler script([&](ui::Dialog& shown) {
            // On a match another dialog opens while this one is still at work, and the same
            // handler is called for it. It is closed at once, or the test would wait for it
            // without end.
            if (dynamic_cast<station::CEngineerModePasswordDlg*>(&shown) == nullptr) {
                shown.EndDialog(IDCANCEL);  // the tool a match opens
                return;
            }
            auto* edit =
                DlgItem<QLineEdit>(&shown, station::CEngineerModePasswordDlg::IDC_PASSWORD);
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            for (const QString& text : texts) {
                // Counted before Enter, so the accepted try is included. The count is added to
                // what the caller passes in, so the caller sets it to 0 first.
                ++*tries;
                TypeInto(edit, text);
                QTest::keyClick(edit, Qt::Key_Return);
                // A dialog that has closed took the password; the remaining texts are not typed.
                if (!shown.isVisible()) {
                    return;
                }
                EXPECT_EQ(edit->text(), "");  // refused: cleared for the next try
            }
            // Reached only when each text was refused, so IDCANCEL as the result means that none
            // matched.
            Click(&shown, IDCANCEL);
        });
        return dialog.DoModal();
    }
};

TEST_F(PasswordTest, TheFactoryPasswordMatchesExactlyAndIsNeverStoredAsText) {
    ScopedPrompter prompter;
    int tries = 0;
    // Capitals and a trailing blank both count as wrong: the text is compared as typed, without
    // trimming or folding.
    EXPECT_EQ(Try({"VAKUR", "vakur "}, &tries), IDCANCEL);
    EXPECT_EQ(tries, 2);
    tries = 0;
    EXPECT_EQ(Try({"Vakur", "vakur"}, &tries), IDOK);
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(prompter->Boxes().empty());  // a wrong password gives no message

    ASSERT_TRUE(station::SetEngineerPassword("Bridge-42"));
    // Read straight from the profile, past the code that checks it, to see what is really kept:
    // the encoded form, which names its algorithm at the front, and no part of the typed text.
    const std::u16string stored = ui::GetProfileString(u"Settings", u"EngineerPasswordHash");
    EXPECT_EQ(stored.rfind(u"$argon2id$", 0), 0u);
    EXPECT_EQ(stored.find(u"Bridge-42"), std::u16string::npos);
    // Setting a password retires the factory one; the two are not valid side by side.
    EXPECT_EQ(station::CheckEngineerPassword("vakur"), station::PasswordCheck::kMismatch);
    EXPECT_EQ(station::CheckEngineerPassword("Bridge-42"), station::PasswordCheck::kMatch);
}

TEST_F(PasswordTest, ADamagedStoredHashAcceptsNothingAndSaysSo) {
    ScopedPrompter prompter;
    // The stored value is the very text typed below. If it were ever compared as plain text, this
    // try would succeed.
    ASSERT_TRUE(ui::WriteProfileString(u"Settings", u"EngineerPasswordHash", u"vakur"));
    int tries = 0;
    EXPECT_EQ(Try({"vakur"}, &tries), IDCANCEL);
    // One box for the one try. This sets a damaged value apart from a wrong password, which is
    // refused without a message.
    ASSERT_EQ(prompter->Boxes().size(), 1u);
    EXPECT_EQ(prompter->Boxes()[0].request.caption, u"Engineer mode password");
}

// Once a password is set, a registry that cannot be read or a stored value
// of another type refuses every password, the factory one too, and says
// why; only a registry without the value lets the factory password stand.
TEST_F(PasswordTest, AStoredPasswordThatCannotBeReadRefusesEveryPasswordAndSaysWhy) {
    // The database gets a folder of its own below the test's, so that the cases can damage or move
    // the whole folder without touching the rest.
    const std::filesystem::path folder = dir_ / "state";
    const std::filesystem::path moved = dir_ / "state.moved";
    const std::string database = (folder / "registry.db").string();
    setenv("TAVRIX_REGISTRY_DB", database.c_str(), 1);
    const struct {
        const char* what;
        std::function<void()> harm;
    } cases[] = {
        {"a damaged database",
         [&] {
             // These are the files SQLite keeps beside its database. They could still hold the
             // good content, so they go before the database is overwritten.
             for (const char* end : {"-wal", "-shm"}) {
                 std::filesystem::remove(database + end);
             }
             std::ofstream(database, std::ios::trunc) << std::string(4096, 'x');
         }},
        {"a folder that cannot be read",
         [&] {
             // A plain file now stands where the folder was, so the path to the database leads
             // nowhere, although the data still exists under the other name.
             std::filesystem::rename(folder, moved);
             std::ofstream(folder.string()) << "not a folder";
         }},
        {"a value of another type",
         [] {
             HKEY key = nullptr;
             // The only case that leaves the database sound: the value is there and readable, but
             // it is a number where a text belongs.
             ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                                     "Software\\Quantrel\\Quantrel MFG Kit\\TavrixMFG\\Settings", 0,
                                     KEY_WRITE, &key),
                       ERROR_SUCCESS);
             const DWORD number = 42;
             ASSERT_EQ(RegSetValueExA(key, "EngineerPasswordHash", 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&number), sizeof number),
                       ERROR_SUCCESS);
             RegCloseKey(key);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears up after the case before. The second case leaves a plain file under the folder's
        // name, and create_directories could not make the folder while it is there.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(moved);
        std::filesystem::create_directories(folder);
        // Drops the open database, so that the next access opens the one at the new path.
        platform::CloseRegistryDatabase();
        // The starting point: with no value stored the factory password is accepted. Without this,
        // a refusal further down could have some other cause.
        ASSERT_EQ(station::CheckEngineerPassword("vakur"), station::PasswordCheck::kMatch);
        ASSERT_TRUE(station::SetEngineerPassword("Bridge-42"));
        // Closed before the harm is done; a database still open might go on answering from what it
        // already holds.
        platform::CloseRegistryDatabase();
        c.harm();
        for (const char* typed : {"vakur", "Bridge-42"}) {
            LONG error = ERROR_SUCCESS;
            EXPECT_EQ(station::CheckEngineerPassword(typed, &error),
                      station::PasswordCheck::kBadSetting)
                << typed;
            EXPECT_NE(error, ERROR_SUCCESS);
            // This code would mean that no value is stored, the one state in which the factory
            // password may stand. A failed read must never be reported that way.
            EXPECT_NE(error, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
        }
        ScopedPrompter prompter;
        int tries = 0;
        EXPECT_EQ(Try({"vakur"}, &tries), IDCANCEL);
        ASSERT_EQ(prompter->Boxes().size(), 1u);
        EXPECT_EQ(prompter->Boxes()[0].request.caption, u"Engineer mode password");
        const QString text = QString::fromStdU16String(prompter->Boxes()[0].request.text);
        EXPECT_TRUE(text.startsWith("The stored engineer mode password cannot be read"))
            << text.toStdString();
        // The message names the database's path, so that whoever reads it knows which file to look
        // at.
        EXPECT_TRUE(text.contains(QString::fromStdString(database))) << text.toStdString();
        // Closed again, so the next round does not delete the folder under an open database.
        platform::CloseRegistryDatabase();
    }
    unsetenv("TAVRIX_REGISTRY_DB");
    // Comes after the variable is removed, so that the next access opens the database at its usual
    // place.
    platform::CloseRegistryDatabase();
}

TEST(AboutTest, TheCaptionNamesTheProductAndTheLineItsVersion) {
    // Fixes the version, so the expected line does not depend on how the test program was built.
    ui::OverrideProgramVersion(ui::ProgramVersion{1, 0, 0, 12});
    QString caption, line;
    {
        // The block ends the first dialog and its handler before the second handler is set up
        // below.
        station::CAboutVerDlg about;
        ScopedModalHandler script([&](ui::Dialog& shown) {
            caption = shown.windowTitle();
            line = DlgItem<QLabel>(&shown, station::CAboutVerDlg::IDC_VERSION)->text();
            Click(&shown, IDOK);
        });
        EXPECT_EQ(about.DoModal(), IDOK);
    }
    EXPECT_EQ(caption, "About Tavrix MFGkit");
    EXPECT_EQ(line, "Tavrix MFGkit for Quantrel 1.0.0.12");

    // Now the program has no version to show. DoModal() is then to return IDCANCEL without putting
    // up a window.
    ui::OverrideProgramVersion(std::nullopt);
    station::CAboutVerDlg none;
    ScopedModalHandler never([](ui::Dialog& shown) {
        // Should a window appear after all, this reports it and closes it, so the test fails
        // instead of hanging.
        ADD_FAILURE() << "shown";
        shown.EndDialog(0);
    });
    EXPECT_EQ(none.DoModal(), IDCANCEL);
    // The override reaches beyond this test, so the real version is put back for those that
    // follow.
    ui::RestoreProgramVersion();
}

// Every window opens offscreen and draws something.
TEST(RenderTest, EveryWindowDrawsOffscreen) {
    // With the variable set, its folder is passed on to Grab() with a name for each image; without
    // it the folder's name is empty.
    const char* keep = std::getenv("TAVRIX_GRAB_DIR");  // to look at them
    const std::string dir = keep ? keep : "";
    // Made before the dialog that points to it, and so destroyed after it.
    auto master = std::make_unique<CEEP>();
    station::CInfoDlg info;
    info.masterImage = master.get();
    ui::Dialog mainWindow;
    station::CWarnDlg prompt(&mainWindow);
    prompt.captionText = "Attention";
    station::CSettingDlg settings;
    settings.settings = station::StationSettings{};  // as the start-up dialog fills them
    station::CIOTest pins;
    station::CBarCodeDlg barcode;
    station::CEngineerModePasswordDlg password;
    station::CAboutVerDlg about;
    // The windows are created and shown without a modal loop, so no handler is needed to close
    // them.
    const std::pair<ui::Dialog*, const char*> dialogs[] = {
        {&info, "info"},       {&prompt, "prompt"},     {&settings, "settings"}, {&pins, "io-test"},
        {&barcode, "barcode"}, {&password, "password"}, {&about, "about"},
    };
    for (auto [dialog, name] : dialogs) {
        SCOPED_TRACE(name);
        dialog->Create();
        dialog->show();
        EXPECT_TRUE(ui_testing::ShowsSomething(ui_testing::Grab(*dialog, dir, name)));
    }
    // The prompt is drawn a second time because its banner was hidden in the round above.
    station::ShowResultBanner(&prompt, "OK", true);
    EXPECT_TRUE(ui_testing::ShowsSomething(ui_testing::Grab(prompt, dir, "prompt-ok")));

    station::CListCtrlEx list;
    list.InsertColumn(0, "HubPort");
    list.InsertColumn(1, "Status");
    // Names the Status column as the one with bars, so the "50" below is drawn as a bar and not
    // only as text.
    list.progressColumn = 1;
    list.InsertItem(0, "1");
    list.SetItemText(0, 1, "50");
    list.resize(300, 120);
    list.show();
    EXPECT_TRUE(ui_testing::ShowsSomething(ui_testing::Grab(list, dir, "port-list")));
}

}  // namespace
