// The serial-number generator on the registry and the virtual clock: a
// first start, slot scan and lookup, counting over the day and the 36-bit
// limit, the refused date, texts too long to hold, and failed saves.
#include "generator_fixture.h"
#include "platform/registry_control.h"
#include "platform/test_state.h"

namespace {

using namespace tallo_testing;

TEST_F(GeneratorTest, AFirstStartCreatesSlotOneAndStoresTheStationChosen) {
    stationChoice = 11;
    Generator generator;
    ASSERT_EQ(generator.QNInitialize(u"AB"), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"tallo::CStationDlg", "tallo::CDateDlg"}));
    EXPECT_EQ(generator.GetQNIndex(), 1);
    ULONGLONG counter = 99;
    EXPECT_EQ(Text(generator.GetQNSN(counter)), u"AB000000000");
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(Text(generator.GetQNSNHeader()), u"AB");
    EXPECT_EQ(Text(generator.GetTitle()), u"Quantrel, StationID: 11");

    EXPECT_EQ(GetQword("LastDate"), kToday);
    EXPECT_EQ(GetQword("LastSN1"), 0);
    EXPECT_EQ(GetText("LastSN1-Header"), "AB");
    EXPECT_EQ(GetText("LastSN1-USB"), "AB000000000");
    DWORD type = 0;
    EXPECT_EQ(GetValue("StationID", &type), (std::vector<BYTE>{11, 0, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);

    // The next start finds the stored station id and never shows its dialog.
    shown.clear();
    Generator again;
    ASSERT_EQ(again.QNInitialize(u"AB"), 1);
    EXPECT_EQ(shown, std::vector<std::string>{"tallo::CDateDlg"});
    EXPECT_EQ(Text(again.GetTitle()), u"Quantrel, StationID: 11");
    EXPECT_EQ(again.GetQNIndex(), 1);
}

TEST_F(GeneratorTest, SlotsAreFoundByTheirStoredHeaderInsideTheGivenOne) {
    SetQword("LastDate", kToday);
    SetText("LastSN1-Header", u"ABC");
    SetQword("LastSN1", 5);
    SetText("LastSN2-Header", u"XY");
    SetQword("LastSN2", 0x42);
    SetText("LastSN4-Header", u"QQ");  // past a gap: never seen
    SetQword("LastSN4", 7);

    Generator scan;
    std::u16string key = u"Software\\Quantrel\\Quantrel MFG Kit";
    EXPECT_EQ(scan.GetMAXSupportedSN(key.c_str()), 2u);
    EXPECT_EQ(scan.IsSupportedSNHeader(key.c_str(), u"QQ"), 0);
    EXPECT_EQ(scan.GetMAXSupportedSN(u"Software\\Nobody"), 0u);

    struct Case {
        const char16_t* given;
        int slot;
        const char16_t* header;
        const char16_t* text;
    };
    for (const Case& c :
         {Case{u"XYZ", 2, u"XY", u"XY000000042"}, Case{u"ZABCZ", 1, u"ABC", u"ABC000000005"},
          // No match: a new slot after the last one found,
          // holding the first 10 characters.
          Case{u"QUANTRELMP12", 3, u"QUANTRELMP", u"QUANTRELMP000000000"}}) {
        Generator generator;
        ASSERT_EQ(generator.QNInitialize(c.given), 1);
        EXPECT_EQ(generator.GetQNIndex(), c.slot) << c.slot;
        EXPECT_EQ(Text(generator.GetQNSNHeader()), c.header);
        EXPECT_EQ(Text(generator.GetQNSN()), c.text);
    }
    EXPECT_EQ(GetText("LastSN3-Header"), "QUANTRELMP");
    EXPECT_EQ(GetQword("LastSN4"), 7);  // slot 4 untouched

    // An empty stored header matches every given one.
    SetText("LastSN1-Header", u"");
    Generator generator;
    ASSERT_EQ(generator.QNInitialize(u"anything"), 1);
    EXPECT_EQ(generator.GetQNIndex(), 1);
    EXPECT_EQ(Text(generator.GetQNSNHeader()), u"");
}

TEST_F(GeneratorTest, CountingWrapsAtNineDigitsAndStartsOverEachDay) {
    Generator generator;
    ASSERT_EQ(generator.QNInitialize(u"AB"), 1);
    generator.QNSetSN(ULONGLONG{0xFFFFFFFFE});
    EXPECT_EQ(Text(generator.GetQNSN()), u"FFFFFFFFE");
    ASSERT_EQ(generator.IncreaseQNSN(u"AB"), 1);
    EXPECT_EQ(Text(generator.GetQNSN()), u"ABFFFFFFFFF");
    ASSERT_EQ(generator.IncreaseQNSN(u"AB"), 1);
    EXPECT_EQ(Text(generator.GetQNSN()), u"AB000000000");

    generator.QNSetSN(ULONGLONG{0x1000000000});
    EXPECT_EQ(Text(generator.GetQNSN()), u"1000000000");  // ten digits
    ASSERT_EQ(generator.IncreaseQNSN(u"AB"), 1);
    EXPECT_EQ(Text(generator.GetQNSN()), u"AB000000000");

    generator.QNSetSN(ULONGLONG{0x500});
    generator.AcquireQNSN(0, u"AB");
    EXPECT_EQ(Text(generator.GetQNSN()), u"AB000000500");  // same day, no advance
    platform::AdvanceVirtualClock(86400LL * 1000000);
    ASSERT_EQ(generator.IncreaseQNSN(u"AB"), 1);
    ULONGLONG counter = 0;
    EXPECT_EQ(Text(generator.GetQNSN(counter)), u"AB000000001");
    EXPECT_EQ(counter, 1u);
    ASSERT_EQ(generator.QNSave(generator.GetQNIndex()), 1);
    EXPECT_EQ(GetQword("LastDate"), kToday + 1);
    EXPECT_EQ(GetQword("LastSN1"), 1);
}

TEST_F(GeneratorTest, SettingByIntWritesStationDateAndCounter) {
    stationChoice = 11;
    Generator generator;
    ASSERT_EQ(generator.QNInitialize(u"AB"), 1);
    struct Case {
        int value;
        ULONGLONG counter;
        const char16_t* text;
    };
    for (const Case& c :
         {Case{0x2A, 0x2A, u"B2403050002A"}, Case{-1, 0xFFFFFFFFFFFFFFFFull, u"B240305FFFFFFFF"}}) {
        generator.QNSetSN(c.value);
        ULONGLONG counter = 0;
        EXPECT_EQ(Text(generator.GetSN(counter)), c.text);
        EXPECT_EQ(counter, c.counter);
    }
}

TEST_F(GeneratorTest, AStoredDateInTheFutureIsRefused) {
    SetQword("LastDate", kToday + 1);
    SetText("LastSN1-Header", u"AB");
    SetQword("LastSN1", 3);
    Generator generator;
    EXPECT_EQ(generator.QNInitialize(u"AB"), 0);
    // The dialog never waited for a button.
    EXPECT_EQ(shown, std::vector<std::string>{"tallo::CStationDlg"});
    auto boxes = prompter->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].request.text, u"The time is incorrect, please correct it.");
    EXPECT_EQ(boxes[0].request.type, MB_OK);

    // Today itself is accepted, and the date shown to the operator.
    SetQword("LastDate", kToday);
    EXPECT_EQ(generator.QNInitialize(u"AB"), 1);
    EXPECT_EQ(dateText,
              "Today is March 05, 2024.\nIf it's incorrect, pleasse click \"Cancel\" and correct "
              "it.");
}

TEST_F(GeneratorTest, ATextLongerThan32CharactersIsRefusedAndChangesNothing) {
    Generator generator;
    ASSERT_EQ(generator.QNInitialize(u"AB"), 1);
    generator.IncreaseQNSN(u"AB");
    std::u16string longest(23, u'H');
    ASSERT_EQ(generator.IncreaseQNSN(longest.c_str()), 1);
    EXPECT_EQ(Text(generator.GetQNSN()), longest + u"000000002");
    std::u16string tooLong(24, u'H');
    platform::AdvanceVirtualClock(86400LL * 1000000);  // a new day does not slip through either
    EXPECT_EQ(generator.IncreaseQNSN(tooLong.c_str()), 0);
    ULONGLONG counter = 0;
    EXPECT_EQ(Text(generator.GetQNSN(counter)), longest + u"000000002");
    EXPECT_EQ(counter, 2u);
    // A counter too large for nine digits makes a long header too long sooner.
    ASSERT_EQ(generator.AcquireQNSN(0, u"AB"), 1);  // takes the new day
    generator.QNSetSN(ULONGLONG{0xFFFFFFFFFFFFFFFF});
    EXPECT_EQ(generator.AcquireQNSN(0, std::u16string(17, u'H').c_str()), 0);
    EXPECT_EQ(generator.AcquireQNSN(0, std::u16string(16, u'H').c_str()), 1);
}

TEST_F(GeneratorTest, CancelledDialogsAndRefusedSavesFail) {
    stationAnswer = IDCANCEL;
    Generator generator;
    EXPECT_EQ(generator.QNInitialize(u"AB"), 0);
    EXPECT_EQ(GetValue("StationID").size(), 0u);  // Cancel writes nothing

    stationAnswer = IDOK;
    dateAnswer = IDCANCEL;
    EXPECT_EQ(generator.QNInitialize(u"AB"), 0);
    EXPECT_EQ(GetText("LastSN1-Header"), "AB");  // the slot made stays

    // A key the registry refuses to write: the save fails and stores nothing.
    platform::SetVolatileValue(HKEY_LOCAL_MACHINE, kKey, "Marker", REG_DWORD, "\0\0\0\0", 4);
    generator.QNSetSN(ULONGLONG{0x77});
    EXPECT_EQ(generator.QNSave(1), 0);
    EXPECT_EQ(generator.Save(), 0);
    platform::ClearVolatileKey(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(GetQword("LastSN1"), 0);
    EXPECT_EQ(GetText("LastSN1-USB"), "AB000000000");

    // The station-id dialog cannot store its choice either.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "StationID"), ERROR_SUCCESS);
    RegCloseKey(key);
    platform::SetVolatileValue(HKEY_LOCAL_MACHINE, kKey, "Marker", REG_DWORD, "\0\0\0\0", 4);
    Generator blocked;
    EXPECT_EQ(blocked.QNInitialize(u"AB"), 0);
    ASSERT_FALSE(prompter->Boxes().empty());
    EXPECT_EQ(prompter->Boxes().back().request.text.rfind(u"The station id cannot be stored.", 0),
              0u);
    platform::ClearVolatileKey(HKEY_LOCAL_MACHINE, kKey);
}

// A save that fails at any write or at the commit returns 0 and leaves the
// previous save whole: without dropping the held group, the close would
// commit what the failed save had written so far.
TEST_F(GeneratorTest, AFailedSaveKeepsThePreviousValuesAndSaysWhy) {
    Generator generator;
    ASSERT_EQ(generator.QNInitialize(u"AB"), 1);
    generator.QNSetSN(ULONGLONG{0x10});
    ASSERT_EQ(generator.QNSave(1), 1);
    struct Case {
        const char* where;
        platform::RegistryFaults faults;
    } cases[] = {
        {"third write", {.failNthWrite = 3, .error = ERROR_WRITE_PROTECT}},
        {"fourth write", {.failNthWrite = 4, .error = ERROR_REGISTRY_CORRUPT}},
        {"commit", {.failNthCommit = 1, .error = ERROR_REGISTRY_CORRUPT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        platform::UseVirtualClock(kNoonMicros + 86400LL * 1000000);  // a new LastDate
        generator.IncreaseQNSN(u"AB");
        platform::SetRegistryFaults(c.faults);
        EXPECT_EQ(generator.QNSave(1), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.faults.error));
        platform::SetRegistryFaults({});
        EXPECT_EQ(GetQword("LastDate"), kToday);
        EXPECT_EQ(GetQword("LastSN1"), 0x10);
        EXPECT_EQ(GetText("LastSN1-USB"), "000000010");
    }
}

// The station-id dialog names what is wrong with the registry.
TEST_F(GeneratorTest, TheStationIdDialogTellsWhatIsWrongWithTheRegistry) {
    struct Case {
        LONG error;
        const char16_t* words;
    } cases[] = {
        {ERROR_REGISTRY_CORRUPT, u"is damaged"},
        {ERROR_WRITE_PROTECT, u"is read-only"},
        {ERROR_PATH_NOT_FOUND, u"is missing"},
    };
    for (const Case& c : cases) {
        // A registry without the key: the dialog's start creates it, and
        // that commit fails; its OK then makes the key.
        const std::string file =
            platform::TestStateFolder() + "/station-id-" + std::to_string(c.error) + ".db";
        setenv("TAVRIX_REGISTRY_DB", file.c_str(), 1);
        platform::CloseRegistryDatabase();
        const size_t before = prompter->Boxes().size();
        platform::SetRegistryFaults({.failNthCommit = 1, .error = c.error});
        Generator generator;
        EXPECT_EQ(generator.QNInitialize(u"AB"), 1);
        platform::SetRegistryFaults({});
        ASSERT_GT(prompter->Boxes().size(), before);
        const std::u16string text = prompter->Boxes()[before].request.text;
        EXPECT_EQ(text.rfind(u"The station id cannot be read.\r\nThe registry database ", 0), 0u);
        EXPECT_NE(text.find(c.words), std::u16string::npos);
        EXPECT_EQ(text.find(u"Create registry key fail"), std::u16string::npos);
    }
}

TEST_F(GeneratorTest, TheHeaderlessFamilyKeepsItsOwnCounter) {
    Generator generator;
    // No key yet: the station-id dialog creates it, the rest is missing.
    ASSERT_EQ(generator.Initialize(), 1);
    EXPECT_EQ(Text(generator.GetSN()), u"000000001");
    EXPECT_EQ(GetQword("LastSN"), -1);  // nothing saved until Save
    ASSERT_EQ(generator.IncreaseSN(), 1);
    ASSERT_EQ(generator.Save(), 1);
    EXPECT_EQ(GetQword("LastSN"), 2);
    EXPECT_EQ(GetText("LastSN-USB"), "000000002");
    EXPECT_EQ(GetQword("LastDate"), kToday);

    Generator restarted;
    ASSERT_EQ(restarted.Initialize(), 1);
    ULONGLONG counter = 0;
    EXPECT_EQ(Text(restarted.GetSN(counter)), u"000000002");
    EXPECT_EQ(counter, 2u);

    // Copies carry every member.
    Generator copy;
    copy = restarted;
    EXPECT_EQ(Text(copy.GetSN(counter)), u"000000002");
    EXPECT_EQ(Text(copy.GetTitle()), Text(restarted.GetTitle()));
}

}  // namespace
