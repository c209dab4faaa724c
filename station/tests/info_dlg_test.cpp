// The start-up dialog offscreen: loading good and bad master images (the
// image comes back whole after every refusal), the serial number's split
// and start digits, the firmware version, and the ways out of the dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <fstream>
#include <memory>
#include <typeinfo>
#include <vector>

#include "config_image/ceep.h"
#include "platform/text.h"
#include "setup/about_dlg.h"
#include "setup/feature_dlg.h"
#include "setup/info_dlg.h"
#include "setup/password_dlg.h"
#include "setup/setting_dlg.h"
#include "station_testing.h"
#include "tools/eep_edit_dlg.h"
#include "tools/fw_update_dlg.h"
#include "tools/quillmark_dlg.h"

namespace {

using station::CInfoDlg;
using station::DlgItem;
using station_testing::Click;
using station_testing::Texts;
using station_testing::TypeInto;
using ui_testing::ScopedModalHandler;
using ui_testing::ScopedPrompter;

// Large enough for the tag to lie well inside: it takes ten bytes from 0x100, so it ends at 0x109.
constexpr int kFirmwareBytes = 0x1000;
constexpr int kVersionTag = 0x100;  // where the firmware's version tag starts

// A default image with this serial number and, when asked, firmware whose
// version tag holds the bytes 30, 6, 11 and 20 (30 June 2011).
std::unique_ptr<CEEP> MakeImage(const char* serial, bool firmware) {
    auto image = std::make_unique<CEEP>();
    // The length is passed without the terminating zero, and the setter answers 1 on success, as
    // SetFirmware and SaveEepFile do below.
    EXPECT_EQ(image->SetSerialNumber(serial, static_cast<int>(std::strlen(serial))), 1);
    if (firmware) {
        std::vector<BYTE> code(kFirmwareBytes, 0x11);
        // Six bytes of name with its zero, then day, month, year within the century, and century.
        // Read as a little-endian DWORD, the last four (0x1E, 0x06, 0x0B, 0x14) make 0x140B061E,
        // the value the first test expects from GetChipVer.
        const BYTE tag[] = {'V', 'e', 'm', 'k', 'o', 0, 30, 6, 11, 20};
        std::memcpy(code.data() + kVersionTag, tag, sizeof tag);
        EXPECT_EQ(image->SetFirmware(code.data(), kFirmwareBytes), 1);
    }
    return image;
}

// Reads the whole file as raw bytes; the empty braces stand for the end-of-stream iterator. A file
// that can't be opened comes back as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement and a load straight afterwards sees the full contents.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Gives each test an unloaded master image and a dialog that works on it. Tests look at both
// sides: what the dialog shows, and what master_ holds after a load or a refusal.
class InfoDlgTest : public station_testing::StationTest {
protected:
    std::string SaveImage(const std::string& name, const char* serial, bool firmware) {
        std::string path = Path(name);
        // Kept in a named variable so that the pointer handed to SaveEepFile stays valid for the
        // whole call.
        std::u16string wide = platform::WidenBytes(path);
        EXPECT_EQ(
            MakeImage(serial, firmware)->SaveEepFile(reinterpret_cast<const WCHAR*>(wide.c_str())),
            1);
        return path;
    }
    // The dialog as the main window opens it, without its modal loop.
    void Open() {
        // The dialog gets a plain pointer to the image; the fixture keeps the ownership.
        dialog_.masterImage = master_.get();
        dialog_.Create();
    }
    // Reads the text in the widget itself, so a test can check the display apart from the dialog's
    // own members such as startDigits.
    QString Shown(int id) { return DlgItem<QLineEdit>(&dialog_, id)->text(); }

    // Declared before dialog_ and so destroyed after it: the dialog's pointer to the image stays
    // good for as long as the dialog lives.
    std::unique_ptr<CEEP> master_ = std::make_unique<CEEP>();
    CInfoDlg dialog_;
};

TEST_F(InfoDlgTest, AGoodImageShowsItsFieldsAndFirmwareVersionAndEnablesConfig) {
    ScopedPrompter prompter;
    const std::string path = SaveImage("master.eep", "QUANTRELMP000000001", true);
    Open();
    // Checked before the load, so that the enabled button further down is known to be the load's
    // doing.
    EXPECT_FALSE(dialog_.configButton()->isEnabled());

    ASSERT_TRUE(dialog_.LoadImage(QString::fromStdString(path)));
    EXPECT_TRUE(prompter->Boxes().empty()) << Texts(prompter->Boxes());
    EXPECT_TRUE(dialog_.configButton()->isEnabled());
    EXPECT_EQ(Shown(CInfoDlg::IDC_VID), "3E15");
    EXPECT_EQ(Shown(CInfoDlg::IDC_PID), "4F64");
    EXPECT_EQ(Shown(CInfoDlg::IDC_REV), "0100");
    EXPECT_EQ(Shown(CInfoDlg::IDC_VENDOR), "Quantrel Technology Inc.");
    EXPECT_EQ(Shown(CInfoDlg::IDC_PRODUCT), "USB-SATA Bridge");
    // The serial number has 19 characters: the last nine are the start digits and the ten before
    // them the prefix.
    EXPECT_EQ(Shown(CInfoDlg::IDC_PREFIX), "QUANTRELMP");
    EXPECT_EQ(Shown(CInfoDlg::IDC_START_DIGITS), "000000001");
    EXPECT_EQ(DlgItem<QLabel>(&dialog_, CInfoDlg::IDC_ATTRIBUTES)->text(), "Self-Powered");
    EXPECT_TRUE(DlgItem<QCheckBox>(&dialog_, CInfoDlg::IDC_HAS_FIRMWARE)->isChecked());
    EXPECT_EQ(Shown(CInfoDlg::IDC_FILENAME), QString::fromStdString(path));
    // The expected text is worked out from the loaded image: four hexadecimal digits, padded with
    // zeros and in upper case, so a sum of 0x1A2 would read "01A2".
    EXPECT_EQ(Shown(CInfoDlg::IDC_CHECKSUM),
              QStringLiteral("%1").arg(master_->GetFwCheckSum(), 4, 16, QChar('0')).toUpper());
    // The tag's bytes 30, 6, 11, 20 are shown in the order year, month, day, while GetChipVer
    // below gives the same four bytes as one number.
    EXPECT_EQ(Shown(CInfoDlg::IDC_VERSION), "20110630");
    EXPECT_FALSE(DlgItem(&dialog_, CInfoDlg::IDC_VERSION)->isHidden());
    EXPECT_EQ(master_->GetChipVer(), 0x140B061Eu);
    // The members must agree with the fields on show: a load fills both.
    EXPECT_EQ(dialog_.serialPrefix, "QUANTRELMP");
    EXPECT_EQ(dialog_.startDigits, "000000001");
    EXPECT_EQ(dialog_.vidText, "3E15");
    EXPECT_EQ(dialog_.pidText, "4F64");
}

// Load asks the file dialog for an existing .eep file; a Cancel changes
// nothing, a chosen name without extension gets ".eep".
TEST_F(InfoDlgTest, LoadAsksTheFileDialogForAnEepFile) {
    ScopedPrompter prompter;
    ui_testing::ScopedFileChooser chooser;
    const std::string path = SaveImage("master.eep", "QUANTRELMP000000001", false);
    Open();
    // Answers are queued before the click that uses them, because the file dialog is asked for
    // during the click.
    chooser->QueueCancel();
    Click(&dialog_, CInfoDlg::IDC_LOAD);
    EXPECT_FALSE(dialog_.configButton()->isEnabled());
    // The file on disk is "master.eep", so this load can succeed only if the extension is added to
    // the chosen name.
    chooser->QueuePath(QString::fromStdString(Path("master")));
    Click(&dialog_, CInfoDlg::IDC_LOAD);
    EXPECT_TRUE(dialog_.configButton()->isEnabled());
    EXPECT_EQ(Shown(CInfoDlg::IDC_START_DIGITS), "000000001");
    // The cancelled request counts too, so index 1 below is the one that led to the load.
    ASSERT_EQ(chooser->Requests().size(), 2u);
    const ui::FileRequest request = chooser->Requests()[1];
    EXPECT_FALSE(request.save);
    EXPECT_EQ(request.windowsFilter, "Eeprom file(*.eep)|*.eep||");
    EXPECT_EQ(request.defaultExtension, "eep");
    EXPECT_EQ(request.options, unsigned{ui::kFileMustExist});
}

TEST_F(InfoDlgTest, SerialNumbersSplitIntoPrefixAndStartDigitsWithinTheDescriptorsLength) {
    struct Case {
        const char* serial;
        bool loads;
        const char* prefix;
        const char* digits;
    };
    // The last nine characters become the start digits and what stands before them the prefix;
    // with nine characters or fewer, all are start digits and the prefix is empty. The longest
    // case has 23 + 9 = 32 characters, and one more is refused. Start digits are hexadecimal, so
    // "ABC" and a final "A" load while a final "G" does not.
    const Case cases[] = {
        {"ABC", true, "", "ABC"},
        {"123456789", true, "", "123456789"},
        // 23 characters of prefix and 9 digits: the longest that fits.
        {"PREFIX-OF-23-CHARACTERS00000000A", true, "PREFIX-OF-23-CHARACTERS", "00000000A"},
        {"PREFIX-OF-24-CHARACTERS-00000000A", false, "", ""},
        // Start digits that are no number would leave "Config" nothing to count from.
        {"QUANTRELMP00000000G", false, "", ""},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // A new prompter for each case, so that the box counts below start from zero.
        ScopedPrompter prompter;
        // Each case writes over the same file name; the dialog stays the same one throughout.
        const std::string path = SaveImage("serial.eep", c.serial, false);
        EXPECT_EQ(dialog_.LoadImage(QString::fromStdString(path)), c.loads);
        if (c.loads) {
            EXPECT_EQ(Shown(CInfoDlg::IDC_PREFIX), c.prefix);
            EXPECT_EQ(Shown(CInfoDlg::IDC_START_DIGITS), c.digits);
            EXPECT_TRUE(prompter->Boxes().empty());
        } else {
            ASSERT_EQ(prompter->Boxes().size(), 1u);
            EXPECT_EQ(prompter->Boxes()[0].request.caption, u"File Error");
        }
    }
}

TEST_F(InfoDlgTest, EveryRefusedLoadLeavesTheEarlierImageAndConfigAsTheyWere) {
    // The image needs firmware here: one case damages a firmware byte, and the loop checks that
    // the loaded firmware outlives each refusal.
    const std::string good = SaveImage("good.eep", "QUANTRELMP000000001", true);
    const std::string bytes = ReadFile(good);
    std::string badSignature = bytes;
    // An exclusive or with a value other than zero is certain to change the byte, whatever it was.
    // The file keeps its length, so the size check can't be what refuses it.
    badSignature[0] ^= 0x5A;
    std::string badChecksum = bytes;
    badChecksum[CEEP::kConfigSize + 4 + 10] ^= 0x01;  // a firmware byte
    std::string brokenChain = bytes;
    brokenChain[16] = 0;  // the language descriptor's length: the descriptor chain is broken
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
        std::u16string caption;
        std::u16string text;
    };
    const Case cases[] = {
        {"missing.eep", "", u"TavrixMFG", u"Can't open the file"},
        {"short.eep", bytes.substr(0, 100), u"TavrixMFG", u"File size incorrect"},
        {"signature.eep", badSignature, u"TavrixMFG", u"File format incorrect"},
        {"checksum.eep", badChecksum, u"TavrixMFG", u"Firmware check sum incorrect"},
        {"chain.eep", brokenChain, u"File Error", u"Firmware check sum incorrect"},
    };

    Open();
    ASSERT_TRUE(dialog_.LoadImage(QString::fromStdString(good)));
    // These are copies, not pointers, since a load works on master_ itself and a pointer would
    // show the changed bytes on both sides of the comparison. The length is given because the
    // image may contain zero bytes, which would otherwise end the string early.
    const std::string loadedImage(reinterpret_cast<const char*>(master_->config),
                                  CEEP::kConfigSize);
    const std::vector<BYTE> loadedFirmware(master_->firmware,
                                           master_->firmware + master_->firmwareSize);
    const DWORD loadedVersion = master_->fwVer;

    // All cases run on one dialog and one image without a new good load between them, so each also
    // starts from what the refusal before it left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no bytes given nothing is written, and the load meets a name that does not exist.
        if (!c.bytes.empty()) {
            WriteFile(Path(c.name), c.bytes);
        }
        ScopedPrompter prompter;
        EXPECT_FALSE(dialog_.LoadImage(QString::fromStdString(Path(c.name))));
        ASSERT_EQ(prompter->Boxes().size(), 1u);
        EXPECT_EQ(prompter->Boxes()[0].request.caption, c.caption);
        EXPECT_EQ(prompter->Boxes()[0].request.text, c.text);

        EXPECT_EQ(std::string(reinterpret_cast<const char*>(master_->config), CEEP::kConfigSize),
                  loadedImage);
        // Must hold before the next check, which builds a vector from this pointer.
        ASSERT_NE(master_->firmware, nullptr);
        EXPECT_EQ(std::vector<BYTE>(master_->firmware, master_->firmware + master_->firmwareSize),
                  loadedFirmware);
        EXPECT_EQ(master_->fwVer, loadedVersion);
        EXPECT_TRUE(dialog_.configButton()->isEnabled());
        EXPECT_EQ(Shown(CInfoDlg::IDC_PREFIX), "QUANTRELMP");
    }
}

TEST_F(InfoDlgTest, AnImageWhoseDescriptorsLeaveNoRoomForNineDigitsIsRefused) {
    struct Case {
        const char* serial;
        const char16_t* refusal;  // null: it loads
    };
    // The order matters. Config is expected to be disabled after each refusal, which is true only
    // while no image has loaded, so the refused cases stand before the accepted ones. The
    // generated form is the prefix plus nine digits: "100" leaves room for three characters and
    // "ABCDEF01" for eight, both too few; "123456789" has exactly nine, and "TVX000000100" has 3 +
    // 9 = 12, the length it already takes.
    const Case cases[] = {
        {"100",
         u"The serial number \"000000000\" does not fit this image: its descriptors leave no "
         u"room for a serial number of 9 characters."},
        {"ABCDEF01",
         u"The serial number \"000000000\" does not fit this image: its descriptors leave no "
         u"room for a serial number of 9 characters."},
        // Nine digits or a prefix: the generator's form is as long as the serial.
        {"123456789", nullptr},
        {"TVX000000100", nullptr},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        auto image = MakeImage(c.serial, false);
        // Comes after the serial number is set, so that the descriptors are filled around a serial
        // of that length.
        station_testing::FillDescriptors(*image);
        const std::string path = Path("tight.eep");
        ASSERT_EQ(image->SaveEepFile(platform::WidenBytes(path).c_str()), 1);
        // Taken anew for each case, because an accepted image replaces the contents of master_.
        const std::string before(reinterpret_cast<const char*>(master_->config), CEEP::kConfigSize);
        ScopedPrompter prompter;
        EXPECT_EQ(dialog_.LoadImage(QString::fromStdString(path)), c.refusal == nullptr);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(prompter->Boxes().empty()) << Texts(prompter->Boxes());
            EXPECT_TRUE(dialog_.configButton()->isEnabled());
            continue;
        }
        ASSERT_EQ(prompter->Boxes().size(), 1u);
        EXPECT_EQ(prompter->Boxes()[0].request.caption, u"File Error");
        EXPECT_EQ(prompter->Boxes()[0].request.text, c.refusal);
        EXPECT_FALSE(dialog_.configButton()->isEnabled());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(master_->config), CEEP::kConfigSize),
                  before);
    }
}

TEST_F(InfoDlgTest, AFailedFirstLoadKeepsConfigDisabledAndTheDefaultImage) {
    ScopedPrompter prompter;
    Open();
    // A second default image to compare with: master_ must still equal one that no load has
    // touched.
    auto fresh = std::make_unique<CEEP>();
    EXPECT_FALSE(dialog_.LoadImage(QString::fromStdString(Path("none.eep"))));
    EXPECT_FALSE(dialog_.configButton()->isEnabled());
    EXPECT_EQ(std::memcmp(master_->config, fresh->config, CEEP::kConfigSize), 0);
    EXPECT_EQ(master_->firmware, nullptr);
}

TEST_F(InfoDlgTest, AnImageWithoutFirmwareShowsNoChecksumAndNoFileName) {
    ScopedPrompter prompter;
    Open();
    // The image is saved while the argument is being built, so the file exists by the time
    // LoadImage runs.
    ASSERT_TRUE(
        dialog_.LoadImage(QString::fromStdString(SaveImage("plain.eep", "SN000000001", false))));
    EXPECT_FALSE(DlgItem<QCheckBox>(&dialog_, CInfoDlg::IDC_HAS_FIRMWARE)->isChecked());
    EXPECT_EQ(Shown(CInfoDlg::IDC_FILENAME), "");
    EXPECT_EQ(Shown(CInfoDlg::IDC_CHECKSUM), "");
    // The version field disappears without firmware, while the checksum's label stays in place and
    // is merely disabled.
    EXPECT_TRUE(DlgItem(&dialog_, CInfoDlg::IDC_VERSION)->isHidden());
    EXPECT_FALSE(DlgItem(&dialog_, CInfoDlg::IDC_CHECKSUM_LABEL)->isEnabled());
}

TEST_F(InfoDlgTest, StartDigitsTakeOneToNineHexDigitsAndABadEditBringsThePreviousBack) {
    Open();
    dialog_.show();
    ScopedPrompter prompter;
    ASSERT_TRUE(dialog_.LoadImage(
        QString::fromStdString(SaveImage("m.eep", "QUANTRELMP000000001", false))));
    auto* digits = DlgItem<QLineEdit>(&dialog_, CInfoDlg::IDC_START_DIGITS);

    // Replaces the loaded "000000001"; the nine new characters would not fit beside the old ones.
    TypeInto(digits, "00000abcd");  // typed in lower case, kept in upper case
    EXPECT_EQ(digits->text(), "00000ABCD");
    EXPECT_EQ(dialog_.startDigits, "00000ABCD");
    QTest::keyClick(digits, Qt::Key_1);  // a tenth character: the limit refuses it
    EXPECT_EQ(digits->text(), "00000ABCD");
    EXPECT_TRUE(prompter->Boxes().empty());

    // Two bad edits in a row, each with a box of its own: the first leaves the field empty, the
    // second puts in a letter outside 0 to F.
    digits->selectAll();
    QTest::keyClick(digits, Qt::Key_Backspace);  // cleared
    TypeInto(digits, "G");                       // not hexadecimal
    const auto boxes = prompter->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.request.text, u"Serial number error\r\nMust be 1~9 characters(hexidecimal)");
    }
    // What comes back is the last accepted entry, not the digits the image was loaded with.
    EXPECT_EQ(digits->text(), "00000ABCD");
    EXPECT_EQ(dialog_.startDigits, "00000ABCD");
}

TEST_F(InfoDlgTest, ConfigEndsWithTheDigitsOnlyOnceAnImageLoadedAndEscapeCancels) {
    ScopedPrompter prompter;
    const std::string path = SaveImage("m.eep", "QUANTRELMP000000001", false);
    // Set by hand instead of through Open, since DoModal brings the dialog up itself.
    dialog_.masterImage = master_.get();
    // Starts false, so the test also fails if the handler is not run at all.
    bool enterIgnored = false;
    {
        ScopedModalHandler script([&](ui::Dialog& shown) {
            QTest::keyClick(&shown, Qt::Key_Return);
            // Has to be read before Escape is sent, as Escape closes the dialog and would hide
            // what Enter did.
            enterIgnored = shown.isVisible();
            QTest::keyClick(&shown, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog_.DoModal(), IDCANCEL);
    }
    EXPECT_TRUE(enterIgnored);
    {
        // The same dialog object is run a second time, now with a load before OK. The block ends
        // the first handler's scope before this one is installed.
        ScopedModalHandler script([&](ui::Dialog&) {
            ASSERT_TRUE(dialog_.LoadImage(QString::fromStdString(path)));
            // Two digits are enough and are kept as typed: the check after the loop expects "1F",
            // not a form padded to nine.
            TypeInto(DlgItem<QLineEdit>(&dialog_, CInfoDlg::IDC_START_DIGITS), "1F");
            Click(&dialog_, IDOK);
        });
        EXPECT_EQ(dialog_.DoModal(), IDOK);
    }
    EXPECT_EQ(dialog_.startDigits, "1F");
    EXPECT_EQ(dialog_.serialPrefix, "QUANTRELMP");

    CInfoDlg withoutImage;
    // Without a master image DoModal must answer IDCANCEL and show nothing. Should the dialog
    // appear all the same, the handler records the failure and ends it, so the test does not hang
    // in the modal loop.
    ScopedModalHandler never([](ui::Dialog& shown) {
        ADD_FAILURE() << "shown";
        shown.EndDialog(0);
    });
    EXPECT_EQ(withoutImage.DoModal(), IDCANCEL);
}

// Every way into an engineering tool asks for the password: a wrong one
// opens nothing, the right one opens the writer (Alt+A, the hidden
// "Engineer Write") or the update tool (the hidden "Engineer Update").
TEST_F(InfoDlgTest, EveryWayIntoTheEngineeringToolsAsksForThePassword) {
    Open();
    dialog_.show();
    QApplication::setActiveWindow(&dialog_);  // shortcuts go to the active window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
    std::vector<QString> typed;
    std::vector<std::string> opened;
    int asked = 0;
    // One handler serves every modal dialog in this test. At the password dialog it tries the
    // texts in typed one after the other; a dialog still visible after OK has refused the text,
    // and one that has closed has accepted it. When the texts run out it cancels. Any other dialog
    // counts as a tool: its type is noted and it is closed at once.
    ScopedModalHandler script([&](ui::Dialog& shown) {
        if (auto* password = dynamic_cast<station::CEngineerModePasswordDlg*>(&shown)) {
            ++asked;
            for (const QString& text : typed) {
                TypeInto(
                    DlgItem<QLineEdit>(password, station::CEngineerModePasswordDlg::IDC_PASSWORD),
                    text);
                Click(password, IDOK);
                if (!password->isVisible()) {
                    return;
                }
            }
            shown.EndDialog(IDCANCEL);
            return;
        }
        EXPECT_EQ(shown.parentWidget(), nullptr) << "a tool has no parent";
        // The reference is to a polymorphic base, so typeid gives the type of the tool really
        // shown, which the cases compare by name.
        opened.push_back(typeid(shown).name());
        shown.EndDialog(IDCANCEL);
    });
    struct Case {
        std::function<void()> way;
        std::vector<QString> typed;
        const char* tool;  // null: none opens
    } cases[] = {
        {[&] { QTest::keyClick(&dialog_, Qt::Key_A, Qt::AltModifier); }, {"VAKUR"}, nullptr},
        {[&] { QTest::keyClick(&dialog_, Qt::Key_A, Qt::AltModifier); },
         {"x", "vakur"},
         typeid(station::CQuillmarkDlg).name()},
        {[&] { Click(&dialog_, CInfoDlg::IDC_ENGINEER_WRITE); },
         {"vakur"},
         typeid(station::CQuillmarkDlg).name()},
        {[&] { Click(&dialog_, CInfoDlg::IDC_ENGINEER_UPDATE); }, {"wrong"}, nullptr},
        {[&] { Click(&dialog_, CInfoDlg::IDC_ENGINEER_UPDATE); },
         {"vakur"},
         typeid(station::CFWUpdateDlg).name()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.back().toStdString());
        // The handler holds typed and opened by reference, so both must be set for this case
        // before its way in is used.
        typed = c.typed;
        opened.clear();
        const int before = asked;
        // The dialogs of the case before may have taken the activation, and the shortcuts need it
        // back.
        QApplication::setActiveWindow(&dialog_);
        c.way();
        // One more, even where two texts are tried: a wrong text keeps the same password dialog
        // open instead of bringing a new one.
        EXPECT_EQ(asked, before + 1);
        EXPECT_EQ(opened, c.tool ? std::vector<std::string>{c.tool} : std::vector<std::string>{});
    }
    // The clicks above worked on these two buttons although they are hidden from the user.
    EXPECT_TRUE(DlgItem(&dialog_, CInfoDlg::IDC_ENGINEER_WRITE)->isHidden());
    EXPECT_TRUE(DlgItem(&dialog_, CInfoDlg::IDC_ENGINEER_UPDATE)->isHidden());
    // The EEPROM editor opens from its button and Alt+E, without the password.
    for (const auto& way : std::vector<std::function<void()>>{
             [&] { Click(&dialog_, CInfoDlg::IDC_EEPROM_EDIT); },
             [&] { QTest::keyClick(&dialog_, Qt::Key_E, Qt::AltModifier); }}) {
        opened.clear();
        const int before = asked;
        QApplication::setActiveWindow(&dialog_);
        way();
        // The count stands still, which shows that the editor opened without the password dialog.
        EXPECT_EQ(asked, before);
        EXPECT_EQ(opened, std::vector<std::string>{typeid(station::CEepEditDlg).name()});
    }
    EXPECT_TRUE(DlgItem(&dialog_, CInfoDlg::IDC_MORE)->isHidden());
}

// Settings and About sit on a menu button that shows, besides the
// dialog's context menu; each item opens its dialog.
TEST_F(InfoDlgTest, SettingsAndAboutAreOnAVisibleMenuButtonAsWellAsTheContextMenu) {
    Open();
    dialog_.show();
    QToolButton* menu = dialog_.menuButton();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(dialog_.rect().contains(menu->geometry()));
    // Direct children share one coordinate system, that of the dialog, so their geometries can be
    // compared. Hidden widgets can't cover the button, and group boxes are left out because such a
    // frame may surround other widgets.
    for (QWidget* other : dialog_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != menu && other->isVisible() && !qobject_cast<QGroupBox*>(other)) {
            EXPECT_FALSE(other->geometry().intersects(menu->geometry()))
                << other->objectName().toStdString();
        }
    }
    EXPECT_EQ(dialog_.contextMenuPolicy(), Qt::ActionsContextMenu);
    // Both menus hold the same actions in the same order, so the items clicked below through the
    // button stand for the context menu as well.
    EXPECT_EQ(dialog_.actions(), menu->actions());

    const std::pair<QString, std::string> items[] = {
        {"&Settings", typeid(station::CSettingDlg).name()},
        {"About TavrixMFG(&A)...", typeid(station::CAboutVerDlg).name()},
    };
    for (const auto& [item, expected] : items) {
        SCOPED_TRACE(item.toStdString());
        // Empty until a dialog opens; the wait at the end of the loop relies on that.
        std::string shown;
        ScopedModalHandler script([&](ui::Dialog& opened) {
            shown = typeid(opened).name();
            opened.EndDialog(IDCANCEL);
        });
        // Set up before the click, because an open menu can run an event loop of its own and hold
        // the click until it closes; the timer then fires inside that loop. The item is captured
        // as a copy under its own name, since a structured binding can't portably be captured by
        // reference.
        QTimer::singleShot(0, [&, item = item] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(popup, nullptr);
            for (QAction* action : popup->actions()) {
                if (action->text() == item) {
                    // The position is in the popup's own coordinates, which is what actionGeometry
                    // gives.
                    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier,
                                      popup->actionGeometry(action).center());
                    return;
                }
            }
            // Closes the menu when the item is missing, so that it does not stay open and block
            // the rest of the test.
            popup->close();
            ADD_FAILURE() << "no item " << item.toStdString();
        });
        ui_testing::ClickOnScreen(menu);
        // The dialog may open after the click has returned, so the events are run until the
        // handler has noted a type.
        EXPECT_TRUE(ui_testing::RunGuiUntil([&] { return !shown.empty(); }));
        EXPECT_EQ(shown, expected);
    }
}

}  // namespace

namespace {

// The hidden "&More >>" shows the master image's feature settings; OK
// writes them into it.
TEST_F(InfoDlgTest, MoreOpensTheFeatureSettingsOfTheMasterImage) {
    Open();
    ScopedModalHandler script([](ui::Dialog& shown) {
        auto* features = dynamic_cast<station::CFeatureDlg*>(&shown);
        ASSERT_NE(features, nullptr);
        auto* mode = DlgItem<QComboBox>(features, station::CFeatureDlg::IDC_LED_MODE);
        // Setting the index from code does not send activated, which Qt keeps for a choice made by
        // the user, so the signal is sent by hand.
        mode->setCurrentIndex(2);
        emit mode->activated(2);
        Click(features, IDOK);
    });
    Click(&dialog_, CInfoDlg::IDC_MORE);
    // Starts at 0, so a field that was not read can't pass for the expected value. The third entry
    // of the list, index 2, is stored as 129.
    BYTE led = 0;
    master_->GetField(CEEP::kFieldAccessLed, &led, 1);
    EXPECT_EQ(led, 129);
}

}  // namespace
