// The table routines of the Velmo and Windows 9x enumerations on their own:
// what UpdateRecord copies and what it leaves, and finding a record again
// by its device, which for an ASPI record is its address (it has no handle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/device_table.h"
#include "discovery/interface_steps.h"
#include "discovery/table_routines.h"
#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "transport/commands.h"
#include "win32/error.h"

namespace {

using zorvex::CommandRoute;
using zorvex::DeviceRecord;

DeviceRecord Filled() {
    DeviceRecord record;
    std::memset(&record, 0x5A, sizeof record);
    record.driveLetters[31] = 0;
    for (char* text :
         {record.pathId, record.instanceId, record.interfacePath, record.parentId,
          record.grandparentId, record.greatGrandparentId, record.childId, record.lun2PathId,
          record.lun2InstanceId, record.lun2InterfacePath, record.usbSerial}) {
        std::strcpy(text, "TEXT");
    }
    record.commandRoute = CommandRoute::ServicePipe;
    return record;
}

TEST(TableRoutinesTest, UpdateRecordCopiesTheDiscoveryFieldsOnly) {
    DeviceRecord element{};
    DeviceRecord source = Filled();
    zorvex::UpdateRecord(&element, source);
    EXPECT_EQ(element.deviceHandle, source.deviceHandle);
    EXPECT_EQ(element.commandRoute, source.commandRoute) << "the route goes with the handle";
    EXPECT_EQ(element.firstLetter, source.firstLetter);
    EXPECT_STREQ(element.driveLetters, source.driveLetters);
    EXPECT_EQ(element.duplicateCount, source.duplicateCount);
    EXPECT_EQ(element.bridgeModel, source.bridgeModel);
    EXPECT_EQ(element.memorySize, source.memorySize);
    EXPECT_EQ(element.childDevNode, source.childDevNode);
    EXPECT_STREQ(element.interfacePath, "TEXT");
    EXPECT_STREQ(element.instanceId, "TEXT");
    EXPECT_STREQ(element.pathId, "TEXT");
    // Left as they were: zero in a freshly grown element.
    EXPECT_EQ(element.deviceMutex, nullptr);
    EXPECT_EQ(element.flashPartRow, 0);
    EXPECT_EQ(element.infoWordsMatch, 0);
    EXPECT_EQ(element.smartAccessible, 0);
    EXPECT_EQ(element.aspiHostAdapter, 0);
    EXPECT_EQ(element.usbPortIndex, 0);
    EXPECT_EQ(element.lun2Present, 0);
    EXPECT_EQ(element.identity[0], 0);
    for (const char* text :
         {element.parentId, element.grandparentId, element.greatGrandparentId, element.childId,
          element.lun2Letters, element.lun2PathId, element.lun2InstanceId,
          element.lun2InterfacePath, element.usbSerial}) {
        EXPECT_STREQ(text, "");
    }
}

TEST(TableRoutinesTest, AnAspiRecordIsFoundByItsAddress) {
    zorvex::Table().Close(nullptr);
    for (uint8_t adapter : {0, 1, 2}) {
        DeviceRecord record{};
        record.commandRoute = CommandRoute::Aspi;
        record.aspiHostAdapter = adapter;
        ASSERT_TRUE(zorvex::Table().Append(record));
    }
    DeviceRecord second{};
    second.commandRoute = CommandRoute::Aspi;
    second.aspiHostAdapter = 2;
    DWORD index = 9;
    EXPECT_EQ(zorvex::FindDeviceIndexByHandle(second, &index), 1);
    EXPECT_EQ(index, 2u) << "not the first record, whose handle is as empty as its";
    second.aspiHostAdapter = 7;
    EXPECT_EQ(zorvex::FindDeviceIndexByHandle(second, &index), 0);
    zorvex::Table().Close(nullptr);
}

// A poll that skips the letter look-up keeps a named device without a
// volume, with no letter; the look-up leaves it out.
TEST(TableRoutinesTest, SkippingLettersKeepsADeviceWithoutAVolume) {
    emulator::BridgeOptions options;
    options.serial = "NOVOLUME";
    emulator::Bench bench(
        emulator::StationBench({[options] { return emulator::MakeBridge(options); }}));
    const char names[1][260] = {"NOVOLUME"};
    zorvex::CloseAllDevices();
    EXPECT_EQ(zorvex::EnumDeviceByDriveHelper(names, 1, 0), 0);
    EXPECT_EQ(zorvex::EnumDeviceByDriveHelper(names, 1, 1), 1);
    DeviceRecord record;
    ASSERT_TRUE(zorvex::Table().Copy(zorvex::Table().Current(), 0, &record));
    EXPECT_EQ(record.firstLetter, 0);
    EXPECT_STREQ(record.driveLetters, "");
    EXPECT_EQ(record.busType, zorvex::kBusUsb);
    zorvex::CloseAllDevices();
}

}  // namespace

// The identity an IDE or SCSI disk proves itself with is believed on the
// words discovery takes: one answer altered there is outvoted, a change
// elsewhere (a live word) is no disagreement, a failure at once is asked
// again, and a disk that does not answer (or whose driver does not carry
// the request) is asked once.
TEST(TableRoutinesTest, TheIdentityIsBelievedOnItsVendorAndModelWords) {
    auto identity = [](uint16_t model, uint8_t other) {
        std::vector<uint8_t> bytes(512, other);
        bytes[40] = 0x3E;
        bytes[41] = 0x15;
        bytes[42] = static_cast<uint8_t>(model >> 8);
        bytes[43] = static_cast<uint8_t>(model);
        return bytes;
    };
    struct Reply {
        std::vector<uint8_t> bytes;  // empty: the request fails with `error`
        DWORD error = 0;
    };
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        bool believed;
        uint8_t modelLow;  // of the answer believed
        size_t asked;
    };
    const Case cases[] = {
        {"the model altered once",
         {{identity(0x6D12, 0)}, {identity(0x6D13, 0)}, {identity(0x6D13, 0)}},
         true,
         0x13,
         3},
        {"other words differ", {{identity(0x6D13, 1)}, {identity(0x6D13, 2)}}, true, 0x13, 2},
        {"a failure at once",
         {{{}, 0}, {identity(0x6D13, 0)}, {identity(0x6D13, 0)}},
         true,
         0x13,
         3},
        {"no answer", {{{}, ERROR_IO_DEVICE}, {identity(0x6D13, 0)}}, false, 0, 1},
        {"a time-out", {{{}, ERROR_SEM_TIMEOUT}, {identity(0x6D13, 0)}}, false, 0, 1},
        {"not carried", {{{}, ERROR_INVALID_FUNCTION}, {identity(0x6D13, 0)}}, false, 0, 1},
        {"three models",
         {{identity(0x6D12, 0)}, {identity(0x6D13, 0)}, {identity(0x1E20, 0)}},
         false,
         0,
         3},
    };
    for (const Case& c : cases) {
        size_t asked = 0;
        uint8_t buffer[1024] = {};
        bool believed = zorvex::ReadBelievedIdentity(buffer, sizeof buffer, [&](uint8_t* into) {
            const Reply& reply = c.replies[std::min(asked++, c.replies.size() - 1)];
            if (reply.bytes.empty()) {
                SetLastError(reply.error);
                return false;
            }
            std::memcpy(into, reply.bytes.data(), reply.bytes.size());
            return true;
        });
        EXPECT_EQ(believed, c.believed) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_EQ(buffer[43], c.modelLow) << c.name;
    }
}
