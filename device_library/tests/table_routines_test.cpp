// The table routines of the Velmo and Windows 9x enumerations on their own:
// what UpdateRecord copies and what it leaves, and finding a record again
// by its device, which for an ASPI record is its address (it has no handle).
#include <gtest/gtest.h>

#include <cstring>

#include "core/device_table.h"
#include "discovery/table_routines.h"
#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "transport/commands.h"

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
