// What comes into the EEPROM editor from elsewhere: a bridge's memory by
// Read chip (which firmware size its checksum names, a memory that says the
// device runs its ROM code, a 256-byte memory, no device) and a .sdt file
// the engineering writer saved.
#include <gtest/gtest.h>

#include <climits>

#include "eep_edit_fixture.h"
#include "tools/quillmark_dlg.h"

namespace {

using station::CEepEditDlg;
namespace wire = zorvex::wire;

class EepReadChipTest : public eep_edit_testing::EepEditTest {
protected:
    // The bridge's memory: its image announcing firmware with this checksum
    // (or, with marker 0xFF, none), and this firmware area behind it.
    void Store(const std::vector<uint8_t>& area, uint16_t checksum,
               uint8_t marker = wire::kFirmwareMarker) {
        std::vector<uint8_t> image = Chip().ReadMemory(0, wire::kImageSize);
        image[wire::kImageMarker] = marker;
        image[wire::kImageChecksum] = static_cast<uint8_t>(checksum >> 8);
        image[wire::kImageChecksum + 1] = static_cast<uint8_t>(checksum);
        Chip().WriteMemory(0, image);
        Chip().WriteMemory(wire::kFirmwareBase, area);
    }
    QString LastCaption() {
        const auto boxes = prompter->Boxes();
        return boxes.size() <= mark_ ? QString()
                                     : QString::fromStdU16String(boxes.back().request.caption);
    }
    bool ImageIsDevices() {
        const std::vector<uint8_t> device = Chip().ReadMemory(0, wire::kImageSize);
        return std::equal(device.begin(), device.end(), editor_->editImage.config);
    }
    void ReadChip() {
        Mark();
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_READ_CHIP);
    }
};

// A device runs its firmware, as the bridge decides at power-up, when its
// image holds the marker and the whole firmware area of its model adds up
// to the stored checksum. Only then is the firmware taken into the editor;
// a marked firmware that does not add up is broken: the device's 256 bytes
// show, the firmware the editor held stays and the box says so.
TEST_F(EepReadChipTest, TheModelsAreaAndTheStoredChecksumDecideTheFirmware) {
    std::vector<uint8_t> area(wire::kLargeFirmwareArea, 0x01);
    for (uint32_t i = 0; i < wire::kSmallFirmwareArea; ++i) {
        area[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const uint16_t small = wire::FirmwareChecksum(area.data(), wire::kSmallFirmwareArea);
    const uint16_t large = wire::FirmwareChecksum(area.data(), wire::kLargeFirmwareArea);
    ASSERT_NE(small, large);
    const char* broken =
        "Firmware checksum mismatch!\r\nThe firmware the device holds adds up to no checksum ";
    const struct {
        const char* name;
        uint16_t model;
        uint16_t checksum;
        uint32_t installed;  // 0: the held firmware stays
        const char* box;
    } cases[] = {
        {"a large model, its whole area", 0x4F64, large, 0xB800, "Read chip success"},
        {"a large model, the small area's sum", 0x4F64, small, 0, broken},
        {"a small model, its whole area", 0x6D13, small, 0x5C00, "Read chip success"},
        {"a small model, the large area's sum", 0x1E20, large, 0, broken},
        {"0x4C31, which discovery sizes small", 0x4C31, large, 0xB800, "Read chip success"},
        {"neither sum", 0x4F64, static_cast<uint16_t>(large + 1), 0, broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator::BridgeOptions options = tools_testing::Flash();
        options.model = c.model;
        MakeBench({options});
        Store(area, c.checksum);
        Open();
        const std::vector<uint8_t> held = LoadFirmware();
        ReadChip();
        EXPECT_TRUE(LastBox().startsWith(c.box)) << LastBox().toStdString();
        EXPECT_TRUE(ImageIsDevices());
        EXPECT_EQ(Text(CEepEditDlg::IDC_CHECKSUM), QString::asprintf("%04X", c.checksum));
        const std::vector<uint8_t>& expected =
            c.installed == 0 ? held
                             : std::vector<uint8_t>(area.begin(), area.begin() + c.installed);
        ASSERT_EQ(editor_->editImage.FirmwareHeld(), static_cast<int>(expected.size()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), editor_->editImage.firmware));
        editor_.reset();
    }
}

// The library answers only bytes two reads agreed on: with one answer of
// the memory read wrong, at every answer of Read chip in turn, success is
// said with the device's own image and firmware in the editor.
TEST_F(EepReadChipTest, OneAnswerReadWrongNeverReachesTheEditor) {
    std::vector<uint8_t> area(wire::kLargeFirmwareArea);
    for (uint32_t i = 0; i < area.size(); ++i) {
        area[i] = static_cast<uint8_t>(i * 11 + 5);
    }
    MakeBench({tools_testing::Flash()});
    Store(area, wire::FirmwareChecksum(area.data(), wire::kLargeFirmwareArea));
    Open();
    auto read = [&](int nth) {
        emulator::BridgeFaults faults;
        faults.alterNthRead = nth;
        faults.alterOpcode = 0xD6;
        Chip().SetFaults(faults);
        ReadChip();
    };
    read(INT_MAX);
    const int answers = Chip().ReadsAnswered();
    ASSERT_GT(answers, 0);
    for (int nth = 1; nth <= answers; nth += nth < 64 ? 1 : 17) {
        read(nth);
        EXPECT_EQ(LastBox(), "Read chip success") << "answer " << nth;
        ASSERT_TRUE(ImageIsDevices()) << "answer " << nth;
        ASSERT_EQ(editor_->editImage.FirmwareHeld(), static_cast<int>(area.size()));
        ASSERT_TRUE(std::equal(area.begin(), area.end(), editor_->editImage.firmware))
            << "answer " << nth;
    }
    Chip().SetFaults({});
}

// A device whose image holds no marker runs its ROM code, whatever its
// stored checksum (0000 on the default bench's port-8 bridge): the editor
// says so and shows the device's image without a checksum; it never calls
// that device's firmware broken.
TEST_F(EepReadChipTest, WithoutTheMarkerTheDeviceRunsItsRomCode) {
    const struct {
        const char* name;
        uint8_t marker;
        uint16_t checksum;
    } cases[] = {
        {"no firmware written", 0xFF, 0xFFFF},
        {"marker 00, checksum 0000", 0x00, 0x0000},
        {"marker 5B, a checksum", 0x5B, 0x1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBench({tools_testing::Flash()});
        Store(std::vector<uint8_t>(wire::kLargeFirmwareArea, 0xFF), c.checksum, c.marker);
        Open();
        station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "4321");
        ReadChip();
        EXPECT_EQ(LastBox(), "Incorrect firmware checksum!\r\nDevice will run ROM Code ");
        EXPECT_EQ(LastCaption(), "Firmware checksum empty");
        EXPECT_TRUE(ImageIsDevices());
        EXPECT_EQ(Text(CEepEditDlg::IDC_PID),
                  QString::asprintf("%04X", Chip().UsbIdentity().productId));
        EXPECT_TRUE(Text(CEepEditDlg::IDC_CHECKSUM).isEmpty());
        EXPECT_FALSE(editor_->editImage.IsFwExist());
        editor_.reset();
    }
}

// A 256-byte memory without a flash has no firmware area: the image alone
// is read and shown, and the device, which holds no firmware, is said to
// run its ROM code.
TEST_F(EepReadChipTest, ASmallMemoryIsReadAsTheImageAlone) {
    emulator::BridgeOptions options = tools_testing::Eeprom();
    options.memoryKind = wire::kMemory256;
    MakeBench({options});
    Open();
    ReadChip();
    EXPECT_EQ(LastBox(), "Incorrect firmware checksum!\r\nDevice will run ROM Code ");
    EXPECT_TRUE(ImageIsDevices());
    const QString serial = QString::fromStdString(Chip().UsbIdentity().serial);
    EXPECT_EQ(Text(CEepEditDlg::IDC_SN_PREFIX) + Text(CEepEditDlg::IDC_SN_NUMBER), serial);
    EXPECT_EQ(editor_->editImage.firmware, nullptr);
}

TEST_F(EepReadChipTest, NoDeviceChangesNothing) {
    MakeBench({});
    Open();
    station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "4321");
    std::vector<uint8_t> before(editor_->editImage.config, editor_->editImage.config + 256);
    ReadChip();
    EXPECT_EQ(LastBox(), "Can't Find the device!\nPlease Check the device.");
    EXPECT_EQ(LastCaption(), "ERROR");
    EXPECT_EQ(Text(CEepEditDlg::IDC_PID), "4321");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), editor_->editImage.config));
}

// The engineering writer saves a device's 256 bytes and a model index of 0
// as .sdt; the editor loads such a file as the device's image.
TEST_F(EepReadChipTest, AWriterMadeSdtLoadsIntoTheEditor) {
    MakeBench({tools_testing::Flash()});
    const std::string path = Path("writer.sdt");
    {
        station::CQuillmarkDlg writer;
        writer.Create();
        writer.show();
        station_testing::Click(&writer, station::CQuillmarkDlg::IDC_READ);
        ASSERT_TRUE(Pump([&] { return !writer.WorkerRunning(); }));
        chooser->QueuePath(QString::fromStdString(path));
        station_testing::Click(&writer, station::CQuillmarkDlg::IDC_SAVE_SDT);
    }
    ASSERT_EQ(tools_testing::ReadFileBytes(path).size(), 257u);

    Open();
    chooser->QueuePath(QString::fromStdString(path));
    Mark();
    station_testing::Click(editor_.get(), CEepEditDlg::IDC_LOAD_EEP);
    EXPECT_EQ(LastBox(), QString());
    EXPECT_TRUE(ImageIsDevices());
    const emulator::BridgeUsbIdentity identity = Chip().UsbIdentity();
    EXPECT_EQ(Text(CEepEditDlg::IDC_VID), QString::asprintf("%04X", identity.vendorId));
    EXPECT_EQ(Text(CEepEditDlg::IDC_PID), QString::asprintf("%04X", identity.productId));
    EXPECT_EQ(Text(CEepEditDlg::IDC_SN_PREFIX) + Text(CEepEditDlg::IDC_SN_NUMBER),
              QString::fromStdString(identity.serial));
    EXPECT_EQ(Text(CEepEditDlg::IDC_PRODUCT_DESC), "USB-SATA Bridge");
}

}  // namespace
