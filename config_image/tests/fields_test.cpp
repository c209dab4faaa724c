// The image object: defaults per chip model, field access by id, the plain
// accessors, assignment, and never reaching past the firmware buffer held.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "image_layout.h"
#include "zorvex/wire.h"

namespace config_image {
namespace {

TEST(ImageDefaults, FollowTheChipModel) {
    // The model picks the defaults, and two models can share them: 0x4F66 gets product id 0x4F64.
    // The image stores 16 bits of the model, so 0x14F64 reads back as 0x4F64 there while chipModel
    // keeps the whole value.
    struct Case {
        unsigned model;
        WORD pid;
        BYTE feature10;
    } cases[] = {{0x4F64, 0x4F64, 0x40},
                 {0x4F66, 0x4F64, 0x40},
                 {0x6D13, 0x6D13, 0},
                 {0x14F64, 0x6D13, 0}};  // compared whole: not the default model
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        auto image = std::make_unique<CEEP>(c.model);
        EXPECT_EQ(image->GetPID(), c.pid);
        EXPECT_EQ(image->config[kFeature10], c.feature10);
        EXPECT_EQ(image->GetChipId(), c.model & 0xFFFF);
        EXPECT_EQ(image->chipModel, c.model);
    }
}

TEST(ImageDefaults, NewImageIsValidWithoutFirmware) {
    auto image = std::make_unique<CEEP>();
    EXPECT_EQ(image->GetVID(), kMakerVendorId);
    EXPECT_EQ(Get16(image->config), kMakerVendorId);
    EXPECT_EQ(image->GetPID(), 0x4F64);
    EXPECT_EQ(image->GetREV(), 0x0100);
    EXPECT_EQ(image->GetChipId(), 0x4F64u);
    EXPECT_EQ(image->IsSelfPower(), 1);
    EXPECT_EQ(image->IsRemoteWakeup(), 0);
    EXPECT_EQ(image->IsWriteProtected() + image->IsSpeedIndicated() + image->IsSuspendSupport(), 0);
    // An image counts as valid without firmware; IsValied and IsFwExist answer separate questions.
    EXPECT_EQ(image->IsValied(), 1);
    EXPECT_EQ(image->IsFwExist(), 0);
    EXPECT_EQ(image->GetFirmwareSize(), 0);
    EXPECT_EQ(image->config[9], 0x32);
    EXPECT_EQ(image->config[kMarkerPad], 0xFF);
    EXPECT_EQ(image->config[249], 6);
    EXPECT_EQ(image->GetConfigSize(), 268);
    // A USB string descriptor of length 4 and type 3 with language 0x0409, US English. It fills
    // bytes 16 to 19, just before the vendor text at 20.
    const BYTE language[] = {4, 3, 0x09, 0x04};
    EXPECT_EQ(std::memcmp(image->config + 16, language, 4), 0);
    // The default chain ends at 102 + 40 = 142. From there to the chip id at 256 all is zero
    // except byte 249, checked above.
    for (int i = 142; i < 256; ++i) {
        if (i != 249) {
            EXPECT_EQ(image->config[i], 0) << i;
        }
    }
}

// Every field id: where it lies, its width, and that SetField wants exactly
// the width while GetField takes more and writes exactly the width.
TEST(FieldIds, WidthsAndPlaces) {
    // Fields may overlap: 8 is the first byte of the four that 10 covers, so writing 10 also
    // changes the marker. The ids missing here, 5 to 7 and 9, do not store their input as plain
    // bytes.
    struct Case {
        int id;
        int offset;
        int width;
    } cases[] = {{1, 2, 2},    {2, 4, 2},    {3, 256, 4},  {4, 260, 4},  {8, 11, 1},
                 {10, 11, 4},  {11, 6, 2},   {14, 10, 1},  {15, 239, 1}, {16, 244, 1},
                 {17, 249, 1}, {18, 250, 2}, {19, 252, 2}, {20, 264, 4}, {21, 243, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto image = std::make_unique<CEEP>();
        // Four different bytes, so a swapped order or a wrong offset shows in the compare.
        const BYTE value[4] = {0xA1, 0xB2, 0xC3, 0xD4};
        BYTE input[8];
        std::memcpy(input, value, 4);
        EXPECT_EQ(image->SetField(c.id, input, c.width + 1), 0);
        EXPECT_EQ(image->SetField(c.id, input, c.width - 1), 0);
        ASSERT_EQ(image->SetField(c.id, input, c.width), 1);
        EXPECT_EQ(std::memcmp(image->config + c.offset, value, c.width), 0);

        std::vector<BYTE> out(300, 0xEE);
        EXPECT_EQ(image->GetField(c.id, out.data(), c.width - 1), 0);
        // A size one below the width must fail before the first byte is written.
        EXPECT_EQ(out[0], 0xEE);
        ASSERT_EQ(image->GetField(c.id, out.data(), 260), 1);
        EXPECT_EQ(std::memcmp(out.data(), value, c.width), 0);
        EXPECT_EQ(out[c.width], 0xEE);  // nothing past the width
    }
}

TEST(FieldIds, InvalidIdsChangeNothing) {
    auto image = std::make_unique<CEEP>();
    BYTE before[268];
    std::memcpy(before, image->config, 268);
    DWORD value = 0x12345678, out = 0xEEEEEEEE;
    // The ids lie below the range, in the gap between 11 and 14, and above 21. Each is tried with
    // the three plain widths, so a matching size does not make an unknown id pass.
    for (int id : {-1, 0, 12, 13, 22, 1000}) {
        SCOPED_TRACE(id);
        for (unsigned short size : {1, 2, 4}) {
            EXPECT_EQ(image->SetField(id, &value, size), 0);
            EXPECT_EQ(image->GetField(id, &out, size), 0);
        }
    }
    EXPECT_EQ(std::memcmp(before, image->config, 268), 0);
    EXPECT_EQ(out, 0xEEEEEEEEu);
}

TEST(FieldIds, ChecksumIsStoredHighByteFirst) {
    auto image = std::make_unique<CEEP>();
    WORD sum = 0x1234;
    ASSERT_EQ(image->SetField(9, &sum, 2), 1);
    // Field 9 takes the number in the machine's order and turns it: 0x1234 is stored as 12 34,
    // where a plain copy would give 34 12.
    EXPECT_EQ(image->config[12], 0x12);
    EXPECT_EQ(image->config[13], 0x34);
    BYTE marker = 0x5A;
    image->SetField(8, &marker, 1);
    DWORD whole = 0;
    ASSERT_EQ(image->GetField(10, &whole, 4), 1);
    // Field 10 copies bytes 11 to 14 as they lie, 5A 12 34 FF. Read low byte first that is
    // 0xFF34125A, so the checksum appears turned in it; GetFwCheckSum turns it back.
    EXPECT_EQ(whole, 0xFF34125Au);
    EXPECT_EQ(image->GetFwCheckSum(), 0x1234);
}

// The length lives twice, in bytes 264 to 267 and in firmwareSize. SetField(20) must write both,
// or code reading one would disagree with code reading the other.
TEST(FieldIds, FirmwareLengthAlsoSetsTheMember) {
    auto image = std::make_unique<CEEP>();
    DWORD length = 0x5C00;
    ASSERT_EQ(image->SetField(20, &length, 4), 1);
    EXPECT_EQ(image->firmwareSize, 0x5C00);
    BYTE out[8] = {};
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(image->GetField(20, out, 8), 1);
    EXPECT_EQ(Get32(out), 0x5C00u);
    EXPECT_EQ(out[4], 0xEE);
    EXPECT_EQ(image->GetField(20, out, 2), 0);
}

TEST(Accessors, BitsAndWords) {
    auto image = std::make_unique<CEEP>();
    // Pairs each setter with its getter and the bit it owns, so one loop covers them all through
    // member pointers.
    struct Bit {
        int (CEEP::*set)(int);
        int (CEEP::*is)();
        int offset;
        int bit;
    } bits[] = {{&CEEP::SetSelfPower, &CEEP::IsSelfPower, 8, 6},
                {&CEEP::SetRemoteWakeup, &CEEP::IsRemoteWakeup, 8, 5},
                {&CEEP::SetWriteProtected, &CEEP::IsWriteProtected, 10, 5},
                {&CEEP::SetSpeedIndicated, &CEEP::IsSpeedIndicated, 10, 4},
                {&CEEP::SetSuspendSupport, &CEEP::IsSuspendSupport, 10, 3}};
    for (const Bit& b : bits) {
        SCOPED_TRACE(b.offset * 8 + b.bit);
        // Any value but zero means on. Were 7 shifted into place as it is, it would set the
        // neighbouring bits too, and three of these flags are neighbours in byte 10.
        EXPECT_EQ((image.get()->*b.set)(7), 1);
        EXPECT_EQ((image.get()->*b.is)(), 1);
        EXPECT_TRUE(image->config[b.offset] & (1 << b.bit));
        (image.get()->*b.set)(0);
        EXPECT_EQ((image.get()->*b.is)(), 0);
        EXPECT_FALSE(image->config[b.offset] & (1 << b.bit));
    }
    image->SetGpioMask(0xBEEF);
    image->SetGpioValue(0x1234);
    EXPECT_EQ(Get16(image->config + 250), 0xBEEF);
    EXPECT_EQ(image->GetGpioValue(), 0x1234);
    image->SetChipVer(0x01020304);
    EXPECT_EQ(image->GetChipVer(), 0x01020304u);
    EXPECT_EQ(image->fwVer, 0x01020304u);
}

TEST(Accessors, ConfigDataCopiesAtMostTheImage) {
    auto image = std::make_unique<CEEP>();
    std::vector<BYTE> data(300, 0x77);
    // With 256 bytes the last twelve of the 268 stay as they were, which keeps the chip id,
    // version and firmware length.
    image->SetConfigData(data.data(), 256);
    EXPECT_EQ(image->config[255], 0x77);
    EXPECT_EQ(image->GetChipId(), 0x4F64u);  // bytes 256 on untouched
    // Sizes above 268 are cut to 268 in both directions, so out[268] keeps its zero. A negative
    // size is not an error either: the call returns 1.
    image->SetConfigData(data.data(), 300);
    EXPECT_EQ(image->config[267], 0x77);
    std::vector<BYTE> out(300, 0);
    EXPECT_EQ(image->GetConfigData(out.data(), 300), 1);
    EXPECT_EQ(out[267], 0x77);
    EXPECT_EQ(out[268], 0);
    EXPECT_EQ(image->SetConfigData(data.data(), -5), 1);
}

TEST(Assignment, CopiesImageAndFirmwareOnly) {
    auto source = std::make_unique<CEEP>(0x6D13);
    std::vector<BYTE> code(0x100, 0x42);
    source->SetFirmware(code.data(), static_cast<int>(code.size()));
    auto target = std::make_unique<CEEP>();
    // These values belong to the target itself and must outlive the assignment; they differ from a
    // new object's so that an overwrite would show.
    target->hubPort = 5;
    target->status = 130;
    target->fwVer = 9;
    *target = *source;
    EXPECT_EQ(std::memcmp(target->config, source->config, 268), 0);
    EXPECT_EQ(target->IsFwExist(), 1);
    // Each object needs a buffer of its own. With a shared pointer, releasing the firmware of one
    // would leave the other pointing at freed memory.
    EXPECT_NE(target->firmware, source->firmware);
    // The compare runs over the whole small area, since the fill behind the 0x100 bytes of code
    // has to be copied as well.
    EXPECT_EQ(std::memcmp(target->firmware, source->firmware, 0x5C00), 0);
    EXPECT_EQ(target->hubPort, 5);
    EXPECT_EQ(target->status, 130u);
    EXPECT_EQ(target->fwVer, 9u);
    // The member keeps the target's own model although the copied configuration now names 0x6D13,
    // so the two can differ after an assignment.
    EXPECT_EQ(target->chipModel, 0x4F64u);

    // On self-assignment, releasing the target's buffer before copying would destroy the source,
    // which is the same object.
    BYTE before[268];
    std::memcpy(before, target->config, 268);
    *target = *target;
    EXPECT_EQ(std::memcmp(before, target->config, 268), 0);
    EXPECT_EQ(target->IsFwExist(), 1);
}

// The target first holds 0x6000 bytes in a large buffer. Keeping it would pair the old firmware
// with a configuration that says there is none.
TEST(Assignment, SourceWithoutFirmwareLeavesNoneBehind) {
    auto target = std::make_unique<CEEP>();
    std::vector<BYTE> code(0x6000, 0x11);
    target->SetFirmware(code.data(), static_cast<int>(code.size()));
    auto source = std::make_unique<CEEP>();
    *target = *source;
    EXPECT_EQ(target->firmware, nullptr);
    EXPECT_EQ(target->firmwareSize, 0);
    EXPECT_EQ(target->IsFwExist(), 0);
}

TEST(Assignment, NeverReadsPastTheSourcesBuffer) {
    auto source = std::make_unique<CEEP>();
    std::vector<BYTE> code(0x100, 0x42);
    source->SetFirmware(code.data(), static_cast<int>(code.size()));
    // Copying the claimed length would read 0x5C00 bytes past the end. The copy takes what the
    // source really holds, and the target's firmwareSize is that amount, not the claim.
    DWORD claimed = 0xB800;  // the image says more than the 0x5C00 buffer holds
    source->SetField(20, &claimed, 4);
    auto target = std::make_unique<CEEP>();
    *target = *source;
    EXPECT_EQ(target->IsFwExist(), 1);
    EXPECT_EQ(target->firmwareSize, 0x5C00);
}

// A firmware length set through field 20 is stored as asked, but no member
// reaches past the buffer actually held (the sanitizer build checks it).
TEST(FirmwareBuffer, LengthFieldDoesNotWidenTheBuffer) {
    auto image = std::make_unique<CEEP>();
    std::vector<BYTE> code(0x10, 0x42);
    image->SetFirmware(code.data(), static_cast<int>(code.size()));
    DWORD claimed = 0xB800;
    ASSERT_EQ(image->SetField(20, &claimed, 4), 1);
    // Three sizes to keep apart: firmwareSize is the length as set, FirmwareAreaSize the area that
    // length calls for, and FirmwareHeld the bytes really allocated. Reads have to be limited by
    // the last.
    EXPECT_EQ(image->firmwareSize, 0xB800);
    EXPECT_EQ(image->FirmwareAreaSize(), 0xB800);
    EXPECT_EQ(image->FirmwareHeld(), 0x5C00);

    // GetBin puts the firmware behind 256 bytes of configuration and fills the area the image
    // claims, so the output needs room for 0xB800 bytes although 0x5C00 are held.
    std::vector<BYTE> out(256 + 0xB800, 0);
    // GetFirmware refuses more than is held instead of filling up; GetBin below fills the missing
    // part.
    EXPECT_EQ(image->GetFirmware(out.data(), 0xB800), 0);
    EXPECT_EQ(image->GetFirmware(out.data(), 0x5C00), 1);
    image->GetBin(out.data());
    EXPECT_EQ(out[256], 0x42);
    EXPECT_EQ(out[256 + 0x5BFF], 0);     // the zeroed range of a small image
    EXPECT_EQ(out[256 + 0x5C00], 0xFF);  // beyond the buffer: erased flash
    EXPECT_EQ(out[256 + 0xB7FF], 0xFF);
}

TEST(FirmwareBuffer, GetFirmwareRules) {
    auto image = std::make_unique<CEEP>();
    BYTE out[4];
    EXPECT_EQ(image->GetFirmware(out, 0), 1);  // nothing held, nothing copied
    EXPECT_EQ(image->GetFirmware(out, 1), 0);  // more than firmwareSize
    // The null check comes before the size matters: even a copy of nothing needs a destination.
    EXPECT_EQ(image->GetFirmware(nullptr, 0), 0);
}

TEST(FirmwareBuffer, ReinitialisingReleasesIt) {
    auto image = std::make_unique<CEEP>();
    std::vector<BYTE> code(0x10, 0x42);
    image->SetFirmware(code.data(), static_cast<int>(code.size()));
    // Set so that the test can tell a reset of the image from a reset of the whole object:
    // InitialCEEP renews the configuration and drops the firmware but leaves this member.
    image->driveLetter = 'F';
    image->InitialCEEP(0x6D13);  // the leak checker of the sanitizer build sees a leak here
    EXPECT_EQ(image->firmware, nullptr);
    EXPECT_EQ(image->firmwareSize, 0);
    EXPECT_EQ(image->driveLetter, 'F');
    EXPECT_EQ(image->GetPID(), 0x6D13);
}

// The image is the bridge's: what the image object writes must sit where
// the bridge and the device library look for it.
TEST(ImageMap, MarkerChecksumAndChainSitWhereTheBridgeReadsThem) {
    namespace wire = zorvex::wire;
    auto image = std::make_unique<CEEP>();
    std::vector<BYTE> code(0x5000);
    for (size_t i = 0; i < code.size(); ++i) {
        // The bytes run through all 256 values 80 times. With 0xC00 fill bytes of 0xFF behind them
        // the sum is 0xCC00 in its low 16 bits: its two halves differ, so a swapped checksum would
        // fail.
        code[i] = static_cast<BYTE>(i * 13 + 5);
    }
    ASSERT_EQ(image->SetFirmware(code.data(), static_cast<int>(code.size())), 1);
    ASSERT_EQ(image->FirmwareAreaSize(), static_cast<int>(wire::kSmallFirmwareArea));
    const uint16_t sum = wire::FirmwareChecksum(image->firmware, wire::kSmallFirmwareArea);
    EXPECT_EQ(image->config[wire::kImageMarker], wire::kFirmwareMarker);
    EXPECT_EQ(image->config[wire::kImageChecksum], sum >> 8);
    EXPECT_EQ(image->config[wire::kImageChecksum + 1], sum & 0xFF);
    EXPECT_EQ(image->GetFwCheckSum(), sum);

    // The serial number is the last descriptor of the chain: it may end at
    // the chain's end, not one character past it.
    EXPECT_EQ(image->config[wire::kChainStart + 1], 3);
    // Walks the chain by its own length bytes, over the language, vendor and product descriptors:
    // 16 + 4 = 20, 20 + 50 = 70, 70 + 32 = 102.
    int serialAt = wire::kChainStart;
    for (int i = 0; i < 3; ++i) {
        serialAt += image->config[serialAt];
    }
    // The header takes two bytes and each character two more: with the end at 236, (236 - 102 - 2)
    // / 2 = 66.
    const int fits = (wire::kChainEnd - serialAt - 2) / 2;
    const std::string longest(fits, '7');
    EXPECT_EQ(image->SetSerialNumber((longest + "7").c_str(), fits + 1), 0);
    ASSERT_EQ(image->SetSerialNumber(longest.c_str(), fits), 1);
    EXPECT_EQ(image->config[serialAt], 2 + 2 * fits);
}

TEST(ImageMap, TheFirmwareAreaFollowsTheLengthTheImageSays) {
    // An image with length 0 still gets the small area, and the step to the large one comes just
    // above 0x5C00. Setting the length allocates nothing, so FirmwareHeld stays 0.
    struct Case {
        DWORD length;
        int area;
    } cases[] = {{0, 0x5C00}, {0x5C00, 0x5C00}, {0x5C01, 0xB800}, {0xB800, 0xB800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto image = std::make_unique<CEEP>();
        DWORD length = c.length;
        ASSERT_EQ(image->SetField(CEEP::kFieldFirmwareLength, &length, 4), 1);
        EXPECT_EQ(image->FirmwareAreaSize(), c.area);
        EXPECT_EQ(image->FirmwareHeld(), 0);
    }
}

}  // namespace
}  // namespace config_image
