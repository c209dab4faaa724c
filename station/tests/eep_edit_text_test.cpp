// The EEPROM editor's texts: descriptor texts beyond ASCII stored one byte
// per character, each widened to the UTF-16 character of the same value; a
// character the image cannot hold refused by name; a descriptor made
// elsewhere that the editor cannot show whole kept until its box is
// edited; and the boxes applied to the image all together or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "eep_edit_fixture.h"
#include "platform/text.h"

namespace {

using station::CEepEditDlg;
using tools_testing::ReadFileBytes;

class EepEditTextTest : public eep_edit_testing::EepEditTest {
protected:
    // Save to EEP into the test's folder; the 256 image bytes of the file.
    std::vector<uint8_t> Save(const std::string& name) {
        const std::string path = Path(name);
        chooser->QueuePath(QString::fromStdString(path));
        Mark();
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_SAVE_EEP);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        bytes.resize(std::min<size_t>(bytes.size(), 256));
        return bytes;
    }
    void LoadEep(const std::string& name) {
        chooser->QueuePath(QString::fromStdString(Path(name)));
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_LOAD_EEP);
    }
    // Types text into a box as a keyboard would, whatever its characters
    // (a character beyond the first 65536 comes as its two halves).
    static void Type(QLineEdit* box, const QString& text) {
        box->setFocus();
        box->selectAll();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype n = text[i].isHighSurrogate() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
            i += n - 1;
        }
    }
    static bool Holds(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
        return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
    }
    // The three texts of a saved image file.
    static std::vector<std::string> Texts(const std::string& path) {
        CEEP image(CEepEditDlg::kEditorModel);
        EXPECT_EQ(image.LoadEEP(path.c_str(), CEepEditDlg::kEditorModel), 0);
        std::vector<std::string> texts;
        for (auto get :
             {&CEEP::GetVendorDescriptor, &CEEP::GetProductDescriptor, &CEEP::GetSerialNumber}) {
            char text[260] = {};
            (image.*get)(text, sizeof text);
            texts.emplace_back(text);
        }
        return texts;
    }
};

// "Müller": 004D 00FC 006C 006C 0065 0072, low byte first.
const std::vector<uint8_t> kMuller = {0x0E, 0x03, 0x4D, 0x00, 0xFC, 0x00, 0x6C,
                                      0x00, 0x6C, 0x00, 0x65, 0x00, 0x72, 0x00};

TEST_F(EepEditTextTest, TextsBeyondAsciiAreStoredOneBytePerCharacterAndShowBack) {
    MakeBench({tools_testing::Eeprom()});
    for (int box : {CEepEditDlg::IDC_VENDOR_DESC, CEepEditDlg::IDC_PRODUCT_DESC}) {
        SCOPED_TRACE(box);
        editor_.reset();
        Open();
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
        Type(Edit(box), QString::fromUtf8("Müller"));
        EXPECT_TRUE(Holds(Save("muller.eep"), kMuller));
        WriteWithoutFirmware();
        EXPECT_TRUE(Holds(Chip().ReadMemory(0, 256), kMuller)) << "on the device too";

        editor_.reset();
        Open();
        LoadEep("muller.eep");
        EXPECT_EQ(Text(box), QString::fromUtf8("Müller"));
        editor_.reset();
        Open();
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_READ_CHIP);
        EXPECT_EQ(Text(box), QString::fromUtf8("Müller"));
    }
}

// Above 0xFF a character has no byte: the text is refused by name, never
// stored garbled or cut, and neither Save nor Write changes anything.
TEST_F(EepEditTextTest, ACharacterAboveFFIsRefusedByNameWithNothingChanged) {
    MakeBench({tools_testing::Eeprom()});
    const std::vector<uint8_t> device = Chip().ReadMemory(0, 256);
    const struct {
        int box;
        const char* label;
        const char* text;  // UTF-8
        const char* refused;
    } cases[] = {
        {CEepEditDlg::IDC_VENDOR_DESC, "Vendor Desc", "Müller™", "™"},
        {CEepEditDlg::IDC_PRODUCT_DESC, "Product Desc", "Bridge 𝄞 2", "𝄞"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        editor_.reset();
        Open();
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "BEEF");
        Type(Edit(c.box), QString::fromUtf8(c.text));
        ExpectSaveAndWriteRefused(QStringLiteral("The %1 text \"%2\" holds \"%3\"")
                                      .arg(QString::fromLatin1(c.label), QString::fromUtf8(c.text),
                                           QString::fromUtf8(c.refused)));
        EXPECT_EQ(Text(c.box), QString::fromUtf8(c.text)) << "the box keeps the text";
    }
    EXPECT_EQ(Chip().ReadMemory(0, 256), device);
}

// An image made elsewhere may hold units above 0xFF, which the editor
// shows only up to the first: such a descriptor stays as it is while its
// box is not edited, and is replaced once it is.
TEST_F(EepEditTextTest, ADescriptorTheEditorCannotShowWholeIsKeptUntilItsBoxIsEdited) {
    MakeBench({});
    {
        CEEP image(CEepEditDlg::kEditorModel);
        ASSERT_EQ(image.SetVendorDescriptor("Abcd", 4), 1);
        ASSERT_EQ(image.SetSerialNumber("QUANTRELMP0000000012", 20), 1);
        // The third vendor unit becomes U+20AC, the serial's last U+2603.
        BYTE* chain = image.config + 16;
        const BYTE c[] = {'c', 0}, two[] = {'2', 0};
        BYTE* third = std::search(chain, image.config + 256, std::begin(c), std::end(c));
        BYTE* last = std::search(chain, image.config + 256, std::begin(two), std::end(two));
        ASSERT_NE(third, image.config + 256);
        ASSERT_NE(last, image.config + 256);
        third[0] = 0xAC;
        third[1] = 0x20;
        last[0] = 0x03;
        last[1] = 0x26;
        ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(Path("made.eep")).c_str()), 1);
    }
    const std::vector<uint8_t> vendor = {0x0A, 0x03, 'A', 0, 'b', 0, 0xAC, 0x20, 'd', 0};
    std::vector<uint8_t> serial = {0x2A, 0x03};
    for (char c : std::string("QUANTRELMP000000001")) {
        serial.insert(serial.end(), {static_cast<uint8_t>(c), 0});
    }
    serial.insert(serial.end(), {0x03, 0x26});

    Open();
    LoadEep("made.eep");
    EXPECT_EQ(Text(CEepEditDlg::IDC_VENDOR_DESC), "Ab");
    EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), "000000001");
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PRODUCT_DESC), "Other");
    std::vector<uint8_t> saved = Save("kept.eep");
    EXPECT_TRUE(Holds(saved, vendor));
    EXPECT_TRUE(Holds(saved, serial));
    EXPECT_EQ(Texts(Path("kept.eep"))[1], "Other");

    // Edited: the box's text replaces it, even when typed back as shown.
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_VENDOR_DESC), "Ab");
    saved = Save("edited.eep");
    EXPECT_TRUE(Holds(saved, {0x06, 0x03, 'A', 0, 'b', 0}));
    EXPECT_FALSE(Holds(saved, vendor));
    EXPECT_TRUE(Holds(saved, serial));
}

// The words and the three texts go to a copy of the image, which replaces
// it only when every step succeeded: texts that fit together are stored
// whatever the order of their growth, and a refusal changes nothing.
TEST_F(EepEditTextTest, TheBoxesApplyTogetherOrNotAtAll) {
    MakeBench({tools_testing::Eeprom()});
    const std::string vendor(80, 'V');
    const struct {
        const char* name;
        std::function<void()> edit;
        std::vector<std::string> stored;  // vendor, product, serial; empty: refused
        const char* refusal;
    } cases[] = {
        {"a vendor text that takes the room a product text gives up",
         [&] {
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_PRODUCT_DESC), QString(60, 'P'));
             ASSERT_FALSE(Save("longer-product.eep").empty());
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_VENDOR_DESC),
                                       QString::fromStdString(vendor));
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_PRODUCT_DESC), "P");
         },
         {vendor, "P", "QUANTRELMP000000001"},
         nullptr},
        {"a vendor text that takes the room the serial number gives up",
         [&] {
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_VENDOR_DESC),
                                       QString::fromStdString(vendor));
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_PREFIX), "Q");
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_NUMBER), "1");
         },
         {vendor, "USB-SATA Bridge", "Q1"},
         nullptr},
        {"texts that do not fit together",
         [&] {
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "BEEF");
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_VENDOR_DESC),
                                       QString::fromStdString(vendor));
         },
         {},
         "The image has no room for the Vendor Desc text"},
        {"a bad revision after a good product id",
         [&] {
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "BEEF");
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_REVISION), "12");
         },
         {},
         "Revision error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor_.reset();
        Open();
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
        c.edit();
        if (!c.stored.empty()) {
            ASSERT_FALSE(Save("together.eep").empty()) << LastBox().toStdString();
            EXPECT_EQ(Texts(Path("together.eep")), c.stored);
            continue;
        }
        ExpectSaveAndWriteRefused(QString::fromLatin1(c.refusal));
    }
}

}  // namespace
