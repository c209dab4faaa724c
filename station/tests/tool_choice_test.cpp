// The engineers' tools act on the device the operator chose, or on none:
// every device step of the three tools, on a bench of three bridges on
// E:, F:, G: with "Device 01 ( F: )" chosen, after the bench changed under
// the list (the earlier neighbour unplugged, with the device-change notice
// before or after the press; its chip information failing in the tool's
// own enumeration; the same count in another order; two bridges with one
// serial number; the chosen bridge itself gone). The chosen bridge's memory,
// firmware or volume is the one acted on, read from the emulator; every
// other bridge is unchanged, or the tool refuses naming the device and no
// bridge changed.
#include <gtest/gtest.h>

#include <QCheckBox>

#include "tools/eep_edit_config_dlg.h"
#include "tools/eep_edit_dlg.h"
#include "tools/fw_update_dlg.h"
#include "tools/quillmark_dlg.h"
#include "tools_fixture.h"
#include "win32/volume.h"

namespace {

using station::CEepEditDlg;
using station::CFWUpdateDlg;
using station::CQuillmarkDlg;
using station::DeviceIdentity;
namespace wire = zorvex::wire;

// What happens to the bench between the operator's choice in the list and the press of the button.
// A new value needs its text in Name(), its step in the test's switch and a place in the test's
// changes array; without the last it is never run.
enum class Change {
    NeighbourUnpluggedNoticeBefore,
    NeighbourUnpluggedNoticeAfter,
    NeighbourChipInfoFails,
    SameCountShifted,
    TwinSerials,
    ChosenGone,
};

// The text goes into the trace of a failing round. The switch has no default, so a compiler that
// warns about unhandled enumerators points at a missing one; the last return only serves a value
// outside the enum.
const char* Name(Change change) {
    switch (change) {
        case Change::NeighbourUnpluggedNoticeBefore:
            return "the neighbour unplugged, the notice before the press";
        case Change::NeighbourUnpluggedNoticeAfter:
            return "the neighbour unplugged, the notice after the press";
        case Change::NeighbourChipInfoFails:
            return "the neighbour's chip information fails in the tool's enumeration";
        case Change::SameCountShifted:
            return "the neighbour unplugged and another bridge plugged in";
        case Change::TwinSerials:
            return "two bridges with one serial number";
        case Change::ChosenGone:
            return "the chosen bridge unplugged";
    }
    return "";
}

// The using lines make protected members of the base public. The actions below are lambdas that
// reach them through a ToolChoiceTest reference, and protected access through a reference to the
// base fixture is refused even inside the test's own derived class.
class ToolChoiceTest : public tools_testing::ToolsTest {
public:
    using ToolsTest::Chip;
    using ToolsTest::chooser;
    using ToolsTest::Path;
    using ToolsTest::prompter;
    using ToolsTest::Pump;

    // Presses a button and waits for whatever it runs: a worker, a modal
    // dialog.
    void Press(station::ToolDialog& tool, int id) {
        // The handler has to stand before the click: a modal dialog runs inside the click, so
        // nothing after it would get a turn to wait. The handler pumps the clock until the dialog
        // has closed itself.
        ui_testing::ScopedModalHandler wait(
            [](ui::Dialog& shown) { EXPECT_TRUE(Pump([&] { return !shown.isVisible(); })); });
        station_testing::Click(&tool, id);
        // A worker outlives the click, so memory read without this wait could be half written.
        // Pump gives up after its limit; the assert then leaves only this method, and the test
        // goes on to its checks.
        ASSERT_TRUE(Pump([&] { return !tool.WorkerRunning(); }));
    }

    // Counts the spare bridge too: loops up to kPorts also cover the one that is unplugged while
    // the tool opens.
    static constexpr int kPorts = 4;  // port 4 is plugged in only to shift the order
    // The middle bridge, so that losing port 1 moves it. It is entry 1 of three at the choice and
    // entry 0 afterwards, where a remembered index 1 would mean port 3, the bridge on G:.
    static constexpr int kChosen = 2;

    emulator::BridgeOptions Options(int port) {
        emulator::BridgeOptions options = tools_testing::Flash();
        options.cdromArea = false;  // the volume lies where the disk's partition says
        options.diskSectors = 1 << 16;
        // The port number lands in the second byte: port 2 gives 0x01020000, which "Get Version"
        // must show as 01020000 and the writer's log as 01 02 00 00.
        options.romVersion = 0x01000000u | static_cast<uint32_t>(port) << 16;
        return options;
    }

    // Builds a fresh bench, so nothing a former round wrote or unplugged carries over. Letters go
    // to the first devices in order, which leaves port 4 without one.
    void MakeChoiceBench() {
        std::vector<emulator::BridgeOptions> bridges;
        for (int port = 1; port <= kPorts; ++port) {
            bridges.push_back(Options(port));
        }
        MakeBench(bridges, {"E", "F", "G"});
        // Port 4 has to be part of the bench from the start to be plugged in later; taking it out
        // here leaves three bridges for the tool's list.
        ASSERT_TRUE(bench->Unplug("port4"));
        // Every bridge holds firmware bytes of its own (unmarked: each runs
        // its ROM code, whose version tells the bridges apart).
        for (int port = 1; port <= kPorts; ++port) {
            std::vector<uint8_t> area(wire::kLargeFirmwareArea);
            for (size_t i = 0; i < area.size(); ++i) {
                // Port 1 holds 1, 2, 3 and so on, port 2 holds 2, 4, 6. The patterns differ from
                // the first byte, so a dump or an erase that hit another bridge cannot pass for
                // the chosen one.
                area[i] = static_cast<uint8_t>(i * port + port);
            }
            Chip(port).WriteMemory(wire::kFirmwareBase, area);
        }
    }

    // Gives the chosen bridge port 1's configuration image, serial number included. To be called
    // before the tool opens, because the list is to show the twins from the start; the last assert
    // proves that the serial is shared after the power cycle.
    void MakeTwins() {
        Chip(kChosen).WriteMemory(0, Chip(1).ReadMemory(0, wire::kImageSize));
        ASSERT_TRUE(bench->PowerCycle("port2"));
        ASSERT_EQ(Chip(kChosen).UsbIdentity().serial, Chip(1).UsbIdentity().serial);
    }

    // The first 64 KB of each bridge, with port n at index n - 1. Unplugged bridges are read as
    // well, straight from the emulator, so the result has the same length whatever the change was.
    std::vector<std::vector<uint8_t>> Memories() {
        std::vector<std::vector<uint8_t>> all;
        for (int port = 1; port <= kPorts; ++port) {
            all.push_back(Chip(port).ReadMemory(0, 0x10000));
        }
        return all;
    }

    static std::string Label(char letter) {
        char name[64] = {};
        // The call wants the root with its trailing backslash, as in F:\, so the letter is built
        // into such a string.
        const char root[] = {letter, ':', '\\', 0};
        GetVolumeInformationA(root, name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0);
        return name;
    }

    QString LastBox() {
        const auto boxes = prompter->Boxes();
        // With no box yet this is an empty text, so a check on it fails plainly instead of reading
        // the back of an empty list.
        return boxes.empty() ? QString() : QString::fromStdU16String(boxes.back().request.text);
    }
    // Every box since `mark` and the writer's log, as one text.
    QString Said(size_t mark, station::ToolDialog& tool) {
        QString all;
        const auto boxes = prompter->Boxes();
        for (size_t i = mark; i < boxes.size(); ++i) {
            all += QString::fromStdU16String(boxes[i].request.text) + "\n";
        }
        // The writer reports in its own log, the other two tools in boxes. Joining both lets one
        // check find the refusal whichever way a tool gives it. The log is taken whole, not from
        // the mark on.
        if (auto* writer = dynamic_cast<CQuillmarkDlg*>(&tool)) {
            all += writer->LogLines().join("\n");
        }
        return all;
    }
};

// One device step of a tool as a table row. The test opens the tool, chooses the entry in listId,
// changes the bench, calls press, compares the memories and then calls check, which runs only when
// the step had a bridge to act on.
struct Action {
    const char* name;
    std::function<std::unique_ptr<station::ToolDialog>()> open;
    int listId;
    // Presses the button (with whatever the tool needs first).
    std::function<void(ToolChoiceTest&, station::ToolDialog&, bool acted)> press;
    // What is true when it acted on the chosen bridge.
    std::function<void(ToolChoiceTest&, station::ToolDialog&)> check;
    // Decides whether the chosen bridge's memory must differ afterwards or stay the same byte for
    // byte. Format is false here: it writes the volume, not the chip's memory, and its own check
    // looks at the label.
    bool changesMemory;
};

}  // namespace

// Runs 11 actions under 6 changes, 66 rounds, each on a bench and a tool of its own. What counts
// as the right bridge is decided by its hub port in the emulator and never by an index the tool
// reports.
TEST_F(ToolChoiceTest, EveryDeviceStepActsOnTheChosenBridgeOrOnNone) {
    const std::vector<Action> actions = {
        {"Update FW", [] { return std::make_unique<CFWUpdateDlg>(); }, CFWUpdateDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             const std::string path = t.Path("main.hex");
             // The file must exist and its path be queued before Browse is clicked, since the file
             // dialog is answered during that click.
             tools_testing::HexFirmware(path, 3);
             t.chooser->QueuePath(QString::fromStdString(path));
             station_testing::Click(&tool, CFWUpdateDlg::IDC_BROWSE);
             t.Press(tool, CFWUpdateDlg::IDC_UPDATE);
         },
         [](ToolChoiceTest& t, station::ToolDialog&) {
             // The same seed gives the same bytes, so this second call serves to get the expected
             // image. It comes back padded with 0xFF to the large area, so the check also covers
             // the space behind the 0x6000 bytes of code.
             const std::vector<uint8_t> code = tools_testing::HexFirmware(t.Path("main.hex"), 3);
             EXPECT_EQ(t.Chip(kChosen).ReadMemory(wire::kFirmwareBase, wire::kLargeFirmwareArea),
                       code);
             EXPECT_EQ(t.Chip(kChosen).ReadMemory(11, 1)[0], 0x5A);
         },
         true},
        {"Erase FW", [] { return std::make_unique<CFWUpdateDlg>(); }, CFWUpdateDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             t.Press(tool, CFWUpdateDlg::IDC_ERASE);
         },
         [](ToolChoiceTest& t, station::ToolDialog&) {
             // Port 2's pattern is i * 2 + 2, even at each place, so none of these bytes was 0xFF
             // before the erase.
             EXPECT_EQ(t.Chip(kChosen).ReadMemory(wire::kFirmwareBase, wire::kLargeFirmwareArea),
                       std::vector<uint8_t>(wire::kLargeFirmwareArea, 0xFF));
         },
         true},
        {"Read FW", [] { return std::make_unique<CFWUpdateDlg>(); }, CFWUpdateDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool acted) {
             // The rounds share one file name. A dump left from the round before would otherwise
             // satisfy the check even if this press wrote nothing.
             std::filesystem::remove(t.Path("dump.bin"));
             // A path is queued only for the rounds in which the tool is to get as far as the file
             // dialog.
             if (acted) {
                 t.chooser->QueuePath(QString::fromStdString(t.Path("dump.bin")));
             }
             t.Press(tool, CFWUpdateDlg::IDC_READ);
         },
         [](ToolChoiceTest& t, station::ToolDialog&) {
             EXPECT_EQ(tools_testing::ReadFileBytes(t.Path("dump.bin")),
                       t.Chip(kChosen).ReadMemory(wire::kFirmwareBase, wire::kLargeFirmwareArea));
         },
         false},
        {"Get Version", [] { return std::make_unique<CFWUpdateDlg>(); }, CFWUpdateDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             t.Press(tool, CFWUpdateDlg::IDC_GET_VERSION);
         },
         [](ToolChoiceTest& t, station::ToolDialog&) {
             // The 02 is the port number from Options(). Port 1 would show 01010000 and port 3
             // 01030000.
             EXPECT_TRUE(t.LastBox().startsWith("ROM code Firmware version: 01020000\r\n"))
                 << t.LastBox().toStdString();
         },
         false},
        {"the editor's Write", [] { return std::make_unique<CEepEditDlg>(); },
         CEepEditDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             auto& editor = dynamic_cast<CEepEditDlg&>(tool);
             station_testing::TypeInto(station::DlgItem<QLineEdit>(&editor, CEepEditDlg::IDC_PID),
                                       "1234");
             // Queued before the press, because the question comes up and is answered while the
             // press is still running.
             t.prompter->QueueAnswer(IDYES);  // without firmware
             t.Press(tool, CEepEditDlg::IDC_WRITE);
         },
         [](ToolChoiceTest& t, station::ToolDialog& tool) {
             auto& editor = dynamic_cast<CEepEditDlg&>(tool);
             // The expected bytes are the editor's own image after the press, so the check holds
             // for whatever else the editor puts into the image besides the typed id.
             EXPECT_EQ(t.Chip(kChosen).ReadMemory(0, wire::kImageSize),
                       std::vector<uint8_t>(editor.editImage.config,
                                            editor.editImage.config + wire::kImageSize));
         },
         true},
        {"the editor's Erase chip", [] { return std::make_unique<CEepEditDlg>(); },
         CEepEditDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             t.prompter->QueueAnswer(IDYES);
             t.Press(tool, CEepEditDlg::IDC_ERASE_CHIP);
         },
         [](ToolChoiceTest& t, station::ToolDialog&) {
             EXPECT_EQ(t.Chip(kChosen).ReadMemory(0, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
         },
         true},
        {"the editor's Read chip", [] { return std::make_unique<CEepEditDlg>(); },
         CEepEditDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             t.Press(tool, CEepEditDlg::IDC_READ_CHIP);
         },
         [](ToolChoiceTest& t, station::ToolDialog& tool) {
             auto& editor = dynamic_cast<CEepEditDlg&>(tool);
             // The other direction from Write: here the chip is the source, and the editor's image
             // must have become equal to it.
             EXPECT_EQ(t.Chip(kChosen).ReadMemory(0, wire::kImageSize),
                       std::vector<uint8_t>(editor.editImage.config,
                                            editor.editImage.config + wire::kImageSize));
         },
         false},
        {"the editor's Format", [] { return std::make_unique<CEepEditDlg>(); },
         CEepEditDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool acted) {
             // Only a round with a bridge to format is to reach the question, so only then is an
             // answer queued.
             if (acted) {
                 t.prompter->QueueAnswer(IDOK);
             }
             // The editor keeps the button hidden and off.
             station::EnableDlgItem(&tool, CEepEditDlg::IDC_FORMAT, true);
             t.Press(tool, CEepEditDlg::IDC_FORMAT);
         },
         [](ToolChoiceTest& t, station::ToolDialog&) {
             EXPECT_EQ(Label('F'), "Portable disk");
             const auto boxes = t.prompter->Boxes();
             // The question is the box before the last one. Without this assert a shorter list
             // would make size() - 2 wrap around and read outside it.
             ASSERT_GE(boxes.size(), 2u);
             const QString question =
                 QString::fromStdU16String(boxes[boxes.size() - 2].request.text);
             // Only the letter is looked for. The number in front may have changed, for example
             // from Device 01 to Device 00, while the letter stays with the chosen bridge.
             EXPECT_TRUE(question.contains(" ( F: )")) << "names the device";
         },
         false},
        {"the writer's Write", [] { return std::make_unique<CQuillmarkDlg>(); },
         CQuillmarkDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             std::array<uint8_t, 256> bytes{};
             for (size_t i = 0; i < bytes.size(); ++i) {
                 // The factor 5 is odd, so the 256 cells take each byte value exactly once: 1, 6,
                 // 11 and so on, with cell 51 wrapping to 0. A shifted or swapped cell therefore
                 // shows.
                 bytes[i] = static_cast<uint8_t>(i * 5 + 1);
             }
             dynamic_cast<CQuillmarkDlg&>(tool).BytesToGrid(bytes.data());
             t.Press(tool, CQuillmarkDlg::IDC_WRITE);
         },
         [](ToolChoiceTest& t, station::ToolDialog&) {
             const std::vector<uint8_t> memory = t.Chip(kChosen).ReadMemory(0, 256);
             for (size_t i = 0; i < memory.size(); ++i) {
                 ASSERT_EQ(memory[i], static_cast<uint8_t>(i * 5 + 1)) << i;
             }
         },
         true},
        {"the writer's Read", [] { return std::make_unique<CQuillmarkDlg>(); },
         CQuillmarkDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             t.Press(tool, CQuillmarkDlg::IDC_READ);
         },
         [](ToolChoiceTest& t, station::ToolDialog& tool) {
             std::array<uint8_t, 256> grid{};
             dynamic_cast<CQuillmarkDlg&>(tool).GridToBytes(grid.data());
             const std::vector<uint8_t> memory = t.Chip(kChosen).ReadMemory(0, 256);
             EXPECT_TRUE(std::equal(memory.begin(), memory.end(), grid.begin()));
         },
         false},
        {"the writer's Chip Info", [] { return std::make_unique<CQuillmarkDlg>(); },
         CQuillmarkDlg::IDC_DEVICES,
         [](ToolChoiceTest& t, station::ToolDialog& tool, bool) {
             t.Press(tool, CQuillmarkDlg::IDC_CHIP_INFO);
         },
         [](ToolChoiceTest&, station::ToolDialog& tool) {
             const QString line = dynamic_cast<CQuillmarkDlg&>(tool).LogLines().front();
             EXPECT_TRUE(line.startsWith("ChipInfoData:")) << line.toStdString();
             // Pieces 5 to 8 of the line, counted from zero, are the version with its highest byte
             // first. The second of them is the port number, so 02 proves that port 2 answered.
             EXPECT_EQ(line.split(' ').mid(5, 4).join(' '), "01 02 00 00") << line.toStdString();
         },
         false},
    };
    const Change changes[] = {
        Change::NeighbourUnpluggedNoticeBefore,
        Change::NeighbourUnpluggedNoticeAfter,
        Change::NeighbourChipInfoFails,
        Change::SameCountShifted,
        Change::TwinSerials,
        Change::ChosenGone,
    };
    for (const Action& action : actions) {
        for (Change change : changes) {
            SCOPED_TRACE(std::string(action.name) + ", " + Name(change));
            MakeChoiceBench();
            // Done before the tool is created, so that its list holds both twins when the choice
            // is made.
            if (change == Change::TwinSerials) {
                MakeTwins();
            }
            std::unique_ptr<station::ToolDialog> tool = action.open();
            tool->Create();
            tool->show();
            auto* list = station::DlgItem<QComboBox>(tool.get(), action.listId);
            ASSERT_EQ(list->count(), 3);
            // The chosen bridge is the second entry, after port 1's.
            int chosen = IndexOfPort(kChosen);
            if (change == Change::TwinSerials) {
                // Port 2's node is named after its hub port: the entry that
                // is not port 1's.
                chosen = 3 - IndexOfPort(1) - IndexOfPort(3);
            } else {
                ASSERT_EQ(IndexOfPort(1), 0);
                ASSERT_EQ(chosen, 1);
            }
            list->setCurrentIndex(chosen);
            // Kept from before the change: a refusal has to name the device as the operator saw
            // it, not as a later enumeration would number it.
            const QString name = list->currentText();
            ASSERT_TRUE(name.endsWith(" ( F: )")) << name.toStdString();
            const std::string labelG = Label('G');

            switch (change) {
                case Change::NeighbourUnpluggedNoticeBefore:
                    ASSERT_TRUE(bench->Unplug("port1"));
                    // Waits until the list has taken in the notice. The chosen bridge is then
                    // first, so its name changes from Device 01 to Device 00 while it stays
                    // selected.
                    ASSERT_TRUE(Pump([&] { return list->count() == 2; }));
                    EXPECT_EQ(list->currentText(), "Device 00 ( F: )");
                    break;
                case Change::NeighbourUnpluggedNoticeAfter:
                    // No pumping here: the list still has its three entries at the press, and its
                    // index 1 would be port 3 in a new enumeration.
                    ASSERT_TRUE(bench->Unplug("port1"));
                    break;
                case Change::NeighbourChipInfoFails:
                    // Set after the list was filled, so it is the enumeration made for the press
                    // that meets the failing command.
                    Chip(1).SetFaults({.failOpcode = 0xD0});
                    break;
                case Change::SameCountShifted:
                    // Ports 2, 3 and 4 now make up the same count of three, so comparing counts
                    // would notice nothing, yet the chosen bridge has moved from index 1 to 0.
                    ASSERT_TRUE(bench->Unplug("port1"));
                    ASSERT_TRUE(bench->Plug("port4"));
                    ASSERT_EQ(IndexOfPort(kChosen), 0);
                    break;
                case Change::TwinSerials:
                    break;
                case Change::ChosenGone:
                    ASSERT_TRUE(bench->Unplug("port2"));
                    break;
            }
            const bool acted = change != Change::ChosenGone;
            // Taken after the change and right before the press, so that any difference comes from
            // the tool and not from setting up the round.
            const auto before = Memories();
            const size_t mark = prompter->Boxes().size();
            action.press(*this, *tool, acted);
            // Lifted before the memories are compared and the checks run, so the fault covers the
            // press alone.
            Chip(1).SetFaults({});
            const auto after = Memories();
            for (int port = 1; port <= kPorts; ++port) {
                // Equality is asked of the other ports in each round, and of the chosen one when
                // it is gone or the action only reads. What remains must differ, or an action that
                // did nothing would pass.
                if (port != kChosen || !acted || !action.changesMemory) {
                    EXPECT_TRUE(after[port - 1] == before[port - 1]) << "port " << port;
                } else {
                    EXPECT_FALSE(after[port - 1] == before[port - 1]) << "the chosen bridge";
                }
            }
            // A format of the wrong disk would not show in the chip memories, so G:, the bridge an
            // old index would hit, is watched by its label.
            EXPECT_EQ(Label('G'), labelG);
            if (acted) {
                action.check(*this, *tool);
            } else {
                const QString said = Said(mark, *tool);
                EXPECT_TRUE(said.contains(name + " is no longer there: nothing was done."))
                    << said.toStdString();
            }
            // A notice that came after the press leaves the chosen bridge
            // selected where it now is, or nothing selected once it is gone.
            ASSERT_TRUE(Pump([&] { return tool->Devices().Busy() == 0; }));
            tool.reset();
        }
    }
}

// Two entries are the same device only by their node; without one (the
// Windows 9x table) by the serial number and the letter, where they were
// not empty. A letter that changed under an unchanged node is the same
// device; two matches, or nothing to find the device by, name none.
TEST(ChosenDeviceTest, AnIdentityNamesOneEntryOrNone) {
    // The fields are node, serial number and drive letter, with an empty text or 0 for what is not
    // known. These three differ in their nodes, and none of them has a serial.
    const DeviceIdentity f{"USBSTOR\\DISK&VEN_Q\\SERIAL2&0", "", 'F'};
    const DeviceIdentity e{"USBSTOR\\DISK&VEN_Q\\SERIAL1&0", "", 'E'};
    const DeviceIdentity byPort{"USBSTOR\\DISK&VEN_Q\\7&1A2B&0&2&0", "", 'G'};
    // The index is the place in the table, or kChosenGone or kChosenTwice. For example, node f now
    // on H: is still found at index 1, while serial S1 chosen on E: does not match S1 on F:. A
    // letter of 0 is not compared, so S1 alone finds index 1.
    const struct {
        const char* what;
        DeviceIdentity chosen;
        std::vector<DeviceIdentity> table;
        int index;
    } cases[] = {
        {"moved one place up", f, {f, byPort}, 0},
        {"its letter changed", f, {e, {f.node, "", 'H'}}, 1},
        {"gone", f, {e, byPort}, station::kChosenGone},
        {"no node: by the serial", {"", "S1", 0}, {{"", "S2", 0}, {"", "S1", 0}}, 1},
        {"no node: the letter too", {"", "S1", 'E'}, {{"", "S1", 'F'}}, station::kChosenGone},
        {"no node: two with one serial",
         {"", "S1", 0},
         {{"", "S1", 0}, {"", "S1", 0}},
         station::kChosenTwice},
        {"no node, no serial: nothing to find",
         {"", "", 'E'},
         {{"", "", 'E'}},
         station::kChosenGone},
        {"a node never matches a serial alone", f, {{"", "", 'F'}}, station::kChosenGone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(station::MatchIdentity(c.chosen, c.table), c.index) << c.what;
    }
}
