// The USB string-descriptor chain and the firmware install: the worked
// examples of the chain's moves and of the firmware area's checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "image_layout.h"

namespace config_image {
namespace {

// Takes the count from the caller and ignores the descriptor's length byte, so a wrong length byte
// cannot hide wrong text. The high byte of each unit is dropped.
std::string Text(const BYTE* at, int characters) {
    std::string s;
    for (int i = 0; i < characters; ++i) {
        s.push_back(static_cast<char>(Get16(at + 2 * i)));
    }
    return s;
}

TEST(Descriptors, DefaultTexts) {
    auto image = std::make_unique<CEEP>();
    char buffer[260];
    ASSERT_EQ(image->GetVendorDescriptor(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "Quantrel Technology Inc.");
    ASSERT_EQ(image->GetProductDescriptor(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "USB-SATA Bridge");
    ASSERT_EQ(image->GetSerialNumber(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "QUANTRELMP000000001");
    // A length byte counts its two header bytes and two for each character: 24 characters give 50,
    // 15 give 32 and 19 give 40. Each descriptor starts where the one before ends: 20 + 50 = 70,
    // 70 + 32 = 102.
    EXPECT_EQ(image->config[20], 50);
    EXPECT_EQ(image->config[70], 32);
    EXPECT_EQ(image->config[102], 40);
}

TEST(Descriptors, ShorterSerialNumberClearsTheTail) {
    auto image = std::make_unique<CEEP>();
    ASSERT_EQ(image->SetSerialNumber("XYZ", 3), 1);
    const BYTE expected[] = {8, 3, 'X', 0, 'Y', 0, 'Z', 0};
    EXPECT_EQ(std::memcmp(image->config + 102, expected, 8), 0);
    // The old serial number ended at 102 + 40 = 142 and the new one ends at 110; the bytes between
    // must not keep the rest of the old text.
    for (int i = 110; i < 142; ++i) {
        EXPECT_EQ(image->config[i], 0) << i;
    }
}

TEST(Descriptors, LongerVendorMovesTheRest) {
    auto image = std::make_unique<CEEP>();
    const std::string vendor(30, 'V');
    ASSERT_EQ(image->SetVendorDescriptor(vendor.c_str(), 30), 1);
    // Thirty characters need 62 bytes, 12 more than the default 50, so both descriptors behind
    // move by 12: the product from 70 to 82, the serial number from 102 to 114. The chain then
    // ends at 154.
    EXPECT_EQ(image->config[20], 62);
    EXPECT_EQ(image->config[82], 32);
    EXPECT_EQ(Text(image->config + 84, 15), "USB-SATA Bridge");
    EXPECT_EQ(image->config[114], 40);
    EXPECT_EQ(Text(image->config + 116, 19), "QUANTRELMP000000001");
    EXPECT_EQ(image->config[154], 0);
}

TEST(Descriptors, ShortTextKeepsTheRequestedLength) {
    auto image = std::make_unique<CEEP>();
    ASSERT_EQ(image->SetSerialNumber("AB", 10), 1);
    // The length byte follows the requested ten characters, 2 + 2 * 10 = 22, not the two in the
    // text. The eight missing ones are zeros, at bytes 108 to 123.
    EXPECT_EQ(image->config[102], 22);
    EXPECT_EQ(Text(image->config + 104, 2), "AB");
    for (int i = 108; i < 124; ++i) {
        EXPECT_EQ(image->config[i], 0) << i;
    }
}

// A descriptor of length 2 is a bare header. The walk along the chain stops there, so the
// descriptors behind it can be neither read nor set until the vendor text is replaced.
TEST(Descriptors, EmptyDescriptorEndsTheChain) {
    auto image = std::make_unique<CEEP>();
    ASSERT_EQ(image->SetVendorDescriptor("", 0), 1);
    EXPECT_EQ(image->config[20], 2);
    EXPECT_EQ(image->config[21], 3);
    char buffer[64];
    EXPECT_EQ(image->GetVendorDescriptor(buffer, sizeof buffer), 0);
    EXPECT_EQ(image->GetSerialNumber(buffer, sizeof buffer), 0);
    EXPECT_EQ(image->SetProductDescriptor("P", 1), 0);
}

TEST(Descriptors, ReplacementsThatDoNotFitChangeNothing) {
    // The chain has to end at 236 or before. A serial number of 67 characters would end at 102 +
    // 136 = 238; a vendor of 72 makes 20 + 146 + 32 + 40 = 238.
    struct Case {
        int field;
        int length;
    } cases[] = {
        {7, 67},   // the serial number alone would reach byte 237
        {5, 72},   // the descriptors behind would be pushed past byte 236
        {6, 200},  // far too long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        auto image = std::make_unique<CEEP>();
        BYTE before[268];
        std::memcpy(before, image->config, 268);
        const std::string text(c.length, 'Q');
        EXPECT_EQ(image->SetField(c.field, const_cast<char*>(text.c_str()), c.length), 0);
        // The room must be checked before any byte moves, since a refusal may not leave a
        // half-shifted chain.
        EXPECT_EQ(std::memcmp(before, image->config, 268), 0);
    }
    auto image = std::make_unique<CEEP>();
    const std::string vendor(71, 'V');
    EXPECT_EQ(image->SetVendorDescriptor(vendor.c_str(), 71), 1);  // the chain ends at 236
    // The longest vendor that fits: 20 + 144 = 164 for the product, 164 + 32 = 196 for the serial
    // number, and 196 + 40 = 236 for the end.
    EXPECT_EQ(image->config[164 + 32], 40);
    image = std::make_unique<CEEP>();
    const std::string longest(66, 'Q');
    EXPECT_EQ(image->SetSerialNumber(longest.c_str(), 66), 1);
    EXPECT_EQ(image->config[102] + 102, 236);
}

// Finding a descriptor means adding up the lengths before it. A bad length at 70 therefore blocks
// the product and the serial number behind it, while the vendor in front can still be read.
TEST(Descriptors, BrokenChainIsRefused) {
    auto image = std::make_unique<CEEP>();
    image->config[70] = 2;  // product descriptor's length byte below 3
    char buffer[64];
    EXPECT_EQ(image->GetProductDescriptor(buffer, sizeof buffer), 0);
    EXPECT_EQ(image->SetSerialNumber("S", 1), 0);
    EXPECT_EQ(image->GetVendorDescriptor(buffer, sizeof buffer), 1);
}

TEST(Descriptors, BufferSizeRules) {
    auto image = std::make_unique<CEEP>();
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    // Nine bytes cannot hold 19 characters; the call fails as a whole and does not hand out a
    // shortened text.
    EXPECT_EQ(image->GetSerialNumber(buffer, 9), 0);
    EXPECT_EQ(buffer[0], '#');
    ASSERT_EQ(image->GetSerialNumber(buffer, 19), 1);
    // Built with an explicit length, because a buffer of exactly the text's size gets no
    // terminating zero and a string compare would run on.
    EXPECT_EQ(std::string(buffer, 19), "QUANTRELMP000000001");
    EXPECT_EQ(buffer[19], '#');  // no terminating zero when the size is the text's
}

TEST(Descriptors, WideCharacterEndsTheNarrowText) {
    auto image = std::make_unique<CEEP>();
    // Replaces the fifth character, at 104 + 8. A value above 0xFF has no narrow form, so the text
    // ends before it and the call still succeeds.
    Put16(image->config + 104 + 2 * 4, 0x0141);
    char buffer[64];
    ASSERT_EQ(image->GetSerialNumber(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "QUAN");
}

TEST(Firmware, SizeClassesAndFill) {
    // Data bytes are 0x01; behind them the area is 0xFF, except the 4 KiB
    // below 0x5C00 that an image of at most 0x4C00 bytes gets zeroed.
    struct Case {
        // The lengths sit on the two limits: up to 0x4C00 the 4 KiB range is zeroed, up to 0x5C00
        // the small area is used, and one byte more moves to 0xB800.
        int length;
        int area;
        BYTE at4C00;
        BYTE at5BFF;
    } cases[] = {{0, 0x5C00, 0, 0},
                 {0x4000, 0x5C00, 0, 0},
                 {0x4C00, 0x5C00, 0, 0},
                 {0x5000, 0x5C00, 0x01, 0xFF},
                 {0x5C00, 0x5C00, 0x01, 0x01},
                 {0x5C01, 0xB800, 0x01, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto image = std::make_unique<CEEP>();
        // The extra element keeps data() a real pointer when the length is 0.
        std::vector<BYTE> code(c.length + 1, 0x01);
        ASSERT_EQ(image->SetFirmware(code.data(), c.length), 1);
        EXPECT_EQ(image->firmwareSize, c.area);
        EXPECT_EQ(Get32(image->config + 264), static_cast<DWORD>(c.area));
        EXPECT_EQ(image->config[11], 0x5A);
        EXPECT_EQ(image->IsFwExist(), 1);
        EXPECT_EQ(image->firmware[0x3FFF], c.length > 0x3FFF ? 0x01 : 0xFF);
        EXPECT_EQ(image->firmware[0x4C00], c.at4C00);
        EXPECT_EQ(image->firmware[0x5BFF], c.at5BFF);
        EXPECT_EQ(image->firmware[c.area - 1], c.area == 0xB800 ? 0xFF : c.at5BFF);
        uint32_t sum = 0;
        for (int i = 0; i < c.area; ++i) {
            sum += image->firmware[i];
        }
        // The checksum covers the whole area, fill included, and keeps the low 16 bits of the sum.
        EXPECT_EQ(image->GetFwCheckSum(), static_cast<WORD>(sum));
    }
}

TEST(Firmware, ChecksumOfAnErasedArea) {
    auto image = std::make_unique<CEEP>();
    std::vector<BYTE> erased(0xB800, 0xFF);
    image->SetFirmware(erased.data(), 0x5000);  // no zeroed range: all 0xFF
    // 0x5C00 bytes of 0xFF add up to 6005760, whose low 16 bits are 0xA400; the large area doubles
    // the sum, which leaves 0x4800.
    EXPECT_EQ(image->GetFwCheckSum(), 0xA400);
    image->SetFirmware(erased.data(), 0xB800);
    EXPECT_EQ(image->GetFwCheckSum(), 0x4800);
}

TEST(Firmware, RefusedInstallKeepsTheOldOne) {
    auto image = std::make_unique<CEEP>();
    std::vector<BYTE> code(0xB801, 0x33);
    ASSERT_EQ(image->SetFirmware(code.data(), 0x100), 1);
    BYTE* held = image->firmware;
    EXPECT_EQ(image->SetFirmware(code.data(), 0xB801), 0);
    EXPECT_EQ(image->SetFirmware(nullptr, 0x10), 0);
    // The same pointer shows that both refusals come before the old buffer is released.
    EXPECT_EQ(image->firmware, held);
    EXPECT_EQ(image->IsFwExist(), 1);
}

// Clearing resets the record in the image as well as the buffer: checksum 0xFFFF, length 0 and
// 0xFF in byte 14. Otherwise the image would still announce firmware it no longer holds.
TEST(Firmware, ClearMarksTheImageWithout) {
    auto image = std::make_unique<CEEP>();
    std::vector<BYTE> code(0x100, 0x33);
    image->SetFirmware(code.data(), 0x100);
    image->ClearFirmware();
    EXPECT_EQ(image->GetFwCheckSum(), 0xFFFF);
    EXPECT_EQ(image->IsFwExist(), 0);
    EXPECT_EQ(image->GetFirmwareSize(), 0);
    DWORD length = 1;
    image->GetField(20, &length, 4);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(image->config[14], 0xFF);
}

// The marker byte can be set through the configuration without any firmware being installed, so
// IsFwExist has to ask for more than the marker.
TEST(Firmware, MarkerAloneIsNotFirmware) {
    auto image = std::make_unique<CEEP>();
    image->config[11] = 0x5A;
    EXPECT_EQ(image->IsFwExist(), 0);
}

}  // namespace
}  // namespace config_image
