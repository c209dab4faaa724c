// What every test of the real library's exports starts from: the library
// loaded, its enumerate and close, the table closed after each test so no
// device handle outlives its bench, and emulated bridges made for a bench.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "zorvex_library.h"

namespace testing_support {

using DeviceMaker = std::function<std::shared_ptr<emulator::UsbDevice>()>;

// A bench's maker of bridges with these options.
inline DeviceMaker BridgeMaker(const emulator::BridgeOptions& options) {
    return [options] { return emulator::MakeBridge(options); };
}

class LibraryTest : public ::testing::Test {
protected:
    ZorvexLibrary lib_;
    decltype(&ZorvexEnumDevicePhysical) enumerate_ = ZORVEX_EXPORT(lib_, ZorvexEnumDevicePhysical);
    decltype(&ZorvexCloseDevicePhysical) close_ = ZORVEX_EXPORT(lib_, ZorvexCloseDevicePhysical);

    void TearDown() override { close_(); }
};

}  // namespace testing_support
