// What comes into the EEPROM editor from elsewhere: a bridge's memory by
// Read chip (which firmware size its checksum names, a memory that says the
// device runs its ROM code, a 256-byte memory, no device) and a .sdt file
// the engineering writer saved.
#include <gtest/gtest.h>

#include "eep_edit_fixture.h"
#include "platform/step_hook.h"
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

// The stored checksum names the firmware's size: the sum of the first
// 0x5C00 bytes or of all 0xB800. A checksum that is neither sum, read
// twice, is a broken firmware: the device's 256 bytes show, nothing is
// installed (the firmware the editor held stays) and the box says so.
TEST_F(EepReadChipTest, TheStoredChecksumChoosesTheFirmwareSize) {
    std::vector<uint8_t> area(wire::kLargeFirmwareArea, 0x01);
    for (uint32_t i = 0; i < wire::kSmallFirmwareArea; ++i) {
        area[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const uint16_t small = wire::FirmwareChecksum(area.data(), wire::kSmallFirmwareArea);
    const uint16_t large = wire::FirmwareChecksum(area.data(), wire::kLargeFirmwareArea);
    ASSERT_NE(small, large);
    const struct {
        const char* name;
        uint16_t checksum;
        uint32_t installed;  // 0: the held firmware stays
        const char* box;
    } cases[] = {
        {"the first 0x5C00 bytes", small, wire::kSmallFirmwareArea, "Read chip success"},
        {"all 0xB800 bytes", large, wire::kLargeFirmwareArea, "Read chip success"},
        {"neither sum: a broken firmware", static_cast<uint16_t>(large + 1), 0,
         "Firmware checksum mismatch!\r\nThe firmware read twice from the device adds up to "
         "no checksum "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBench({tools_testing::Flash()});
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

// A firmware read wrong once matches no stored checksum: it is read again,
// and success is said only with the device's own firmware in the editor.
TEST_F(EepReadChipTest, AFirmwareReadWrongOnceIsReadAgain) {
    std::vector<uint8_t> area(wire::kLargeFirmwareArea);
    for (uint32_t i = 0; i < area.size(); ++i) {
        area[i] = static_cast<uint8_t>(i * 11 + 5);
    }
    std::vector<uint8_t> wrong = area;
    wrong[0x1234] ^= 0x40;
    MakeBench({tools_testing::Flash()});
    Store(wrong, wire::FirmwareChecksum(area.data(), wire::kLargeFirmwareArea));
    Open();
    LoadFirmware();
    // The first read finds one byte changed, every later read the firmware.
    int reads = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "read-chip-read" && ++reads == 1) {
            Chip().WriteMemory(wire::kFirmwareBase, area);
        }
    });
    ReadChip();
    platform::SetStepHook({});
    EXPECT_EQ(LastBox(), "Read chip success");
    EXPECT_TRUE(ImageIsDevices());
    ASSERT_EQ(editor_->editImage.FirmwareHeld(), static_cast<int>(area.size()));
    EXPECT_TRUE(std::equal(area.begin(), area.end(), editor_->editImage.firmware));
}

// A configuration written without firmware leaves bytes 11..14 at 0xFF:
// the device runs its ROM code. The editor says so and shows the device's
// image without a checksum.
TEST_F(EepReadChipTest, AnEmptyChecksumSaysTheDeviceRunsItsRomCode) {
    MakeBench({tools_testing::Flash()});
    Store(std::vector<uint8_t>(wire::kLargeFirmwareArea, 0xFF), 0xFFFF, 0xFF);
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
}

// A 256-byte memory without a flash has no firmware area: the image alone
// is read and shown.
TEST_F(EepReadChipTest, ASmallMemoryIsReadAsTheImageAlone) {
    emulator::BridgeOptions options = tools_testing::Eeprom();
    options.memoryKind = wire::kMemory256;
    MakeBench({options});
    Open();
    ReadChip();
    EXPECT_EQ(LastBox(), "Read chip success");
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
