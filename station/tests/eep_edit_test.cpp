// The EEPROM editor and its engineer configuration on the emulated bench:
// the typing checks, the serial number's advance, reading a bridge into the
// editor, writing it back through the configure dialog, Erase Chip, the
// shared erase-write-verify routine on a flash whose program goes wrong,
// and the ISO branch on bridges that leave the bus at their soft reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <QCheckBox>
#include <QtTest/QTest>

#include "eep_edit_fixture.h"
#include "run/memory_write.h"
#include "serial_fault.h"
#include "tools/eep_edit_config_dlg.h"
#include "tools/eep_edit_dlg.h"
#include "tools_fixture.h"
#include "ui/prompter.h"

namespace {

using station::CEepEditDlg;
using station::DlgItem;
using tools_testing::HexFirmware;
namespace wire = zorvex::wire;

using eep_edit_testing::EepEditTest;

TEST_F(EepEditTest, TypingChecksRestoreThePreviousText) {
    MakeBench({});
    Open();
    const struct {
        int id;
        const char* typed;
        const char* shown;
        const char* box;
    } cases[] = {
        {CEepEditDlg::IDC_VID, "3EG", "3E", "Vendor ID error"},
        {CEepEditDlg::IDC_VID, "abcd", "ABCD", ""},
        {CEepEditDlg::IDC_PID, "12x", "12", "Product ID error"},
        {CEepEditDlg::IDC_REVISION, "0z", "0", "Revision error"},
        {CEepEditDlg::IDC_SN_PREFIX, "ABCDEFGHIJK", "ABCDEFGHIJ",
         "Serial number error\r\nMust be 1~10 characters(alphanumeric)"},
        {CEepEditDlg::IDC_SN_PREFIX, "AB-", "AB",
         "Serial number error\r\nMust be 1~10 characters(alphanumeric)"},
        {CEepEditDlg::IDC_SN_NUMBER, "12G", "12",
         "Serial number error\r\nMust be 1~9 characters(hexidecimal)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Mark();
        station_testing::TypeInto(Edit(c.id), QString::fromLatin1(c.typed));
        EXPECT_EQ(Text(c.id).toUpper(), QString::fromLatin1(c.shown));
        EXPECT_EQ(LastBox(), QString::fromLatin1(c.box));
    }
    // Emptying the number box is refused with its last digit kept.
    Mark();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_NUMBER), "7");
    QTest::keyClick(Edit(CEepEditDlg::IDC_SN_NUMBER), Qt::Key_Backspace);
    EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), "7");
    EXPECT_EQ(LastBox(), "Serial number error\r\nMust be 1~9 characters(hexidecimal)");
}

TEST_F(EepEditTest, TheSerialNumberAdvancesInItsOwnWidth) {
    const struct {
        const char* number;
        const char* next;  // empty: cannot advance
    } cases[] = {
        {"00000000F", "000000010"}, {"0FF", "100"},         {"FFF", "1000"},
        {"XY00F", "XY010"},         {"FFFFFFFFF", nullptr}, {"", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::optional<QString> next = station::IncrementSerialNumber(c.number);
        if (c.next == nullptr) {
            EXPECT_FALSE(next.has_value());
        } else {
            EXPECT_EQ(next.value_or("?"), QString::fromLatin1(c.next));
        }
    }
}

TEST_F(EepEditTest, WriteWithFirmwareThenReadChipShowsWhatWasWritten) {
    for (bool flash : {true, false}) {
        SCOPED_TRACE(flash ? "flash" : "EEPROM");
        MakeBench({flash ? tools_testing::Flash() : tools_testing::Eeprom()});
        Open();
        const std::vector<uint8_t> code = LoadFirmware();
        const uint16_t sum = wire::FirmwareChecksum(code.data(), code.size());
        EXPECT_EQ(Text(CEepEditDlg::IDC_CHECKSUM), QString::asprintf("%04X", sum));
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_NUMBER), "00000000F");
        Mark();
        const QString log = Write();
        EXPECT_EQ(LastBox(), "Config device completely")
            << station_testing::Texts(prompter->Boxes());
        EXPECT_TRUE(log.contains(QStringLiteral("FW checksum : %1\nFound device to config\n"
                                                "Erasing chip...\tOK\nProgramming & Verify chip\tOK"
                                                "\nVerify FW...\tOK\nVerify configure...\tOK")
                                     .arg(QString::asprintf("%04X", sum))))
            << log.toStdString();
        // The device holds the image with its firmware; the number moved on.
        EXPECT_EQ(Chip().ReadMemory(0, 256),
                  std::vector<uint8_t>(editor_->editImage.config, editor_->editImage.config + 256));
        EXPECT_EQ(Chip().ReadMemory(wire::kFirmwareBase, wire::kLargeFirmwareArea), code);
        EXPECT_EQ(Chip().UsbIdentity().serial, "QUANTRELMP00000000F");
        EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), "000000010");

        // Read chip brings the written image back, the firmware with it.
        editor_.reset();
        Open();
        Mark();
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_READ_CHIP);
        EXPECT_EQ(LastBox(), "Read chip success");
        EXPECT_EQ(Text(CEepEditDlg::IDC_PID), "1234");
        EXPECT_EQ(Text(CEepEditDlg::IDC_SN_PREFIX), "QUANTRELMP");
        EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), "00000000F");
        EXPECT_EQ(Text(CEepEditDlg::IDC_CHECKSUM), QString::asprintf("%04X", sum));
        ASSERT_NE(editor_->editImage.firmware, nullptr);
        EXPECT_TRUE(std::equal(code.begin(), code.end(), editor_->editImage.firmware));
        editor_.reset();
    }
}

TEST_F(EepEditTest, AFailedReadKeepsTheImageAndTheBoxes) {
    MakeBench({tools_testing::Flash()});
    Open();
    const std::vector<uint8_t> code = LoadFirmware();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "4321");
    const QString checksum = Text(CEepEditDlg::IDC_CHECKSUM);
    emulator::BridgeFaults faults;
    faults.failRange = emulator::BridgeFaults::Range{emulator::BridgeFaults::Space::Memory, 0, 1};
    Chip().SetFaults(faults);
    Mark();
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_READ_CHIP);
    EXPECT_EQ(LastBox(), "EEPROM read failure!");
    EXPECT_EQ(Text(CEepEditDlg::IDC_PID), "4321");
    EXPECT_EQ(Text(CEepEditDlg::IDC_CHECKSUM), checksum);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), editor_->editImage.firmware));
}

TEST_F(EepEditTest, WriteWithoutADeviceFailsWith192AndKeepsTheNumber) {
    MakeBench({});
    Open();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    Mark();
    const QString log = WriteWithoutFirmware();
    EXPECT_TRUE(
        log.contains("Found device to config\nFail\nERROR\t0\nnError\t192\n"
                     "Can't Find the device!\nPlease Check the device."))
        << log.toStdString();
    EXPECT_EQ(LastBox(), "Config device fail");
    EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), "000000001");
}

TEST_F(EepEditTest, TheLastNumberIsWrittenOnceThenRefused) {
    MakeBench({tools_testing::Eeprom()});
    Open();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_NUMBER), "FFFFFFFFF");
    Mark();
    WriteWithoutFirmware();
    EXPECT_EQ(Chip().UsbIdentity().serial, "QUANTRELMPFFFFFFFFF");
    EXPECT_EQ(LastBox(), "The serial number cannot advance past FFFFFFFFF.");
    // A second write of the same number never starts.
    Mark();
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_WRITE);
    EXPECT_TRUE(LastBox().startsWith("The serial number QUANTRELMPFFFFFFFFF was written last"));
}

TEST_F(EepEditTest, EraseChipAsksFirst) {
    MakeBench({tools_testing::Eeprom()});
    Open();
    const std::vector<uint8_t> before = Chip().ReadMemory(0, 256);
    prompter->QueueAnswer(IDNO);
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_ERASE_CHIP);
    EXPECT_TRUE(LastBox().contains("Device 00")) << LastBox().toStdString();
    EXPECT_EQ(Chip().ReadMemory(0, 256), before);
    prompter->QueueAnswer(IDYES);
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_ERASE_CHIP);
    EXPECT_EQ(LastBox(), "Erase chip success");
    EXPECT_NE(Chip().ReadMemory(0, 256), before);
}

// Enter at the real box leaves the device alone: a question whose Yes
// erases the device has No as its default.
TEST_F(EepEditTest, EnterAtAQuestionThatErasesLeavesTheDeviceAlone) {
    MakeBench({tools_testing::Flash()});
    Open();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    const std::vector<uint8_t> before = Chip().ReadMemory(0, Chip().MemorySize());
    for (const int id : {CEepEditDlg::IDC_ERASE_CHIP, CEepEditDlg::IDC_WRITE}) {
        SCOPED_TRACE(id);
        ui_testing::ScopedEnterAtTheBox enter;
        ui_testing::ScopedModalHandler never([](ui::Dialog& shown) {
            ADD_FAILURE() << "the configure dialog ran";
            shown.EndDialog(IDCANCEL);
        });
        station_testing::Click(editor_.get(), id);
        ASSERT_EQ(enter->asked.size(), 1u);
        EXPECT_EQ(enter->asked[0].second, IDNO)
            << QString::fromStdU16String(enter->asked[0].first).toStdString();
    }
    EXPECT_EQ(Chip().ReadMemory(0, Chip().MemorySize()), before);
}

// A program that left bits cleared cannot be mended by programming again:
// on flash the attempt after a failed compare starts at the erase.
TEST_F(EepEditTest, AFailedCompareOnFlashRestartsAtTheErase) {
    MakeBench({tools_testing::Flash()});
    ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
    ASSERT_EQ(ZorvexChipLockPhysical(0, 0), 0);
    station::MemoryWriteJob job;
    job.index = 0;
    const std::vector<uint8_t> image = Chip().ReadMemory(0, 256);
    std::copy(image.begin(), image.end(), job.image.begin());
    job.firmware.assign(wire::kLargeFirmwareArea, 0xA5);
    job.eraseEachAttempt = false;
    job.flash = true;
    int erases = 0;
    bool corrupted = false;
    job.onStage = [&](station::MemoryStage stage) {
        erases += stage == station::MemoryStage::Erase;
        if (stage == station::MemoryStage::Read && !corrupted) {
            corrupted = true;
            Chip().WriteMemory(0x200, {0x00});  // a bad program: bits cleared
        }
    };
    const station::MemoryWriteOutcome outcome = station::EraseWriteVerify(job);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(erases, 2);
    EXPECT_EQ(Chip().ReadMemory(wire::kFirmwareBase, wire::kLargeFirmwareArea), job.firmware);
    ZorvexCloseDevicePhysical();
}

}  // namespace

namespace {

// A firmware file that fails to load, however it was chosen, leaves the
// image without firmware, "Filename:" unticked and the path box empty, so
// Write never programs a firmware the boxes do not name; Write of the image
// then asks first, and No writes nothing.
TEST_F(EepEditTest, AFirmwareFileThatFailsToLoadLeavesNoFirmware) {
    MakeBench({tools_testing::Eeprom()});
    const struct {
        const char* name;
        std::function<void()> fail;
    } cases[] = {
        {"the named file spoilt before the ISO box loads it again",
         [&] {
             tools_testing::WriteFileBytes(Path("main1.hex"), {':', 'Z', 'Z', '\r', '\n'});
             const std::string iso = Path("disc.iso");
             tools_testing::WriteFileBytes(iso, std::vector<uint8_t>(2048, 0));
             chooser->QueuePath(QString::fromStdString(iso));
             station_testing::Click(editor_.get(), CEepEditDlg::IDC_USE_ISO);
         }},
        {"a file without the hex extension",
         [&] {
             HexFirmware(Path("main.bin"), 2);
             chooser->QueuePath(QString::fromStdString(Path("main.bin")));
             station_testing::Click(editor_.get(), CEepEditDlg::IDC_FW_BROWSE);
         }},
        {"a file that is not Intel HEX",
         [&] {
             tools_testing::WriteFileBytes(Path("bad.hex"), {':', 'Z', 'Z', '\r', '\n'});
             chooser->QueuePath(QString::fromStdString(Path("bad.hex")));
             station_testing::Click(editor_.get(), CEepEditDlg::IDC_FW_BROWSE);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor_.reset();
        Open();
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
        LoadFirmware();
        ASSERT_TRUE(editor_->editImage.IsFwExist());
        Mark();
        c.fail();
        EXPECT_FALSE(LastBox().isEmpty()) << "the failure is told";
        EXPECT_EQ(editor_->editImage.firmware, nullptr);
        EXPECT_FALSE(editor_->editImage.IsFwExist());
        EXPECT_FALSE(DlgItem<QCheckBox>(editor_.get(), CEepEditDlg::IDC_USE_FW)->isChecked());
        EXPECT_TRUE(Text(CEepEditDlg::IDC_FW_PATH).isEmpty());
        EXPECT_TRUE(Text(CEepEditDlg::IDC_CHECKSUM).isEmpty());
        EXPECT_TRUE(Text(CEepEditDlg::IDC_IMAGE_FW_VERSION).isEmpty());
    }

    // Write asks before it erases the device's firmware: No writes nothing.
    const std::vector<uint8_t> before = Chip().ReadMemory(0, 256);
    {
        ui_testing::ScopedModalHandler never([](ui::Dialog& shown) {
            ADD_FAILURE() << "the configure dialog ran";
            shown.EndDialog(IDCANCEL);
        });
        Answer(IDNO);
        Mark();
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_WRITE);
        EXPECT_TRUE(LastBox().startsWith("The image holds no firmware."))
            << LastBox().toStdString();
    }
    EXPECT_EQ(Chip().ReadMemory(0, 256), before);
    Mark();
    const QString log = WriteWithoutFirmware();
    EXPECT_EQ(LastBox(), "Config device completely");
    EXPECT_FALSE(log.contains("Verify FW")) << log.toStdString();
    EXPECT_EQ(Chip().ReadMemory(11, 4), std::vector<uint8_t>(4, 0xFF)) << "no firmware marked";
}

TEST_F(EepEditTest, TheIsoBoxSetsTheAutoRunBitOnlyWithAFile) {
    MakeBench({});
    Open();
    auto feature = [this] {
        BYTE value = 0;
        editor_->editImage.GetField(CEEP::kFieldFeature239, &value, sizeof value);
        return static_cast<unsigned>(value & 4);
    };
    chooser->QueueCancel();
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_USE_ISO);
    EXPECT_FALSE(DlgItem<QCheckBox>(editor_.get(), CEepEditDlg::IDC_USE_ISO)->isChecked());
    EXPECT_EQ(feature(), 0u);
    const std::string iso = Path("disc.iso");
    tools_testing::WriteFileBytes(iso, std::vector<uint8_t>(2048, 0));
    chooser->QueuePath(QString::fromStdString(iso));
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_USE_ISO);
    EXPECT_EQ(Text(CEepEditDlg::IDC_ISO_PATH), QString::fromStdString(iso));
    EXPECT_EQ(feature(), 4u);
    // Off again: the bit and the path go.
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_USE_ISO);
    EXPECT_EQ(feature(), 0u);
    EXPECT_TRUE(Text(CEepEditDlg::IDC_ISO_PATH).isEmpty());
}

TEST_F(EepEditTest, AnImageWithoutFirmwareReportsTheStepThatFailed) {
    emulator::BridgeFaults readFails, readsAltered;
    readFails.failOpcode = wire::kMemoryRead;
    readsAltered.corruptReads = true;
    const struct {
        emulator::BridgeFaults faults;  // throughout the write
        int id;
    } cases[] = {{readFails, 177}, {readsAltered, 178}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        MakeBench({tools_testing::Eeprom()});
        Open();
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
        Chip().SetFaults(c.faults);
        const QString log = WriteWithoutFirmware();
        EXPECT_TRUE(log.contains(QStringLiteral("nError\t%1\n").arg(c.id))) << log.toStdString();
        // The image is marked as without firmware whatever the outcome.
        DWORD marker = 0;
        editor_->editImage.GetField(CEEP::kFieldMarkerBytes, &marker, sizeof marker);
        EXPECT_EQ(marker, 0xFFFFFFFFu);
        editor_.reset();
    }
}

}  // namespace

namespace {

// The descriptor boxes show a long text whole; Save and Write refuse a
// text the image cannot hold and name it: nothing is saved or written and
// the serial number does not advance. A text that fits then saves whole.
TEST_F(EepEditTest, ATextTheImageCannotHoldStopsSaveAndWriteAndIsNamed) {
    MakeBench({tools_testing::Eeprom()});
    const std::vector<uint8_t> device = Chip().ReadMemory(0, 256);
    // A short serial and a long vendor text leave the chain one byte free.
    const std::string vendor(87, 'V');
    const std::string full = Path("full.eep");
    {
        CEEP image(CEepEditDlg::kEditorModel);
        ASSERT_EQ(image.SetSerialNumber("100", 3), 1);
        ASSERT_EQ(image.SetVendorDescriptor(vendor.c_str(), static_cast<int>(vendor.size())), 1);
        const std::u16string wide = QString::fromStdString(full).toStdU16String();
        ASSERT_EQ(image.SaveEepFile(reinterpret_cast<const WCHAR*>(wide.c_str())), 1);
    }
    const struct {
        const char* label;
        std::function<void()> setUp;
    } cases[] = {
        {"Vendor Desc",
         [&] { station_testing::TypeInto(Edit(CEepEditDlg::IDC_VENDOR_DESC), QString(80, 'V')); }},
        {"Product Desc",
         [&] {
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_VENDOR_DESC), QString(70, 'V'));
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_PRODUCT_DESC), QString(20, 'P'));
         }},
        {"Serial Number",
         [&] {
             chooser->QueuePath(QString::fromStdString(full));
             station_testing::Click(editor_.get(), CEepEditDlg::IDC_LOAD_EEP);
             EXPECT_EQ(Text(CEepEditDlg::IDC_VENDOR_DESC), QString::fromStdString(vendor));
             EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), "100");
             station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_PREFIX), "QA");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        editor_.reset();
        Open();
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
        c.setUp();
        const QString number = Text(CEepEditDlg::IDC_SN_NUMBER);
        ExpectSaveAndWriteRefused(QStringLiteral("The image has no room for the %1 text")
                                      .arg(QString::fromLatin1(c.label)));
        EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), number);
        EXPECT_EQ(Chip().ReadMemory(0, 256), device);
    }

    // A serial that fits the free byte saves, the long vendor text whole.
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_PREFIX), "Q");
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_NUMBER), "1");
    const std::string saved = Path("saved.eep");
    chooser->QueuePath(QString::fromStdString(saved));
    Mark();
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_SAVE_EEP);
    EXPECT_EQ(LastBox(), QString());
    CEEP back(CEepEditDlg::kEditorModel);
    ASSERT_EQ(back.LoadEEP(saved.c_str(), CEepEditDlg::kEditorModel), 0);
    char text[260] = {};
    back.GetVendorDescriptor(text, sizeof text);
    EXPECT_EQ(std::string(text), vendor);
    std::memset(text, 0, sizeof text);
    back.GetSerialNumber(text, sizeof text);
    EXPECT_EQ(std::string(text), "Q1");
}

TEST_F(EepEditTest, SaveAndLoadEepKeepTheBoxesAndABadIdSavesNothing) {
    MakeBench({});
    Open();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "BEEF");
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_NUMBER), "000000ABC");
    const std::string path = Path("edited.eep");
    chooser->QueuePath(QString::fromStdString(path));
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_SAVE_EEP);
    ASSERT_TRUE(std::filesystem::exists(path));

    editor_.reset();
    Open();
    chooser->QueuePath(QString::fromStdString(path));
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_LOAD_EEP);
    EXPECT_EQ(Text(CEepEditDlg::IDC_PID), "BEEF");
    EXPECT_EQ(Text(CEepEditDlg::IDC_SN_PREFIX), "QUANTRELMP");
    EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), "000000ABC");

    // A product id of three digits stops the save before the file dialog.
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "BEE");
    const size_t asked = chooser->Requests().size();
    Mark();
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_SAVE_EEP);
    EXPECT_EQ(LastBox(), "Product ID error");
    EXPECT_EQ(chooser->Requests().size(), asked);
}

}  // namespace

namespace {

// The ISO branch: the ISO image, a secure partition with a password and
// data on the device written, and an operator at the bench.
class EepEditIsoTest : public EepEditTest {
protected:
    // Secure area behind the public one, larger than the quick cleaning's
    // 128 MiB, so data near its end is gone only because the bridge's
    // clear discards it.
    static constexpr DWORD kSecureSectors = 0x100000;

    // The operator: powers the device off and on at "Reload FW" before
    // answering, and otherwise answers as a test prompter does.
    class BenchOperator : public ui::TestPrompter {
    public:
        std::function<void()> onReloadFw;
        int Ask(const platform::MessageBoxRequest& request) override {
            if (request.caption == u"Reload FW" && onReloadFw) {
                onReloadFw();
            }
            return TestPrompter::Ask(request);
        }
    };

    void SetUp() override {
        EepEditTest::SetUp();
        previous_ = ui::SetPrompter(operator_);
    }
    void TearDown() override {
        ui::SetPrompter(previous_);
        EepEditTest::TearDown();
    }

    // The bridge on `port` gets a secure area with a password and data in
    // its last sector; returns that sector of the medium.
    uint64_t SecurePartition(int port) {
        const int count = ZorvexEnumDevicePhysical(nullptr, 0);
        int index = -1;
        for (int i = 0; i < count; ++i) {
            char id[261] = {};
            ZorvexGetInstanceIDPhysical(i, id, 260, nullptr, 0);
            if (std::strstr(id, Chip(port).UsbIdentity().serial.c_str()) != nullptr) {
                index = i;
            }
        }
        ULONGLONG combined = 0, publicSize = 0, secure = 0;
        EXPECT_EQ(ZorvexSetSecurityDiskSizePhysical(index, kSecureSectors, 0), 0);
        EXPECT_EQ(ZorvexChangePasswordPhysical(index, "", "secret"), 0);
        EXPECT_EQ(ZorvexGetVendorDiskInfoPhysical(index, &combined, &publicSize, &secure), 0);
        EXPECT_EQ(secure, kSecureSectors);
        ZorvexCloseDevicePhysical();
        const uint64_t last = wire::kCdromAreaSectors + combined - 1;
        Chip(port).Medium().Write(last, 1, std::vector<uint8_t>(512, 0x5C).data());
        return last;
    }
    void SelectDevice(int index) {
        auto* devices = DlgItem<QComboBox>(editor_.get(), CEepEditDlg::IDC_DEVICES);
        devices->setCurrentIndex(index);
        emit devices->activated(index);
    }
    // Turns the ISO box on with a four-sector image; its bytes.
    std::vector<uint8_t> ChooseIso() {
        const std::string iso = Path("disc.iso");
        std::vector<uint8_t> bytes(4 * 2048, 0x41);
        tools_testing::WriteFileBytes(iso, bytes);
        chooser->QueuePath(QString::fromStdString(iso));
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_USE_ISO);
        return bytes;
    }
    std::vector<uint8_t> CdromArea(int port, size_t bytes) {
        std::vector<uint8_t> area(bytes);
        Chip(port).Medium().Read(0, static_cast<uint32_t>(bytes / 512), area.data());
        return area;
    }
    std::vector<uint8_t> Sector(int port, uint64_t lba) {
        std::vector<uint8_t> sector(512);
        Chip(port).Medium().Read(lba, 1, sector.data());
        return sector;
    }
    // Writes an image without firmware with the ISO box on, answering Yes
    // to both questions.
    QString WriteIso() {
        operator_->QueueAnswer(IDYES);  // without firmware
        operator_->QueueAnswer(IDYES);  // the ISO question
        return Write();
    }
    QString LastOperatorBox() const {
        const auto boxes = operator_->Boxes();
        return boxes.empty() ? QString() : QString::fromStdU16String(boxes.back().request.text);
    }

    static constexpr const char* kIsoSteps =
        "Verify configure...\tOK\nRe-enumerate\tOK\nWrite ISO\tOK\nClean secure disk\tOK\nClean "
        "password\tOK\nSet secure partition to zero\tOK";
    std::shared_ptr<BenchOperator> operator_ = std::make_shared<BenchOperator>();
    std::shared_ptr<ui::Prompter> previous_;
};

// The ISO branch clears a device's secure partition: asked once, and never
// guessed at when two devices carry the written serial number.
TEST_F(EepEditIsoTest, AnIsoWriteAsksFirstAndNeverGuessesTheDevice) {
    MakeBench({tools_testing::Flash(), tools_testing::Flash()});
    Open();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    DlgItem<QCheckBox>(editor_.get(), CEepEditDlg::IDC_EXCEED_TEN)->click();  // the number stays
    WriteWithoutFirmware();  // device 01 now carries QUANTRELMP000000001
    ASSERT_EQ(Chip(2).UsbIdentity().serial, "QUANTRELMP000000001");

    ChooseIso();
    SelectDevice(0);
    const std::vector<uint8_t> before = Chip(1).ReadMemory(0, 256);

    // No: nothing is written.
    operator_->QueueAnswer(IDYES);  // without firmware
    operator_->QueueAnswer(IDNO);
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_WRITE);
    EXPECT_TRUE(LastOperatorBox().startsWith("Writing the ISO image clears the secure partition"));
    EXPECT_EQ(Chip(1).ReadMemory(0, 256), before);

    // Yes: device 00 gets the same serial and arrives again after its
    // reset, so two devices match: 192 before any ISO step.
    const QString log = WriteIso();
    EXPECT_TRUE(log.contains("Re-enumerate\tFail\nERROR\t0\nnError\t192\n")) << log.toStdString();
    EXPECT_FALSE(log.contains("Write ISO"));
    EXPECT_EQ(CdromArea(1, 2048), std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(CdromArea(2, 2048), std::vector<uint8_t>(2048, 0));
}

// The first of two bridges leaves the bus at its soft reset and comes back
// last: it is found again by its serial number at its new index, the ISO
// lands in its CD-ROM area, and its secure area, password and secure size
// are gone. The other bridge is not touched.
TEST_F(EepEditIsoTest, TheResetDeviceIsFoundAtItsNewIndexAndLosesItsSecurePartition) {
    MakeBench({tools_testing::Flash(), tools_testing::Flash()});
    const uint64_t secureData = SecurePartition(1);
    Open();
    SelectDevice(0);
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    const std::vector<uint8_t> iso = ChooseIso();
    const QString log = WriteIso();
    EXPECT_TRUE(log.endsWith(kIsoSteps)) << log.toStdString();
    EXPECT_EQ(CdromArea(1, iso.size()), iso);
    EXPECT_EQ(CdromArea(2, iso.size()), std::vector<uint8_t>(iso.size(), 0));
    EXPECT_EQ(Sector(1, secureData), std::vector<uint8_t>(512, 0));

    ASSERT_EQ(ZorvexEnumDevicePhysical(nullptr, 0), 2);
    char id[261] = {};
    ASSERT_EQ(ZorvexGetInstanceIDPhysical(1, id, 260, nullptr, 0), 0);
    EXPECT_NE(std::strstr(id, Chip(1).UsbIdentity().serial.c_str()), nullptr)
        << "the written device is now the last";
    DWORD state = 7, flag = 7;
    ASSERT_EQ(ZorvexGetSecurityStatusPhysical(1, &state, &flag), 0);
    EXPECT_EQ(state, 0u) << "no password";
    ULONGLONG combined = 0, publicSize = 0, secure = 1;
    ASSERT_EQ(ZorvexGetVendorDiskInfoPhysical(1, &combined, &publicSize, &secure), 0);
    EXPECT_EQ(secure, 0u);
    EXPECT_EQ(publicSize, combined);
    ZorvexCloseDevicePhysical();
    auto* devices = DlgItem<QComboBox>(editor_.get(), CEepEditDlg::IDC_DEVICES);
    EXPECT_TRUE(Pump([&] { return devices->currentIndex() == 1; }))
        << "the editor's list follows the written device to where it now is";
}

// The written device does not come back after its reset, and one read of
// another device's memory brings in the written serial number: the read
// that follows disagrees, so that device is not taken for the written one
// and its CD-ROM area and secure partition are left alone.
TEST_F(EepEditIsoTest, AnotherDeviceWhoseSerialIsReadWrongOnceIsNeverTheWrittenOne) {
    MakeBench({tools_testing::Flash(), tools_testing::Flash()});
    const uint64_t secureData = SecurePartition(2);
    Open();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_NUMBER), "000000001");
    DlgItem<QCheckBox>(editor_.get(), CEepEditDlg::IDC_EXCEED_TEN)->setChecked(true);
    SelectDevice(1);
    WriteWithoutFirmware();
    const std::string other = Chip(2).UsbIdentity().serial;
    ASSERT_EQ(other, "QUANTRELMP000000001");

    SelectDevice(0);
    ChooseIso();
    emulator::BridgeFaults faults;
    faults.failOpcode = wire::kReset;
    Chip(1).SetFaults(faults);
    operator_->onReloadFw = [&] {
        ASSERT_TRUE(bench->Unplug("port1"));
        Chip(2).SetFaults(station_testing::SerialReadOnceAs(Chip(2), other, '2'));
    };
    operator_->QueueAnswer(IDYES);  // without firmware
    operator_->QueueAnswer(IDYES);  // the ISO question
    operator_->QueueAnswer(IDOK);   // the power cycle's box
    const QString log = Write();
    EXPECT_EQ(Chip(1).UsbIdentity().serial, "QUANTRELMP000000002") << "the written device";
    EXPECT_EQ(Chip(2).MemoryReadsAltered(), 1);
    EXPECT_TRUE(log.contains("Re-enumerate\tFail\nERROR\t")) << log.toStdString();
    EXPECT_TRUE(log.contains("nError\t192\n")) << log.toStdString();
    EXPECT_EQ(CdromArea(2, 2048), std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(Sector(2, secureData), std::vector<uint8_t>(512, 0x5C));
}

// A soft reset that fails asks for a power cycle, which the operator does
// at the bench before OK; the branch then goes on with the device back.
TEST_F(EepEditIsoTest, AFailedSoftResetAsksForAPowerCycleAtTheBench) {
    MakeBench({tools_testing::Flash(), tools_testing::Flash()});
    Open();
    SelectDevice(0);
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    const std::vector<uint8_t> iso = ChooseIso();
    emulator::BridgeFaults faults;
    faults.failOpcode = wire::kReset;
    Chip(1).SetFaults(faults);
    bool cycled = false;
    operator_->onReloadFw = [&] { cycled = bench->PowerCycle("port1"); };
    operator_->QueueAnswer(IDYES);  // without firmware
    operator_->QueueAnswer(IDYES);  // the ISO question
    operator_->QueueAnswer(IDOK);   // the power cycle's box
    const QString log = Write();
    EXPECT_TRUE(cycled);
    const auto boxes = operator_->Boxes();
    auto reload = std::find_if(boxes.begin(), boxes.end(),
                               [](const auto& box) { return box.request.caption == u"Reload FW"; });
    ASSERT_NE(reload, boxes.end());
    EXPECT_EQ(reload->request.text, u"Reset Device Power (Power Off/On) and click OK to continue.");
    EXPECT_TRUE(log.endsWith(kIsoSteps)) << log.toStdString();
    EXPECT_EQ(CdromArea(1, iso.size()), iso);
}

// Each ISO step that fails ends the run with its own id, after the steps
// before it went well.
TEST_F(EepEditIsoTest, EachIsoStepThatFailsGivesItsOwnId) {
    using Space = emulator::BridgeFaults::Space;
    struct Case {
        int id;
        const char* step;
        std::function<void(emulator::BridgeFaults&, uint64_t secureStart)> fault;
    } cases[] = {
        {206, "Write ISO",
         [](auto& f, uint64_t) {
             f.failRange = {{Space::Sector, 0, 1}};
         }},
        {207, "Clean secure disk",
         [](auto& f, uint64_t secure) {
             f.failRange = {{Space::Sector, secure, 1}};
         }},
        {208, "Clean password", [](auto& f, uint64_t) { f.failOpcode = wire::kPassword; }},
        // The public table goes where the host reads its LBA 0, by WRITE(10),
        // which no step before it sends.
        {209, "Set secure partition to zero",
         [](auto& f, uint64_t) { f.failOpcode = wire::kWrite10; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        MakeBench({tools_testing::Flash()});
        const uint64_t secureStart = SecurePartition(1) + 1 - kSecureSectors;
        Open();
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
        ChooseIso();
        emulator::BridgeFaults faults;
        c.fault(faults, secureStart);
        Chip(1).SetFaults(faults);
        const QString log = WriteIso();
        EXPECT_TRUE(log.contains(QStringLiteral("%1\tFail\n").arg(c.step))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("nError\t%1\n").arg(c.id))) << log.toStdString();
        editor_.reset();
    }
}

}  // namespace

namespace {

// A device that arrives while the configure dialog runs is not lost: the
// list is filled again once the editor is idle, and names it; the device
// chosen stays chosen.
TEST_F(EepEditTest, ADeviceChangeDuringAWriteRefreshesTheListAfterIt) {
    MakeBench({tools_testing::Eeprom(), tools_testing::Eeprom()});
    ASSERT_TRUE(bench->Unplug("port2"));
    Open();
    auto* devices = DlgItem<QComboBox>(editor_.get(), CEepEditDlg::IDC_DEVICES);
    ASSERT_EQ(devices->count(), 1);
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
    ui_testing::ScopedModalHandler script([&](ui::Dialog& shown) {
        ASSERT_TRUE(bench->Plug("port2"));
        EXPECT_TRUE(Pump([&] { return !shown.isVisible(); }));
    });
    Answer(IDYES);  // without firmware
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_WRITE);
    EXPECT_TRUE(Pump([&] { return devices->count() == 2; }));
    EXPECT_EQ(devices->currentIndex(), IndexOfPort(1));
}

}  // namespace
