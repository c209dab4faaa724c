// What every test of the real library's exports starts from: the library
// loaded, its enumerate and close, the table closed after each test so no
// device handle outlives its bench, and emulated bridges made for a bench.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "emulator/bridge/other_disks.h"
#include "platform/test_window.h"
#include "win32/cfgmgr.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"
#include "zorvex/wire.h"
#include "zorvex_library.h"

namespace testing_support {

using DeviceMaker = std::function<std::shared_ptr<emulator::UsbDevice>()>;

// Name filters as the enumeration by name and the registrations take them:
// 260-byte slots, each text cut to fit.
using Names = std::vector<std::array<char, 260>>;
inline Names MakeNames(std::initializer_list<std::string> texts) {
    Names names;
    for (const std::string& text : texts) {
        std::array<char, 260> slot{};
        std::strncpy(slot.data(), text.c_str(), slot.size() - 1);
        names.push_back(slot);
    }
    return names;
}

// The name of the mutex of the device an id names, in the form the public
// header gives: the prefix, then the id in upper case, each '\' as '#'.
inline std::string DeviceMutexName(const std::string& id) {
    std::string name = ZORVEX_DEVICE_MUTEX_PREFIX;
    for (char c : id) {
        name.push_back(c == '\\' ? '#'
                                 : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return name;
}

// The instance id of a node's parent: a USB unit's device node; empty when
// there is none.
inline std::string ParentId(const std::string& instanceId) {
    DEVINST node = 0;
    DEVINST parent = 0;
    char id[261] = {};
    if (CM_Locate_DevNodeA(&node, instanceId.c_str(), 0) != CR_SUCCESS ||
        CM_Get_Parent(&parent, node, 0) != CR_SUCCESS ||
        CM_Get_Device_IDA(parent, id, 260, 0) != CR_SUCCESS) {
        return "";
    }
    return id;
}

// A bench's maker of bridges with these options.
// A bridge whose configuration memory the bridge itself holds (kind 1:
// 256 bytes, kind 2: 64 KiB), with no flash part.
inline emulator::BridgeOptions Eeprom(uint8_t kind) {
    emulator::BridgeOptions options;
    options.flashPart = "";
    options.memoryKind = kind;
    options.serial = "EE0001";
    return options;
}

// Bytes that differ from one offset of a 32-byte run to the next, and
// from one seed to another.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    }
    return bytes;
}

inline DeviceMaker BridgeMaker(const emulator::BridgeOptions& options) {
    return [options] { return emulator::MakeBridge(options); };
}

// A bridge whose next command of one opcode, once armed, is answered late
// (on the platform clock), as a slow operation holds its device.
class LateBridge : public emulator::Bridge {
public:
    using Bridge::Bridge;
    ~LateBridge() override { CloseHandle(reached_); }

    void Arm(uint8_t opcode, DWORD milliseconds) {
        ResetEvent(reached_);
        opcode_ = opcode;
        milliseconds_ = milliseconds;
        armed_ = true;
    }
    // Returns once the late command has arrived (and is being held).
    void AwaitLateCommand() { WaitForSingleObject(reached_, INFINITE); }

    bool Execute(const platform::ScsiCommand& command, platform::ScsiResult* result,
                 DWORD* error) override {
        if (command.cdb[0] == opcode_ && armed_.exchange(false)) {
            SetEvent(reached_);
            Sleep(milliseconds_);
        }
        return Bridge::Execute(command, result, error);
    }

private:
    HANDLE reached_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> armed_{false};
    uint8_t opcode_ = 0;
    DWORD milliseconds_ = 0;
};

// A bridge that refuses every write command of one opcode (WRITE(10), or
// the vendor sector write) after the first `allowed` since Limit, as a disk
// turned read-only mid-call: CHECK CONDITION, DATA PROTECT, nothing written.
class WriteLimitedBridge : public emulator::Bridge {
public:
    using Bridge::Bridge;
    void Limit(uint8_t opcode, int allowed) {
        writes_ = 0;
        opcode_ = opcode;
        allowed_ = allowed;
    }
    void Unlimit() { allowed_ = -1; }
    int Tried() const { return writes_; }  // commands of the opcode since Limit
    bool Execute(const platform::ScsiCommand& command, platform::ScsiResult* result,
                 DWORD* error) override {
        if (allowed_ >= 0 && command.cdb[0] == opcode_ && writes_++ >= allowed_) {
            *result = {};
            result->status = platform::kScsiCheckCondition;
            const uint8_t sense[18] = {0x70, 0, 0x07, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x27};
            std::copy(std::begin(sense), std::end(sense), result->sense.begin());
            result->senseLength = sizeof sense;
            return true;
        }
        return Bridge::Execute(command, result, error);
    }

private:
    std::atomic<int> writes_{0};
    std::atomic<uint8_t> opcode_{0};
    std::atomic<int> allowed_{-1};
};

// A bench's maker that plugs this very bridge.
inline DeviceMaker ChipMaker(std::shared_ptr<emulator::Bridge> chip) {
    return [chip] { return std::make_shared<emulator::BridgeDevice>(chip); };
}

// Holds a named mutex on a thread of its own (the library's, or a
// device's) from construction until Release or destruction.
class MutexHolder {
public:
    explicit MutexHolder(const char* name)
        : ready_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          thread_([this, name] {
              HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
              WaitForSingleObject(mutex, INFINITE);
              SetEvent(ready_);
              WaitForSingleObject(release_, INFINITE);
              ReleaseMutex(mutex);
              CloseHandle(mutex);
          }) {
        WaitForSingleObject(ready_, INFINITE);
    }
    ~MutexHolder() {
        Release();
        CloseHandle(ready_);
        CloseHandle(release_);
    }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    void Release() {
        if (thread_.joinable()) {
            SetEvent(release_);
            thread_.join();
        }
    }

private:
    HANDLE ready_;
    HANDLE release_;
    std::thread thread_;
};

// A call on a platform thread of its own, so the virtual clock moves while
// it and the test wait; Result waits for its answer.
class CallElsewhere {
public:
    explicit CallElsewhere(std::function<int()> call)
        : call_(std::move(call)),
          thread_(CreateThread(
              nullptr, 0,
              [](LPVOID self) -> DWORD {
                  auto* c = static_cast<CallElsewhere*>(self);
                  c->result_ = c->call_();
                  return 0;
              },
              this, 0, nullptr)) {}
    ~CallElsewhere() {
        Result();
        CloseHandle(thread_);
    }
    CallElsewhere(const CallElsewhere&) = delete;
    CallElsewhere& operator=(const CallElsewhere&) = delete;

    int Result() {
        WaitForSingleObject(thread_, INFINITE);
        return result_;
    }
    // Whether the call has returned, without waiting.
    bool Returned() { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }

private:
    std::function<int()> call_;
    int result_ = 0;
    HANDLE thread_;
};

// What a data writer posted to the window, up to and with its end report
// (wParam 2); what came before that when no end report comes.
inline std::vector<platform::RecordedMessage> PostsToTheEnd(const platform::TestWindow& window) {
    std::vector<platform::RecordedMessage> posts;
    for (size_t seen = 1; window.WaitForMessages(seen); ++seen) {
        posts = window.Messages();
        if (posts.back().wParam == 2) {
            break;
        }
    }
    return posts;
}

// Disks on the buses beside USB: the maker's IDE disk and another maker's,
// one bridge on the SCSI bus per identify answers given (model 0x6D13),
// and a bridge on IEEE 1394. Attached while it lives.
class OtherBusDisks {
public:
    explicit OtherBusDisks(const std::vector<emulator::IdentityEndpoint::Answers>& scsiAnswers) {
        attached_ = !emulator::AttachIdeDisk(ide_, {}).empty();
        emulator::AtaIdentitySpec foreign;
        foreign.chipVendor = 0x1234;
        attached_ = attached_ && !emulator::AttachIdeDisk(ide_, foreign).empty();
        emulator::BridgeOptions onScsi;
        onScsi.bus = emulator::BridgeBus::Scsi;
        onScsi.model = 0x6D13;
        for (const emulator::IdentityEndpoint::Answers& answers : scsiAnswers) {
            attached_ =
                attached_ && !emulator::AttachScsiBridge(
                                  scsi_, std::make_shared<emulator::Bridge>(onScsi), answers)
                                  .empty();
        }
        emulator::BridgeOptions onSbp2;
        onSbp2.bus = emulator::BridgeBus::Sbp2;
        attached_ = attached_ && !emulator::AttachSbp2Bridge(
                                      firewire_, std::make_shared<emulator::Bridge>(onSbp2))
                                      .empty();
    }
    bool Attached() const { return attached_; }

private:
    emulator::StorageAdapter ide_{emulator::StorageBus::Ide};
    emulator::StorageAdapter scsi_{emulator::StorageBus::Scsi};
    emulator::StorageAdapter firewire_{emulator::StorageBus::Sbp2};
    bool attached_ = false;
};

class LibraryTest : public ::testing::Test {
protected:
    ZorvexLibrary lib_;
    decltype(&ZorvexEnumDevicePhysical) enumerate_ = ZORVEX_EXPORT(lib_, ZorvexEnumDevicePhysical);
    decltype(&ZorvexCloseDevicePhysical) close_ = ZORVEX_EXPORT(lib_, ZorvexCloseDevicePhysical);
    decltype(&ZorvexEnumDeviceType) type_ = ZORVEX_EXPORT(lib_, ZorvexEnumDeviceType);
    decltype(&ZorvexGetInstanceIDPhysical) instanceId_ =
        ZORVEX_EXPORT(lib_, ZorvexGetInstanceIDPhysical);

    // The device's type text ("USB DISK") and instance id.
    std::string Type(int index) {
        char text[32] = {};
        EXPECT_EQ(type_(index, text, sizeof text), 0);
        return text;
    }
    std::string InstanceId(int index) {
        char id[261] = {};
        EXPECT_EQ(instanceId_(index, id, 260, nullptr, 0), 0);
        return id;
    }
    // The mutex of the USB device whose unit is at index (asked before
    // anybody holds it: the look-up takes it).
    std::string DeviceMutex(int index) {
        std::string usb = ParentId(InstanceId(index));
        EXPECT_FALSE(usb.empty()) << "index " << index << " has no USB device node";
        return DeviceMutexName(usb);
    }

    void TearDown() override { close_(); }
};

// One emulated bridge at a time on the station hub, enumerated.
class OneBridgeTest : public LibraryTest {
protected:
    // Serial "S1" at the letter E: its medium holds the CD-ROM area,
    // `combined` sectors and the log sectors.
    void PlugBridge(uint64_t combined, emulator::BridgeOptions options = {}) {
        options.serial = "S1";
        options.diskSectors =
            zorvex::wire::kCdromAreaSectors + combined + zorvex::wire::kLogSectors;
        emulator::BenchSpec spec = emulator::StationBench({BridgeMaker(options)});
        spec.devices[0].driveLetters = "E";
        bench_ = std::make_unique<emulator::Bench>(spec);
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        chip_ = emulator::BridgeOn(*bench_, "port1");
    }
    // A new bench with one bridge of these options, as they are.
    emulator::Bridge& Plug(const emulator::BridgeOptions& options) {
        return PlugMade(BridgeMaker(options));
    }
    // A new bench with this very bridge, as it is.
    emulator::Bridge& PlugChip(std::shared_ptr<emulator::Bridge> chip) {
        return PlugMade(ChipMaker(std::move(chip)));
    }
    emulator::Bridge& PlugMade(const DeviceMaker& maker) {
        close_();
        bench_.reset();
        bench_ = std::make_unique<emulator::Bench>(emulator::StationBench({maker}));
        EXPECT_EQ(enumerate_(nullptr, 0), 1);
        chip_ = emulator::BridgeOn(*bench_, "port1");
        return *chip_;
    }
    void TearDown() override {
        LibraryTest::TearDown();
        bench_.reset();
    }
    std::vector<uint8_t> Medium(uint64_t lba, uint32_t bytes) {
        std::vector<uint8_t> out(bytes);
        chip_->Medium().Read(lba, bytes / 512, out.data());
        return out;
    }

    std::unique_ptr<emulator::Bench> bench_;
    emulator::Bridge* chip_ = nullptr;
};

}  // namespace testing_support
