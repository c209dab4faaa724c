// The real library's SMART exports against emulated drives: the route
// each bus takes, the drive's verdict and the self-test's refusals, SMART
// switched off, and the attribute names.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bridge/other_disks.h"
#include "library_test.h"

namespace {

namespace wire = zorvex::wire;
using emulator::Bridge;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using emulator::IdentityEndpoint;
using testing_support::BridgeMaker;

// Results that have a value of their own; the tests write -3 and -5 out as literals. This one
// comes back when the ATA command could not be delivered, as when opcode kAtaCommand fails on the
// tunnel.
constexpr int kCommandFailed = -436141801;
// The command went out and the drive did not refuse it, but the status block that carries the
// outcome could not be read.
constexpr int kStatusUnread = -436141567;
// The drive refused the self-test and the status block could not be read either, so neither source
// tells the outcome.
constexpr int kNothingAnswered = -436141566;
// The self-test's refusal by the drive, and also its result where the device has no working route
// for it, as in the SCSI case with neither kind of request answered.
constexpr int kSelfTestRefused = -436141565;
// A SMART sector stayed unusable after rereading: its checksum kept failing, or no two reads of it
// agreed.
constexpr int kSectorUnsound = -436141564;

// The exports are looked up by member initialisers, which run after the base class is constructed
// but before SetUp, so lib_ must be loaded by the base constructor. The index passed to a device
// export refers to the latest enumeration, so each test enumerates before calling one.
class SmartExportsTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexSmartIdentify) identify_ = ZORVEX_EXPORT(lib_, ZorvexSmartIdentify);
    decltype(&ZorvexSmartEnable) enable_ = ZORVEX_EXPORT(lib_, ZorvexSmartEnable);
    decltype(&ZorvexSmartReadData) read_ = ZORVEX_EXPORT(lib_, ZorvexSmartReadData);
    decltype(&ZorvexSmartGetStatus) status_ = ZORVEX_EXPORT(lib_, ZorvexSmartGetStatus);
    decltype(&ZorvexSmartShortSelfTestImm) selfTest_ =
        ZORVEX_EXPORT(lib_, ZorvexSmartShortSelfTestImm);
    decltype(&ZorvexSmartGetAttributeName) name_ = ZORVEX_EXPORT(lib_, ZorvexSmartGetAttributeName);

    // The five device exports' results on device 0.
    std::vector<int> Results() {
        // A braced list is evaluated left to right, so the exports run in the order written. The
        // route test relies on this when it compares the sequence of commands the drive executed.
        auto info = std::make_unique<DiskLogicalInfo>();
        unsigned char status = 0xEE;
        return {identify_(0), enable_(0), read_(0, info.get()), status_(0, &status), selfTest_(0)};
    }

    // The 0xAA fill marks what the library leaves alone: a field still 0xAA after a read was not
    // written. It also gives padding the same content in two structures, so they can be compared
    // with memcmp.
    static std::unique_ptr<DiskLogicalInfo> Filled() {
        auto info = std::make_unique<DiskLogicalInfo>();
        std::memset(info.get(), 0xAA, sizeof *info);
        return info;
    }
};

// The commands the bridge's drive ran without aborting them.
std::vector<emulator::AtaTaskRegisters> Executed(Bridge& bridge) {
    // The list is copied out inside the callback, so the result stays usable when later commands
    // reach the drive.
    std::vector<emulator::AtaTaskRegisters> done;
    bridge.EditDrive([&](emulator::AtaDrive& d) { done = d.Executed(); });
    return done;
}

// Ownership is shared with the caller, who can go on editing the drive and reading its command
// list after the bridge is attached to an adapter.
std::shared_ptr<Bridge> OnBus(emulator::BridgeBus bus) {
    BridgeOptions options;
    options.bus = bus;
    return std::make_shared<Bridge>(options);
}

TEST_F(SmartExportsTest, EachBusTakesItsRoute) {
    // In the order of Results(): identify, enable, read, status, self-test.
    const std::vector<int> usb = {0, 0, 0, 0, 0};
    {
        SCOPED_TRACE("USB mass storage: the tunnel");
        emulator::BenchSpec spec = emulator::StationBench({BridgeMaker({})});
        // The letter lets the second half of this block reach the same device through a record
        // that holds a drive letter and nothing else.
        spec.devices[0].driveLetters = "E";
        emulator::Bench bench(spec);
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        EXPECT_EQ(Results(), usb);
        // IDENTIFY, enable, data, thresholds, status, self-test: each once.
        std::vector<uint8_t> features;
        for (const auto& command : Executed(*emulator::BridgeOn(bench, "port1"))) {
            // IDENTIFY (0xEC) has no subcommand, so its command byte is kept. The SMART commands
            // share one command byte and differ in the features register, so that register is kept
            // for them.
            features.push_back(command.current.command == 0xEC ? 0xEC : command.current.features);
        }
        // The exact list also shows that a sound sector is not read twice and that reading the
        // data does not enable SMART by itself.
        EXPECT_EQ(features, (std::vector<uint8_t>{0xEC, 0xD8, 0xD0, 0xD1, 0xDA, 0xD4}));

        SCOPED_TRACE("a record of letters alone: bus type 0 takes ATA pass-through");
        auto force = ZORVEX_EXPORT(lib_, ZorvexForceDriveEnumDevice);
        // The array is both input and output: one letter goes in, the rest is zero, and the letter
        // must still be first after the call.
        char letters[32] = {'E'};
        ASSERT_EQ(force(1, letters, sizeof letters), 1);
        ASSERT_EQ(letters[0], 'E');
        // Same results as the SCSI case below where neither kind of request is answered: identify
        // still succeeds, while the SMART calls each fail in their own way.
        EXPECT_EQ(Results(), (std::vector<int>{0, -3, -3, kCommandFailed, kSelfTestRefused}));
    }
    struct ScsiCase {
        const char* name;
        // The second flag turns on the driver's requests and the third the miniport's, as the case
        // names show.
        IdentityEndpoint::Answers answers;
        std::vector<int> results;
    };
    // Status takes the ATA route on a SCSI bus, where it always fails.
    const ScsiCase scsiCases[] = {
        {"SCSI bus, the driver's requests", {false, true, true}, {0, 0, 0, kCommandFailed, 0}},
        {"SCSI bus, the miniport alone",
         {false, false, true},
         {0, 0, -3, kCommandFailed, kSelfTestRefused}},
        {"SCSI bus, neither", {false, false, false}, {0, -3, -3, kCommandFailed, kSelfTestRefused}},
    };
    for (const ScsiCase& c : scsiCases) {
        SCOPED_TRACE(c.name);
        emulator::StorageAdapter scsi(emulator::StorageBus::Scsi);
        ASSERT_FALSE(
            emulator::AttachScsiBridge(scsi, OnBus(emulator::BridgeBus::Scsi), c.answers).empty());
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        EXPECT_EQ(Results(), c.results);
        // Closed while this case's adapter still exists; the next pass builds a new adapter and
        // enumerates again.
        close_();
    }
    {
        SCOPED_TRACE("IDE bus: ATA pass-through; the tunnel refuses it unsent");
        emulator::StorageAdapter ide(emulator::StorageBus::Ide);
        auto bridge = OnBus(emulator::BridgeBus::Ide);
        ASSERT_FALSE(emulator::AttachIdeBridge(ide, bridge).empty());
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        // Enumeration may already have made the drive run commands, so the check below uses the
        // difference. The five are enable, data, thresholds, status and self-test; identify failed
        // before reaching the drive.
        size_t before = Executed(*bridge).size();
        EXPECT_EQ(Results(), (std::vector<int>{kCommandFailed, 0, 0, 0, 0}));
        EXPECT_EQ(Executed(*bridge).size(), before + 5) << "no IDENTIFY among them";
    }
}

TEST_F(SmartExportsTest, TheDrivesVerdictOnEveryRoute) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    Bridge& usb = *emulator::BridgeOn(bench, "port1");
    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    auto onIde = OnBus(emulator::BridgeBus::Ide);
    ASSERT_FALSE(emulator::AttachIdeBridge(ide, onIde).empty());
    // Two devices are present, so indexes 0 and 1 are valid and 2 is the first invalid one. Both
    // drives get the same change, so it does not matter which is listed first.
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    for (Bridge* bridge : {&usb, onIde.get()}) {
        // Slot 3 holds attribute 5, whose threshold is 36. Setting the value to exactly 36 tests
        // the boundary: a value equal to its threshold already counts as past it.
        bridge->EditDrive([](emulator::AtaDrive& d) { d.Smart().attributes[3].value = 36; });
    }
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        unsigned char status = 0;
        EXPECT_EQ(status_(index, &status), 0);
        EXPECT_EQ(status, kZorvexSmartPastThreshold) << "attribute 5 at its threshold";
    }
    // A nonzero start shows that the output is cleared even when the call is refused for its
    // index.
    unsigned char status = 0xEE;
    EXPECT_EQ(status_(2, &status), -5);
    EXPECT_EQ(status, 0) << "cleared before the index is checked";
    EXPECT_EQ(status_(0, nullptr), -5);
}

TEST_F(SmartExportsTest, SelfTestAndStatusRefusals) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    Bridge& bridge = *emulator::BridgeOn(bench, "port1");
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    // The drive's refusal and the bridge's fault are switched separately, so the steps below can
    // combine them: refusal alone, refusal with no status block, then no status block alone.
    auto refuseSelfTest = [&](bool refuse) {
        bridge.EditDrive([refuse](emulator::AtaDrive& d) { d.Smart().refuseSelfTest = refuse; });
    };
    refuseSelfTest(true);
    EXPECT_EQ(selfTest_(0), kSelfTestRefused) << "the drive refused, the block says so";
    BridgeFaults noBlock;
    // Fails the request that fetches the status block while the ATA command itself still gets
    // through.
    noBlock.failOpcode = wire::kAtaStatus;
    bridge.SetFaults(noBlock);
    EXPECT_EQ(selfTest_(0), kNothingAnswered);
    refuseSelfTest(false);
    EXPECT_EQ(selfTest_(0), kStatusUnread);
    unsigned char status = 0xEE;
    EXPECT_EQ(status_(0, &status), kStatusUnread);
    EXPECT_EQ(status, 0);
    BridgeFaults noTunnel;
    // Now the command itself fails, so there is no outcome to fetch and both exports report the
    // delivery failure.
    noTunnel.failOpcode = wire::kAtaCommand;
    bridge.SetFaults(noTunnel);
    EXPECT_EQ(status_(0, &status), kCommandFailed);
    EXPECT_EQ(identify_(0), kCommandFailed);
}

TEST_F(SmartExportsTest, ReadsWithSmartOffAndAfterEnabling) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    Bridge& bridge = *emulator::BridgeOn(bench, "port1");
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    // The read does not turn SMART on, so both sector reads are refused until enable_ is called
    // below.
    bridge.EditDrive([](emulator::AtaDrive& d) { d.Smart().enabled = false; });
    auto info = Filled();
    EXPECT_EQ(read_(0, info.get()), -3) << "neither read was had";
    EXPECT_EQ(info->smartAttributes[0][0], 0xAA);
    EXPECT_EQ(info->temperature, 0xAA);
    // The identification comes from INQUIRY, not from SMART, so it is filled although the read
    // failed. The 16 characters are 8 of vendor and 8 of product, and the library must add the
    // terminator because the buffer started as 0xAA.
    EXPECT_EQ(std::string(info->identification), "QuantrelUSB-SATA") << "INQUIRY bytes 8..23";

    EXPECT_EQ(enable_(0), 0);
    ASSERT_EQ(read_(0, info.get()), 0);
    // In each attribute row, byte 0 is the id from the data sector and byte 3 the threshold from
    // the threshold sector.
    EXPECT_EQ(info->smartAttributes[0][0], 1);
    EXPECT_EQ(info->smartAttributes[0][3], 6) << "its threshold";
    EXPECT_EQ(info->temperature, 38);
    EXPECT_EQ(info->shortSelfTestTime, 2);

    // Thresholds refused alone: the data are stored, the result says -3.
    auto fresh = Filled();
    // A new id shows that the value found below came from this read of the data sector.
    bridge.EditDrive([](emulator::AtaDrive& d) { d.Smart().attributes[0].id = 9; });
    BridgeFaults onlyData;
    onlyData.failNth = 4;  // INQUIRY twice (two replies that agree), data, then thresholds
    bridge.SetFaults(onlyData);
    EXPECT_EQ(read_(0, fresh.get()), -3);
    EXPECT_EQ(fresh->smartAttributes[0][0], 9);
    // The fill is still there, so a failed threshold read leaves the threshold byte untouched
    // instead of zeroing it.
    EXPECT_EQ(fresh->smartAttributes[0][3], 0xAA);
    EXPECT_EQ(read_(0, nullptr), -5);
}

// One byte of the data or threshold sector answered wrong once, on each
// route, at every answer in turn: the sector is read again and the
// structure holds the drive's own values, never the altered ones.
TEST_F(SmartExportsTest, ASectorAnsweredWrongOnceGivesTheDrivesOwnValues) {
    struct Route {
        const char* name;
        // Sets the bridge through the reference and returns the owner of the bench or adapter. A
        // shared_ptr<void> still runs the right destructor, so one type serves both kinds of
        // owner.
        std::function<std::shared_ptr<void>(std::shared_ptr<Bridge>&)> attach;
        std::optional<uint8_t> opcode;  // the answers altered; none: the drive's own
        bool agreeing;                  // two reads must agree; else the sum decides
    };
    // Temperature raw (79), an attribute id (62), the self-test time
    // (372), a threshold (39), the checksum (511); the SCSI-bus bridge's
    // pin word (352-353) moves by itself and is left out.
    const std::vector<uint32_t> bytes = {39, 62, 79, 372, 511};
    const Route routes[] = {
        {"the tunnel",
         [](std::shared_ptr<Bridge>& bridge) -> std::shared_ptr<void> {
             auto bench =
                 std::make_shared<emulator::Bench>(emulator::StationBench({BridgeMaker({})}));
             // This pointer shares ownership of the bench but points at the bridge inside it, so
             // the bridge cannot outlive its storage.
             bridge = std::shared_ptr<Bridge>(bench, emulator::BridgeOn(*bench, "port1"));
             return bench;
         },
         0xD8, false},
        {"ATA pass-through on the IDE bus",
         [](std::shared_ptr<Bridge>& bridge) -> std::shared_ptr<void> {
             auto ide = std::make_shared<emulator::StorageAdapter>(emulator::StorageBus::Ide);
             bridge = OnBus(emulator::BridgeBus::Ide);
             // EXPECT and not ASSERT, because a fatal assertion returns void and cannot be used in
             // a lambda that returns a value.
             EXPECT_FALSE(emulator::AttachIdeBridge(*ide, bridge).empty());
             return ide;
         },
         std::nullopt, false},
        {"the driver's requests on the SCSI bus",
         [](std::shared_ptr<Bridge>& bridge) -> std::shared_ptr<void> {
             auto scsi = std::make_shared<emulator::StorageAdapter>(emulator::StorageBus::Scsi);
             bridge = OnBus(emulator::BridgeBus::Scsi);
             EXPECT_FALSE(emulator::AttachScsiBridge(*scsi, bridge, {false, true, false}).empty());
             return scsi;
         },
         std::nullopt, true},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        std::shared_ptr<Bridge> bridge;
        std::shared_ptr<void> attached = route.attach(bridge);
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        auto clean = Filled();
        emulator::BridgeFaults counting;
        // A count that is never reached alters nothing but still has the bridge count its answers,
        // which gives the upper bound for the loop below.
        counting.alterNthRead = INT_MAX;
        counting.alterOpcode = route.opcode;
        bridge->SetFaults(counting);
        ASSERT_EQ(read_(0, clean.get()), 0) << "a clean read";
        EXPECT_EQ(clean->temperature, 38);
        EXPECT_EQ(clean->shortSelfTestTime, 2);
        EXPECT_EQ(clean->smartAttributes[3][3], 36) << "attribute 5's threshold";
        const int answers = bridge->ReadsAnswered();
        ASSERT_GE(answers, 2) << "the data and the thresholds";
        // Each chosen byte is altered in each answer in turn, one alteration per read; with two
        // answers that makes 5 * 2 = 10 reads.
        for (uint32_t at : bytes) {
            for (int nth = 1; nth <= answers; ++nth) {
                auto info = Filled();
                emulator::BridgeFaults once;
                once.alterNthRead = nth;
                once.alterAt = at;
                once.alterOpcode = route.opcode;
                bridge->SetFaults(once);
                const int result = read_(0, info.get());
                if (result == 0) {
                    // Success is accepted only if the whole structure equals the clean one, so an
                    // altered value cannot slip through in a field that is not checked by name.
                    EXPECT_EQ(std::memcmp(info.get(), clean.get(), sizeof *info), 0)
                        << "byte " << at << " of answer " << nth;
                    continue;
                }
                // Two reads that must agree: the second one altered leaves
                // no agreeing pair, and its sector unparsed.
                EXPECT_TRUE(route.agreeing) << "byte " << at << " of answer " << nth;
                EXPECT_EQ(result, kSectorUnsound);
                const auto* got = reinterpret_cast<const uint8_t*>(info.get());
                const auto* own = reinterpret_cast<const uint8_t*>(clean.get());
                for (size_t i = 0; i < sizeof *info; ++i) {
                    // One sector may be sound and stored while the other is dropped, so each byte
                    // must be either the clean value or the untouched fill. Anything else would be
                    // an altered value that got through.
                    ASSERT_TRUE(got[i] == own[i] || got[i] == 0xAA) << "structure byte " << i;
                }
            }
        }
        bridge->SetFaults({});
        close_();
    }
}

// The INQUIRY's text as the drive read: one reply altered once (at the
// identification's first byte) is read again and the text stays the
// bridge's own; an INQUIRY that fails every time fails the read with -3
// and leaves the identification zeroed, whatever the SMART sectors gave.
TEST_F(SmartExportsTest, TheIdentificationIsTheInquirysOwnOrAFailure) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    Bridge& bridge = *emulator::BridgeOn(bench, "port1");
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    const std::string own = "QuantrelUSB-SATA";
    // Two INQUIRY replies have to agree. Altering either of the first two breaks that pair, so the
    // library must ask again before it can accept the text.
    for (int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        auto info = Filled();
        emulator::BridgeFaults once;
        once.alterNthRead = nth;
        // Byte 8 of an INQUIRY reply is the first vendor character, and 0x12 is the INQUIRY
        // opcode, so the SMART sectors are left unaltered.
        once.alterAt = 8;
        once.alterOpcode = 0x12;
        bridge.SetFaults(once);
        EXPECT_EQ(read_(0, info.get()), 0);
        bridge.SetFaults({});
        EXPECT_EQ(std::string(info->identification), own);
    }
    auto info = Filled();
    emulator::BridgeFaults noInquiry;
    noInquiry.failOpcode = 0x12;
    bridge.SetFaults(noInquiry);
    EXPECT_EQ(read_(0, info.get()), -3);
    bridge.SetFaults({});
    // The explicit length compares the whole array, including what follows the first zero, so
    // leftover fill would be noticed.
    EXPECT_EQ(std::string(info->identification, sizeof info->identification),
              std::string(sizeof info->identification, '\0'));
    EXPECT_EQ(info->temperature, 38) << "the sound sectors are parsed still";
}

// A drive whose sectors never add up loses its SMART report: the result
// says so and the structure keeps what it held.
TEST_F(SmartExportsTest, SectorsThatNeverAddUpAreAFailureNeverValues) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    Bridge& bridge = *emulator::BridgeOn(bench, "port1");
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    // With the checksum wrong on each read, rereading cannot help, and the library has to give up.
    bridge.EditDrive([](emulator::AtaDrive& d) { d.Smart().unsealed = true; });
    auto info = Filled();
    EXPECT_EQ(read_(0, info.get()), kSectorUnsound);
    EXPECT_EQ(info->smartAttributes[0][0], 0xAA);
    EXPECT_EQ(info->smartAttributes[0][3], 0xAA);
    EXPECT_EQ(info->temperature, 0xAA);
    EXPECT_EQ(info->shortSelfTestTime, 0xAA);
    std::vector<uint8_t> features;
    for (const auto& command : Executed(bridge)) {
        features.push_back(command.current.features);
    }
    // Two of each means one retry per sector. The thresholds are still tried after the data sector
    // has been given up.
    EXPECT_EQ(std::count(features.begin(), features.end(), 0xD0), 2) << "the data read once more";
    EXPECT_EQ(std::count(features.begin(), features.end(), 0xD1), 2) << "the thresholds too";
}

TEST_F(SmartExportsTest, AttributeNamesAreSixtyFourBytes) {
    struct Case {
        int id;
        const char* name;
    };
    // Unknown ids, negative ones included, are not an error: the call returns 0 and gives the
    // placeholder name. Ids 193 and 225 share one name.
    for (const Case& c :
         {Case{0, "Unknow"}, Case{229, "Unknow"}, Case{251, "Unknow"}, Case{-1, "Unknow"},
          Case{193, "Load Cycle Count"}, Case{225, "Load Cycle Count"},
          Case{205, "Thermal Asperity Rate (TAR)"}}) {
        SCOPED_TRACE(c.id);
        // One byte more than the export may write; the last byte is a guard that must keep its
        // 0x55.
        char name[65];
        std::memset(name, 0x55, sizeof name);
        ASSERT_EQ(name_(c.id, name), 0);
        // The name is padded with zeros to 64 bytes: "Unknow" is 6 characters followed by 58
        // zeros.
        std::vector<char> expected(64, 0);
        std::memcpy(expected.data(), c.name, std::strlen(c.name));
        EXPECT_EQ(std::vector<char>(name, name + 64), expected);
        EXPECT_EQ(name[64], 0x55);
    }
    EXPECT_EQ(name_(1, nullptr), -5);
}

// A SCSI-bus bridge's pins in its drive's SMART data, by the driver's
// requests or the miniport's.
TEST_F(SmartExportsTest, GpioWordOfScsiBusBridgesFromSmartData) {
    auto get = ZORVEX_EXPORT(lib_, ZorvexGetGPIOPhysical);
    auto velmo = ZORVEX_EXPORT(lib_, ZorvexGetGPIOPhysicalVelmo);
    const uint16_t button = 1u << wire::kButtonPin;
    struct Case {
        const char* name;
        IdentityEndpoint::Answers answers;
        // The Velmo export reads through the driver's requests alone, so it fails with -3 where
        // just the miniport answers.
        int velmoResult;
    };
    for (const Case& c : {Case{"the driver's requests", {false, true, false}, 0},
                          Case{"the miniport fallback", {false, false, true}, -3}}) {
        SCOPED_TRACE(c.name);
        emulator::StorageAdapter scsi(emulator::StorageBus::Scsi);
        auto bridge = OnBus(emulator::BridgeBus::Scsi);
        ASSERT_FALSE(emulator::AttachScsiBridge(scsi, bridge, c.answers).empty());
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        unsigned short word = 0;
        bridge->PressButton(wire::kButtonPin, true);
        ASSERT_EQ(get(0, &word), 0);
        EXPECT_EQ(word, bridge->Pins());
        EXPECT_EQ(word & button, 0) << "pressed reads low";
        // Releasing the button changes the pins between the two reads, so the Velmo read has to
        // fetch a new word to match.
        bridge->PressButton(wire::kButtonPin, false);
        EXPECT_EQ(velmo(0, &word), c.velmoResult) << "no miniport fallback";
        // A failed read sets the word to 0xFFFF and does not keep the previous one.
        EXPECT_EQ(word, c.velmoResult == 0 ? bridge->Pins() : 0xFFFF);

        // Enabling refused on both requests: the read fails as a whole.
        bridge->EditDrive([](emulator::AtaDrive& d) { d.Smart().refuseEnable = true; });
        EXPECT_EQ(get(0, &word), -3);
        EXPECT_EQ(word, 0xFFFF);
        EXPECT_EQ(velmo(0, &word), c.velmoResult) << "the Velmo read ignores the enable";
        close_();
    }
}

}  // namespace
