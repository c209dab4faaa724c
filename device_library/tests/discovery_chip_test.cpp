// What discovery keeps of a bridge's chip information, through the
// exports: every enumeration with one chip-information answer altered (a
// byte, or one bit) keeps each device's own information; a read that
// fails once costs no device, a unit that never answers or refuses the
// command is asked once; and the firmware erase, which acts on the kept
// model, changes only that model's firmware area of the memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emulator/bench.h"
#include "emulator/bridge/bridge.h"
#include "emulator/bridge/bridge_device.h"
#include "emulator/scsi.h"
#include "library_test.h"

namespace {

constexpr uint8_t kChipInfoOpcode = 0xD0;

// Every chip model the emulated bridge comes in.
constexpr uint16_t kModels[] = {0x1E20, 0x4C31, 0x4C5D, 0x6D12, 0x6D13,
                                0x4F64, 0x4F66, 0x4F68, 0x5A39};

// The firmware area a model's chip boots from: 0x5C00 bytes for 0x1E20,
// 0x6D12 and 0x6D13, 0xB800 for the others; it begins at 0x100.
uint32_t OwnArea(uint16_t model) {
    return model == 0x1E20 || model == 0x6D12 || model == 0x6D13 ? 0x5C00 : 0xB800;
}

// A bridge whose chip-information answers can be altered or failed one at
// a time, and which counts how often it was asked for them.
class ChipInfoBridge : public emulator::Bridge {
public:
    using Bridge::Bridge;

    // The Nth chip-information answer from now has byte `at` changed by
    // `mask`; with `fail`, the Nth request fails at once instead (a
    // hardware error) and is not answered.
    void Arm(int nth, uint32_t at, uint8_t mask, bool fail = false) {
        std::lock_guard<std::mutex> hold(lock_);
        nth_ = nth;
        at_ = at;
        mask_ = mask;
        fail_ = fail;
        seen_ = 0;
    }
    int Asked() {
        std::lock_guard<std::mutex> hold(lock_);
        return asked_;
    }

    bool Execute(const platform::ScsiCommand& command, platform::ScsiResult* result,
                 DWORD* error) override {
        if (command.cdb[0] != kChipInfoOpcode) {
            return Bridge::Execute(command, result, error);
        }
        bool hit = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++asked_;
            hit = nth_ > 0 && ++seen_ == nth_;
        }
        if (hit && fail_) {
            *result = {};
            emulator::CheckCondition(result, emulator::kInternalFailure);
            return true;
        }
        bool answered = Bridge::Execute(command, result, error);
        if (hit && answered && result->status == platform::kScsiGood && at_ < result->transferred) {
            command.data[at_] ^= mask_;
        }
        return answered;
    }

private:
    std::mutex lock_;
    int nth_ = 0;
    uint32_t at_ = 0;
    uint8_t mask_ = 0;
    bool fail_ = false;
    int seen_ = 0;
    int asked_ = 0;
};

struct Plugged {
    uint16_t model;
    std::shared_ptr<ChipInfoBridge> chip;
    char letter;
};

// One alteration of a chip-information answer.
struct Alteration {
    uint32_t at;
    uint8_t mask;
};

// Each field's bytes changed whole, then one bit of the model (0x6D13 reads
// 0x6D12, another known model), of the vendor, the firmware version, the
// memory kind and the flash byte.
const Alteration kAlterations[] = {{0, 0xFF}, {1, 0xFF},  {2, 0xFF},  {3, 0xFF}, {4, 0xFF},
                                   {7, 0xFF}, {10, 0xFF}, {11, 0xFF}, {3, 0x01}, {2, 0x20},
                                   {1, 0x01}, {7, 0x01},  {10, 0x01}, {11, 0x01}};

class DiscoveryChipTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexEnumDevice) byName_ = ZORVEX_EXPORT(lib_, ZorvexEnumDevice);
    decltype(&ZorvexEnumDevicePhysicalVelmo) velmo_ =
        ZORVEX_EXPORT(lib_, ZorvexEnumDevicePhysicalVelmo);
    decltype(&ZorvexCloseDevicePhysicalVelmo) closeVelmo_ =
        ZORVEX_EXPORT(lib_, ZorvexCloseDevicePhysicalVelmo);
    decltype(&ZorvexForceDriveEnumDevice) byLetter_ =
        ZORVEX_EXPORT(lib_, ZorvexForceDriveEnumDevice);
    decltype(&ZorvexGetChipInfoPhysical) chipInfo_ = ZORVEX_EXPORT(lib_, ZorvexGetChipInfoPhysical);
    decltype(&ZorvexGetChipInfoDataPhysical) chipData_ =
        ZORVEX_EXPORT(lib_, ZorvexGetChipInfoDataPhysical);
    decltype(&ZorvexEraseFirmwarePhysical) eraseFirmware_ =
        ZORVEX_EXPORT(lib_, ZorvexEraseFirmwarePhysical);

    // A bench of bridges of these models, each with a flash part or with an
    // EEPROM of 64 KiB, at letters from E:.
    void PlugModels(const std::vector<uint16_t>& models, bool flash, bool windows9x = false) {
        plugged_.clear();
        std::vector<testing_support::DeviceMaker> makers;
        for (uint16_t model : models) {
            emulator::BridgeOptions options;
            options.model = model;
            char serial[16];
            std::snprintf(serial, sizeof serial, "CHIP%04X%s", model, flash ? "F" : "E");
            options.serial = serial;
            if (!flash) {
                options.flashPart = "";
                options.memoryKind = 2;
            }
            auto chip = std::make_shared<ChipInfoBridge>(options);
            plugged_.push_back({model, chip, static_cast<char>('E' + plugged_.size())});
            makers.push_back(testing_support::ChipMaker(chip));
        }
        emulator::BenchSpec spec = emulator::StationBench(makers);
        spec.windows9x = windows9x;
        for (size_t i = 0; i < plugged_.size(); ++i) {
            spec.devices[i].driveLetters = std::string(1, plugged_[i].letter);
        }
        bench_ = std::make_unique<emulator::Bench>(spec);
    }

    // The chip word and firmware version of every record, sorted.
    std::vector<std::pair<DWORD, DWORD>> Kept(int count) {
        std::vector<std::pair<DWORD, DWORD>> kept;
        for (int i = 0; i < count; ++i) {
            DWORD word = 0;
            DWORD version = 0;
            EXPECT_EQ(chipInfo_(i, &word, &version), 0) << "index " << i;
            kept.emplace_back(word, version);
        }
        std::sort(kept.begin(), kept.end());
        return kept;
    }

    struct Enumeration {
        const char* name;
        std::function<int(DiscoveryChipTest&)> run;
        std::function<void(DiscoveryChipTest&)> close;
    };
    static std::vector<Enumeration> NtEnumerations() {
        auto close = [](DiscoveryChipTest& t) { t.close_(); };
        return {
            {"physical", [](DiscoveryChipTest& t) { return t.enumerate_(nullptr, 0); }, close},
            {"by name",
             [](DiscoveryChipTest& t) {
                 testing_support::Names names = testing_support::MakeNames({"CHIP"});
                 char letters[16] = {};
                 return t.byName_(reinterpret_cast<char(*)[260]>(names.data()), 1, letters,
                                  sizeof letters);
             },
             close},
            {"Velmo", [](DiscoveryChipTest& t) { return t.velmo_(nullptr, 0); },
             [](DiscoveryChipTest& t) { t.closeVelmo_(); }},
            {"by letter",
             [](DiscoveryChipTest& t) {
                 char letters[16] = {};
                 for (size_t i = 0; i < t.plugged_.size(); ++i) {
                     letters[i] = t.plugged_[i].letter;
                 }
                 return t.byLetter_(static_cast<int>(t.plugged_.size()), letters, sizeof letters);
             },
             close},
        };
    }

    // Each alteration of the first and of the second chip-information
    // answer of every bridge at once, in the enumeration: every record
    // holds what the clean enumeration kept, the device's own.
    void EveryAlterationKeepsTheDevicesOwn(const Enumeration& e) {
        const int count = static_cast<int>(plugged_.size());
        ASSERT_EQ(e.run(*this), count) << e.name;
        std::vector<std::pair<DWORD, DWORD>> own = Kept(count);
        e.close(*this);
        std::vector<std::pair<DWORD, DWORD>> models;
        for (const Plugged& p : plugged_) {
            models.emplace_back(static_cast<DWORD>(zorvex::wire::kVendorId) << 16 | p.model, 0);
        }
        std::sort(models.begin(), models.end());
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(own[i].first, models[i].first) << e.name << ": the clean run's models";
        }
        for (int nth : {1, 2}) {
            for (const Alteration& a : kAlterations) {
                for (const Plugged& p : plugged_) {
                    p.chip->Arm(nth, a.at, a.mask);
                }
                SCOPED_TRACE(std::string(e.name) + ", answer " + std::to_string(nth) + ", byte " +
                             std::to_string(a.at) + " ^ " + std::to_string(a.mask));
                ASSERT_EQ(e.run(*this), count) << "a sound device is never left out";
                EXPECT_EQ(Kept(count), own);
                e.close(*this);
            }
        }
        for (const Plugged& p : plugged_) {
            p.chip->Arm(0, 0, 0);
        }
    }

    void TearDown() override {
        LibraryTest::TearDown();
        bench_.reset();
    }

    std::vector<Plugged> plugged_;
    std::unique_ptr<emulator::Bench> bench_;
};

const std::vector<uint16_t> kFirstModels(kModels, kModels + 5);
const std::vector<uint16_t> kLastModels(kModels + 5, kModels + 9);

TEST_F(DiscoveryChipTest, EveryNtEnumerationKeepsEachDevicesOwnChipInformation) {
    for (bool flash : {true, false}) {
        for (const std::vector<uint16_t>* models : {&kFirstModels, &kLastModels}) {
            SCOPED_TRACE(flash ? "flash" : "EEPROM");
            PlugModels(*models, flash);
            // The records of the enumeration by letter carry no bus type, so
            // no export tells their chip information.
            std::vector<Enumeration> enumerations = NtEnumerations();
            enumerations.pop_back();
            for (const Enumeration& e : enumerations) {
                EveryAlterationKeepsTheDevicesOwn(e);
            }
            bench_.reset();
        }
    }
}

// The chip-information export answers believed bytes too: the station's
// version box and chip information take them from it.
TEST_F(DiscoveryChipTest, TheChipInformationExportAnswersTheDevicesOwnBytes) {
    PlugModels({0x6D13}, false);
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    BYTE own[16] = {};
    ASSERT_EQ(chipData_(0, own), 0);
    EXPECT_EQ(own[2], 0x6D);
    EXPECT_EQ(own[3], 0x13);
    for (const Alteration& a : kAlterations) {
        for (int nth : {1, 2}) {
            plugged_[0].chip->Arm(nth, a.at, a.mask);
            BYTE answer[16] = {};
            EXPECT_EQ(chipData_(0, answer), 0);
            EXPECT_TRUE(std::equal(own, own + 16, answer))
                << "answer " << nth << ", byte " << a.at << " ^ " << int{a.mask};
        }
    }
}

// After each altered discovery the firmware erase of every EEPROM bridge
// zeroes its own model's firmware area and nothing else: the memory as
// the emulator holds it, filled beforehand so any change shows.
TEST_F(DiscoveryChipTest, EraseFirmwareAfterAnAlteredDiscoveryChangesOnlyTheOwnArea) {
    for (const std::vector<uint16_t>* models : {&kFirstModels, &kLastModels}) {
        PlugModels(*models, false);
        for (const Alteration& a : kAlterations) {
            std::vector<std::vector<uint8_t>> before;
            for (const Plugged& p : plugged_) {
                p.chip->WriteMemory(0x100, std::vector<uint8_t>(0x10000 - 0x100, 0xA5));
                before.push_back(p.chip->ReadMemory(0, 0x10000));
                p.chip->Arm(1, a.at, a.mask);
            }
            SCOPED_TRACE("byte " + std::to_string(a.at) + " ^ " + std::to_string(a.mask));
            const int count = static_cast<int>(plugged_.size());
            ASSERT_EQ(enumerate_(nullptr, 0), count);
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(eraseFirmware_(i, nullptr, 0), 0) << "index " << i;
            }
            for (size_t d = 0; d < plugged_.size(); ++d) {
                std::vector<uint8_t> expected = before[d];
                std::fill_n(expected.begin() + 0x100, OwnArea(plugged_[d].model), 0);
                std::vector<uint8_t> after = plugged_[d].chip->ReadMemory(0, 0x10000);
                auto differs = std::mismatch(after.begin(), after.end(), expected.begin());
                EXPECT_TRUE(differs.first == after.end())
                    << "model " << std::hex << plugged_[d].model << ": first change at 0x"
                    << (differs.first - after.begin());
            }
            close_();
        }
        bench_.reset();
    }
}

// A model the bridge family does not have names no firmware area: the
// erase refuses and the memory stays as it was.
TEST_F(DiscoveryChipTest, EraseFirmwareRefusesAModelOutsideTheFamily) {
    PlugModels({0x6D14}, false);
    Plugged& p = plugged_[0];
    p.chip->WriteMemory(0x100, std::vector<uint8_t>(0x10000 - 0x100, 0xA5));
    std::vector<uint8_t> before = p.chip->ReadMemory(0, 0x10000);
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    DWORD word = 0;
    DWORD version = 0;
    ASSERT_EQ(chipInfo_(0, &word, &version), 0);
    ASSERT_EQ(word & 0xFFFF, 0x6D14u);
    EXPECT_EQ(eraseFirmware_(0, nullptr, 0), -3);
    EXPECT_EQ(p.chip->ReadMemory(0, 0x10000), before);
}

// A chip-information request that fails once, at once, is asked again:
// the bridge is in the table with its own information, in every
// enumeration, as the first request or the second. (The enumeration by
// letter keeps its records whatever the reads give, and the records of it
// and of the Windows 9x scan tell no chip information: their count is
// what shows.)
TEST_F(DiscoveryChipTest, AReadThatFailsOnceCostsNoDevice) {
    PlugModels({0x6D13, 0x4F64}, false);
    std::vector<Enumeration> all = NtEnumerations();
    for (const Enumeration& e : all) {
        for (int nth : {1, 2}) {
            for (size_t failing = 0; failing < plugged_.size(); ++failing) {
                plugged_[failing].chip->Arm(nth, 0, 0, true);
                SCOPED_TRACE(std::string(e.name) + ", request " + std::to_string(nth) +
                             " of bridge " + std::to_string(failing));
                EXPECT_EQ(e.run(*this), 2);
                if (e.name != std::string("by letter")) {
                    std::vector<std::pair<DWORD, DWORD>> kept = Kept(2);
                    EXPECT_EQ(kept[0].first & 0xFFFF, 0x4F64u);
                    EXPECT_EQ(kept[1].first & 0xFFFF, 0x6D13u);
                }
                e.close(*this);
                plugged_[failing].chip->Arm(0, 0, 0);
            }
        }
    }
    bench_.reset();
    PlugModels({0x6D13, 0x4F64}, false, true);
    plugged_[0].chip->Arm(1, 0, 0, true);
    EXPECT_EQ(enumerate_(nullptr, 0), 2) << "the Windows 9x scan";
}

// A unit that never answers the chip-information request, or refuses it
// as a command it does not know, is asked once per enumeration (the
// next bridge is not kept waiting three time-outs) and is left out (the
// enumeration by letter keeps it with no chip information). The ASPI
// layer hands over no sense data, so on Windows 9x a refusal is not told
// from a failure: only the unit that does not answer is asked once there.
TEST_F(DiscoveryChipTest, AUnitThatNeverAnswersOrRefusesIsAskedOnce) {
    struct Case {
        const char* name;
        emulator::BridgeFaults faults;
    };
    emulator::BridgeFaults silent;
    silent.action = emulator::BridgeFaults::Action::NoAnswer;
    silent.failOpcode = kChipInfoOpcode;
    emulator::BridgeFaults unknown;
    unknown.unknownOpcode = kChipInfoOpcode;
    const Case cases[] = {{"no answer", silent}, {"unknown command", unknown}};
    for (bool windows9x : {false, true}) {
        PlugModels({0x6D13, 0x4F64}, false, windows9x);
        std::vector<Enumeration> enumerations = NtEnumerations();
        if (windows9x) {
            enumerations.resize(1);  // the ASPI scan
        }
        for (const Case& c : cases) {
            if (windows9x && c.faults.unknownOpcode) {
                continue;
            }
            for (const Enumeration& e : enumerations) {
                SCOPED_TRACE(std::string(c.name) + ", " + e.name +
                             (windows9x ? ", Windows 9x" : ""));
                plugged_[0].chip->SetFaults(c.faults);
                int before = plugged_[0].chip->Asked();
                int kept = e.run(*this);
                EXPECT_EQ(plugged_[0].chip->Asked() - before, 1);
                EXPECT_EQ(kept, e.name == std::string("by letter") ? 2 : 1);
                e.close(*this);
                plugged_[0].chip->SetFaults({});
            }
        }
        bench_.reset();
    }
}

}  // namespace
