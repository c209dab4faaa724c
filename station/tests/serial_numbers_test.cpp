// Serial numbers across batches, restarts, midnight and the counter's end:
// no number a passed device carries is ever given to a second passed
// device, whatever the generator's counter does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/registry_control.h"
#include "platform/step_hook.h"
#include "platform/test_state.h"
#include "platform/wait_faults.h"
#include "run/passed_scans.h"
#include "run/serial_mark.h"
#include "run_fixture.h"

namespace {

using run_testing::kDevices;
using run_testing::kStart;
using run_testing::Repeated;
using run_testing::TestStation;

class SerialNumbersTest : public run_testing::RunTest {
protected:
    void TearDown() override {
        platform::SetStepHook({});
        platform::SetRegistryFaults({});
        platform::SetObjectFileFault(0);
        RunTest::TearDown();
    }

    // A master image whose numbers start at start.
    void UseImageStartingAt(ULONGLONG start) {
        CEEP image;
        const std::string serial = Serial(start);
        image.SetSerialNumber(serial.c_str(), static_cast<int>(serial.size()));
        ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(imagePath).c_str()), 1);
    }

    // Puts fresh devices on the bench and waits until detection has taken
    // them (the last result's banner goes) or has refused them with a box
    // whose text holds refusal.
    void PlugFreshDevices() {
        ForEachDevice([this](const std::string& d) { emulator::FreshDevice(*bench, d); });
        ASSERT_TRUE(
            Pump([this] { return !window->promptWindow->banner()->isVisible() || Refused(); }));
    }
    bool Refused() const {
        for (const std::string& text : op->texts) {
            if (text.find("Load an image with another header.") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The station closed and started again from the same image on a new
    // bench, its run ended.
    void Restart() {
        window.reset();
        bench.reset();
        claim.reset();
        bench = std::make_unique<emulator::Bench>(emulator::DefaultBench());
        Start();
    }

    std::map<std::string, int> PassedSerials() const {
        return run_testing::PassedSerials(LogLines());
    }
    int64_t StoredMark() const {
        const station::PassedMark mark = station::ReadPassedMark(u"TVX");
        return mark.any ? static_cast<int64_t>(mark.highest) : -1;
    }
};

// The operator's real box for the questions that give a serial number
// again, with a barcode scanner typing keys at it as soon as it shows, and
// then, with click, the operator clicking Yes; other boxes go to the
// scripted operator, but with enterAtDetected, "Detected ..." is the real
// box answered by an Enter.
class ScannerAtTheQuestion : public ui::QtPrompter {
public:
    ScannerAtTheQuestion(std::shared_ptr<ui::Prompter> others, const char* keys, bool click = false)
        : others_(std::move(others)), keys_(QString::fromLatin1(keys)), click_(click) {}

    int Ask(const platform::MessageBoxRequest& request) override {
        const std::u16string& text = request.text;
        if (enterAtDetected && text.rfind(u"Detected", 0) == 0) {
            QTimer::singleShot(0, [] {
                QWidget* box = QApplication::activeModalWidget();
                ui_testing::TypeOnKeyboard(QStringLiteral("\r"));
                if (QApplication::activeModalWidget() == box) {
                    ADD_FAILURE() << "the Enter did not reach the box";
                    ui_testing::ClickOnScreen(
                        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes));
                }
            });
            return QtPrompter::Ask(request);
        }
        if (text.find(u": use it again?") == std::u16string::npos &&
            text.find(u"Continue from") == std::u16string::npos) {
            return others_->Ask(request);
        }
        QTimer::singleShot(0, [keys = keys_, click = click_] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ui_testing::TypeOnKeyboard(keys);
            if (click && box != nullptr) {
                ui_testing::ClickOnScreen(box->button(QMessageBox::Yes));
            }
        });
        answers.push_back(QtPrompter::Ask(request));
        return answers.back();
    }
    std::vector<int> answers;
    bool enterAtDetected = false;

private:
    std::shared_ptr<ui::Prompter> others_;
    QString keys_;
    bool click_;
};

// What a scanner types can reach the question whether to go on above the
// passed mark: Return, a label holding 'Y', one holding 'N'. None answers
// it Yes: the station goes back to the start-up dialog.
TEST_F(SerialNumbersTest, AScannerNeverAnswersTheQuestionToContinueAboveTheMark) {
    Start();
    ASSERT_EQ(RunBatch(), "OK");
    // The last leaves its rest, none of it an Enter, after the box closed.
    for (const char* keys : {"\r", "SY-12\r", "SN-0042"}) {
        SCOPED_TRACE(keys);
        auto scanner = std::make_shared<ScannerAtTheQuestion>(op, keys);
        ui::SetPrompter(scanner);
        startDialogOks = startDialogs + 1;
        const int before = startDialogs;
        Restart();
        EXPECT_EQ(scanner->answers, std::vector<int>{IDNO});
        EXPECT_EQ(startDialogs, before + 2);
        EXPECT_EQ(window->promptWindow, nullptr);
        // The operator's next Enter ends what the box's close throws away.
        ui_testing::TypeOnKeyboard(QStringLiteral("\r"));
    }
    ui::SetPrompter(op);
}

// "Continue from ...?" answered by a click, nothing typed at it: the
// operator's next Enter answers the next box ("Detected ..."), as it would
// have without the question.
TEST_F(SerialNumbersTest, AClickOnContinueLeavesTheNextEnterToTheNextBox) {
    Start();
    ASSERT_EQ(RunBatch(), "OK");
    auto scanner = std::make_shared<ScannerAtTheQuestion>(op, "", true);
    scanner->enterAtDetected = true;
    ui::SetPrompter(scanner);
    Restart();
    EXPECT_EQ(scanner->answers, std::vector<int>{IDYES});
    ASSERT_EQ(RunBatch(), "OK");
    EXPECT_EQ(SerialOn(1), Serial(kStart + kDevices));
    ui::SetPrompter(op);
}

// Passed marks are stored under their header's bytes as the registry has
// always kept value names: one stored under a header with a Latin-1
// letter is found by that header, so its numbers are never given again.
TEST_F(SerialNumbersTest, AMarkUnderAHeaderWithALatin1LetterIsFound) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quantrel\\Quantrel MFG Kit\\Passed", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE mark[8] = {0x34, 0x12};
    ASSERT_EQ(RegSetValueExA(key, "H:T\xC9X", 0, REG_QWORD, mark, sizeof mark), ERROR_SUCCESS);
    RegCloseKey(key);
    const station::PassedMark found = station::ReadPassedMark(u"T\u00C9X");
    EXPECT_EQ(found.error, ERROR_SUCCESS);
    ASSERT_TRUE(found.any);
    EXPECT_EQ(found.highest, 0x1234u);
}

TEST_F(SerialNumbersTest, ARestartFromTheSameImageAsksToContinueAboveTheMarkOrGoesBack) {
    Start();
    ASSERT_EQ(RunBatch(), "OK");
    EXPECT_EQ(StoredMark(), static_cast<int64_t>(kStart + kDevices - 1));

    // No: back to the start-up dialog (cancelled there, so the program ends).
    op->continueAnswer = IDNO;
    startDialogOks = startDialogs + 1;
    const int before = startDialogs;
    Restart();
    EXPECT_EQ(startDialogs, before + 2);
    EXPECT_EQ(window->promptWindow, nullptr);  // the start-up sequence ended there
    EXPECT_NE(std::find(op->texts.begin(), op->texts.end(),
                        "Serial numbers up to TVX000000107 went to devices that passed, and the "
                        "image starts at TVX000000100.\r\nContinue from TVX000000108?"),
              op->texts.end());

    // Yes: the batch numbers its devices above the mark.
    op->continueAnswer = IDYES;
    startDialogOks = 1000;
    Restart();
    ASSERT_EQ(RunBatch(), "OK");
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(SerialOn(port), Serial(kStart + kDevices + port - 1));
    }
    const auto passed = PassedSerials();
    EXPECT_EQ(passed.size(), size_t{2 * kDevices});
    EXPECT_EQ(Repeated(passed), std::vector<std::string>{});
}

TEST_F(SerialNumbersTest, ANewDayInsideARunStartsTheCounterAgainButTheBatchGoesAboveTheMark) {
    UseImageStartingAt(1);
    // Midnight comes between the seventh and the eighth port's verdict:
    // the generator's day rule starts its counter again at 1.
    int passLines = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-pass-logged" && ++passLines == kDevices - 1) {
            platform::AdvanceVirtualClock(13LL * 3600 * 1000000);
        }
    });
    Start();
    ASSERT_EQ(RunBatch(), "OK");
    ULONGLONG counter = 0;
    window->generator.GetQNSN(counter);
    EXPECT_EQ(counter, 1u);

    PlugFreshDevices();
    ASSERT_EQ(RunBatch(), "OK");
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(SerialOn(port), Serial(kDevices + port));
    }
    const auto lines = LogLines();
    EXPECT_EQ(Count(lines,
                    "Serial numbers up to TVX000000008 went to devices that passed; the "
                    "counter is at TVX000000001, so this batch starts at TVX000000009."),
              1);
    EXPECT_EQ(Repeated(PassedSerials()), std::vector<std::string>{});
    EXPECT_EQ(PassedSerials().size(), size_t{2 * kDevices});
}

TEST_F(SerialNumbersTest, TheCounterEndsInBoundedTimeAndABatchWithoutRoomIsRefused) {
    struct Case {
        ULONGLONG start;
        int batchesOk;  // batches that pass before the header runs out
    } cases[] = {
        {0xFFFFFFFFFull, 0}, {0xFFFFFFFF8ull, 1},  // last: its mark stays for the restart below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        TearDown();
        SetUp();
        UseImageStartingAt(c.start);
        Start();
        if (c.batchesOk == 1) {
            ASSERT_EQ(RunBatch(), "OK");
            EXPECT_EQ(StoredMark(), static_cast<int64_t>(station::kLastSerialNumber));
            PlugFreshDevices();
        } else {
            ASSERT_TRUE(Pump([this] { return Refused(); }));
        }
        EXPECT_TRUE(Refused());
        ASSERT_TRUE(Pump([this] { return window->busy.load() == 0; }));
        EXPECT_EQ(Count(LogLines(), "Pass\t"), c.batchesOk * kDevices);
        EXPECT_EQ(Repeated(PassedSerials()), std::vector<std::string>{});
    }
    // A restart from an image of that header is sent back to the start-up
    // dialog with the same words.
    op->texts.clear();
    startDialogOks = startDialogs + 1;
    Restart();
    EXPECT_TRUE(Refused());
    EXPECT_EQ(window->promptWindow, nullptr);  // the start-up sequence ended there
}

TEST_F(SerialNumbersTest, APassedNumberThatCannotBeRecordedFailsItsPortAndSaysWhy) {
    // Port 2's mark is the next commit after port 1's save.
    int saves = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-saved" && ++saves == 1) {
            platform::SetRegistryFaults({.failNthCommit = 1, .error = ERROR_REGISTRY_CORRUPT});
        }
    });
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    EXPECT_EQ(Count(LogLines(), "Pass\t"), kDevices - 1);
    const std::string line = LineOf(LogLines(), Serial(kStart + 1));
    EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
    EXPECT_NE(line.find("is damaged"), std::string::npos) << line;
    EXPECT_EQ(Result(2), "Serial number not recorded");
    EXPECT_EQ(Count(op->texts, "The serial number of a passed device cannot be recorded"), 1);
    EXPECT_EQ(StoredMark(), static_cast<int64_t>(kStart + kDevices - 1));
}

}  // namespace

namespace {

// The line of a disk that fills under the numbers' lock, after what could
// not be done: the lock and the folder it is made in, never the registry.
std::string LockOnAFullDisk() {
    return "The disk of the state folder " + platform::TestStateFolder() +
           " is full: the serial numbers' lock, the named object \"TavrixMFG serial numbers\", "
           "cannot be made in " +
           platform::NamedObjectDirectory() + ".\r\nFree space on that disk, then try again.";
}

// A disk that fills while the verdict records the passed devices, under
// the numbers' lock (a named object of the state) or in the registry's
// database: the box and each failed port's line name what could not be
// written and say why, a full disk as such. Once space is freed, the next
// batch passes and no number is given twice.
TEST_F(SerialNumbersTest, ADiskThatFillsAtTheVerdictIsToldWhereItIs) {
    const struct {
        const char* name;
        bool barcode;
        const char* step;  // the fault starts at port 1's step
        std::function<void()> fault;
        std::function<std::string()> told;
    } cases[] = {
        {"the lock, for a number", false, "verdict-mark",
         [] { platform::SetObjectFileFault(ENOSPC); }, LockOnAFullDisk},
        {"the lock, for a scan", true, "verdict-mark", [] { platform::SetObjectFileFault(ENOSPC); },
         LockOnAFullDisk},
        // The database's own full disk, as the platform's error for it.
        {"the registry", false, "verdict-saved",
         [] { platform::SetRegistryFaults({.failNthCommit = 1, .error = ERROR_DISK_FULL}); },
         [] { return platform::RegistryErrorText(ERROR_DISK_FULL); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        settings.enableBarCode = c.barcode ? 1 : 0;
        op->texts.clear();  // the operator and the codes outlive the cases
        barcodes.clear();
        for (int port = 1; port <= 2 * kDevices; ++port) {
            barcodes.push_back("FULL-" + std::to_string(port));
        }
        bool faulted = false;
        platform::SetStepHook([&](std::string_view step) {
            if (step == c.step && !faulted) {
                faulted = true;
                c.fault();
            }
        });
        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        const std::string told = c.told();
        EXPECT_EQ(Count(op->texts,
                        "The serial number of a passed device cannot be recorded; the "
                        "device fails.\r\n" +
                            told),
                  1);
        const std::string port2 = c.barcode ? "FULL-2" : Serial(kStart + 1);
        // The log line holds the box's text on one line.
        std::string oneLine = told;
        for (size_t at; (at = oneLine.find("\r\n")) != std::string::npos;) {
            oneLine.replace(at, 2, " ");
        }
        const std::string line = LineOf(LogLines(), port2);
        EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
        EXPECT_NE(line.find("\tSerial number not recorded: " + oneLine + "\t"), std::string::npos)
            << line;

        // Space freed: the devices are tested again.
        platform::SetObjectFileFault(0);
        platform::SetRegistryFaults({});
        PlugFreshDevices();
        EXPECT_EQ(RunBatch(), "OK");
        EXPECT_EQ(Repeated(PassedSerials()), std::vector<std::string>{});
    }
}

TEST_F(SerialNumbersTest, AGeneratorSaveThatFailsNamesTheRegistrysFaultAndThePortStillPasses) {
    // Port 1's mark is committed; the generator's save after it fails.
    int marks = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-mark" && ++marks == 1) {
            platform::SetRegistryFaults({.failNthCommit = 1, .error = ERROR_WRITE_PROTECT});
        }
    });
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    const auto box = std::find_if(op->texts.begin(), op->texts.end(), [](const std::string& t) {
        return t.rfind("Update Serial Number Failure", 0) == 0;
    });
    ASSERT_NE(box, op->texts.end());
    EXPECT_NE(box->find("is read-only"), std::string::npos) << *box;
    EXPECT_EQ(StoredMark(), static_cast<int64_t>(kStart + kDevices - 1));
}

}  // namespace

namespace {

// A batch of another station on the same registry: its range as that
// station keeps it while its batch runs.
void HoldRangeOfAnotherStation(ULONGLONG first, ULONGLONG last) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quantrel\\Quantrel MFG Kit\\Reserved",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    BYTE data[16];
    for (int i = 0; i < 8; ++i) {
        data[i] = static_cast<BYTE>(first >> (8 * i));
        data[8 + i] = static_cast<BYTE>(last >> (8 * i));
    }
    EXPECT_EQ(RegSetValueExA(key, "P999999|H:TVX", 0, REG_BINARY, data, sizeof data),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(SerialNumbersTest,
       ABatchNumbersAboveTheRangeAnotherStationsBatchHoldsAndALeftRangeIsDropped) {
    struct Case {
        const char* name;
        bool heldBeforeStart;  // left by a station that was killed: the start drops it
        ULONGLONG first;
    } cases[] = {
        {"held while this station runs", false, kStart + 4},
        {"left before this station started", true, kStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.heldBeforeStart) {
            HoldRangeOfAnotherStation(kStart, kStart + 3);
            Start();
        } else {
            Start();
            HoldRangeOfAnotherStation(kStart, kStart + 3);
        }
        ASSERT_EQ(RunBatch(), "OK");
        for (int port = 1; port <= kDevices; ++port) {
            EXPECT_EQ(SerialOn(port), Serial(c.first + port - 1));
        }
        EXPECT_EQ(Count(LogLines(),
                        "Serial numbers up to TVX000000103 are held by a batch of another "
                        "station; the counter is at TVX000000100, so this batch starts at "
                        "TVX000000104."),
                  c.heldBeforeStart ? 0 : 1);
        ULONGLONG counter = 0;
        window->generator.GetQNSN(counter);
        EXPECT_EQ(counter, c.first + kDevices);
    }
}

// A batch whose numbers cannot be taken says which step failed, then the
// lock's or the registry's own line naming its file: a range that cannot be
// written is never told as a read, nor a lock on a full disk as the
// registry.
TEST_F(SerialNumbersTest, ANumberReservationThatFailsSaysWhichStepFailed) {
    auto registry = [](const char* after) {
        return "The registry database " + platform::RegistryDatabasePath() + after;
    };
    const struct {
        const char* name;
        std::function<void()> fault;  // when the operator confirms the count
        const char* what;
        std::function<std::string()> told;  // the line after what
    } cases[] = {
        {"the range cannot be written",
         [] { platform::SetRegistryFaults({.failNthWrite = 1, .error = ERROR_DISK_FULL}); },
         "The serial numbers of this batch cannot be written.",
         [&] { return registry(" cannot be written: its disk is full"); }},
        {"the lock cannot be made on a full disk", [] { platform::SetObjectFileFault(ENOSPC); },
         "The serial numbers cannot be reserved: their lock cannot be taken.", LockOnAFullDisk},
        {"a range another batch holds is unreadable",
         [] {
             HKEY key = nullptr;
             ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                       "Software\\Quantrel\\Quantrel MFG Kit\\Reserved", 0, nullptr,
                                       0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                       ERROR_SUCCESS);
             const BYTE torn[3] = {1, 2, 3};
             EXPECT_EQ(RegSetValueExA(key, "P999999|H:TVX", 0, REG_BINARY, torn, sizeof torn),
                       ERROR_SUCCESS);
             EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
         },
         "The serial numbers of running batches cannot be read.",
         [&] { return registry(" is damaged"); }},
    };
    // The operator at the count's question, before the batch takes numbers.
    struct AtTheCount : ui::Prompter {
        std::shared_ptr<ui::Prompter> others;
        std::function<void()> fault;
        int Ask(const platform::MessageBoxRequest& request) override {
            if (request.text.rfind(u"Detected", 0) == 0 && fault) {
                std::exchange(fault, {})();
            }
            return others->Ask(request);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto atTheCount = std::make_shared<AtTheCount>();
        atTheCount->others = op;
        atTheCount->fault = c.fault;
        ui::SetPrompter(atTheCount);
        const std::string text = std::string(c.what) + "\r\n" + c.told();
        auto told = [&] {
            return std::any_of(op->texts.begin(), op->texts.end(),
                               [&](const std::string& t) { return t.rfind(text, 0) == 0; });
        };
        Start();
        EXPECT_TRUE(Pump(told)) << text;
        ui::SetPrompter(op);
    }
}

TEST_F(SerialNumbersTest, ANumberAnotherStationPassedMeanwhileFailsItsPortWithAMessage) {
    // Once port 1 is marked, another station passes a device with port 3's
    // number.
    int marks = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-mark" && ++marks == 1) {
            station::RaisePassedMark(u"TVX", kStart + 2);
        }
    });
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    const auto lines = LogLines();
    EXPECT_EQ(Count(lines, "Pass\t"), kDevices - 2);
    for (int port : {2, 3}) {
        const std::string line = LineOf(lines, Serial(kStart + port - 1));
        EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
        EXPECT_NE(line.find("\tSerial number already passed: another station passed a device "
                            "with " +
                            Serial(kStart + port - 1)),
                  std::string::npos)
            << line;
        EXPECT_EQ(Result(port), "Serial number already passed");
    }
    EXPECT_EQ(Count(op->texts,
                    "The serial number TVX000000101 went to a device that passed on "
                    "another station; this device fails."),
              1);
    EXPECT_EQ(Repeated(PassedSerials()), std::vector<std::string>{});
    EXPECT_EQ(StoredMark(), static_cast<int64_t>(kStart + kDevices - 1));
}

TEST_F(SerialNumbersTest, ASecondStationIsRefusedWithAMessageUntilTheFirstHasEnded) {
    Start();
    const int dialogs = startDialogs;
    {
        station::StationClaim second;
        EXPECT_FALSE(second.Take()) << "the program ends with a failure";
    }
    EXPECT_EQ(startDialogs, dialogs);
    EXPECT_EQ(Count(op->texts, "Another TavrixMFG station is running on the state folder "), 1);
    // The first one goes on, and once it has ended a station starts again.
    ASSERT_EQ(RunBatch(), "OK");
    window.reset();
    claim.reset();
    station::StationClaim again;
    EXPECT_TRUE(again.Take());
}

}  // namespace

namespace {

// The master image with its descriptors full beside its own serial number:
// a longer serial does not fit it.
class TightImageTest : public SerialNumbersTest {
protected:
    void SetUp() override {
        SerialNumbersTest::SetUp();
        CEEP image;
        const std::string serial = Serial(kStart);
        image.SetSerialNumber(serial.c_str(), static_cast<int>(serial.size()));
        station_testing::FillDescriptors(image);
        ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(imagePath).c_str()), 1);
    }
};

TEST_F(TightImageTest, AScannedSerialTheImageCannotHoldFailsItsPortWhichWritesNothing) {
    settings.enableBarCode = 1;
    const std::string tooLong = "SCANNED-SERIAL-0003";
    for (int port = 1; port <= kDevices; ++port) {
        barcodes.push_back(port == 3 ? tooLong : "BAR00000000" + std::to_string(port));
    }
    const std::string before = SerialOn(3);
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    const auto lines = LogLines();
    EXPECT_EQ(Count(lines, "Pass\t"), kDevices - 1);
    EXPECT_EQ(Count(lines, "NG\t" + tooLong + "\tSerial number does not fit the image\t"), 1);
    EXPECT_EQ(Result(3), "Serial number does not fit the image");
    EXPECT_EQ(window->portList->GetItemText(2, station::kColSerial).toStdString(), tooLong);
    EXPECT_EQ(SerialOn(3), before);
    EXPECT_EQ(SerialOn(4), "BAR000000004");
}

TEST_F(TightImageTest, AStartNumberTheImageCannotHoldBringsTheStartUpDialogBackWithAMessage) {
    // The image loaded, then its serial shortened and its descriptors
    // filled again: the prefix and start digits no longer fit it.
    afterLoad = [this](station::CInfoDlg& info) {
        if (startDialogs == 1) {
            info.masterImage->SetSerialNumber("1", 1);
            station_testing::FillDescriptors(*info.masterImage);
        }
    };
    Start();
    EXPECT_EQ(startDialogs, 2);
    EXPECT_EQ(Count(op->texts,
                    "The serial number \"TVX000000100\" does not fit this image: its "
                    "descriptors leave no room for a serial number of 12 characters."),
              1);
    ASSERT_EQ(RunBatch(), "OK");
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(SerialOn(port), Serial(kStart + port - 1));
    }
}

}  // namespace

namespace {

// Barcode mode: each device's serial is the label scanned for it, so the
// station keeps a label from reaching two devices, in one batch or across
// batches, and from the numbers the counter gives.
class BarcodeSerialsTest : public SerialNumbersTest {
protected:
    void SetUp() override {
        SerialNumbersTest::SetUp();
        settings.enableBarCode = 1;
    }
    static std::vector<std::string> Labels(const std::string& stem, int first = 1) {
        std::vector<std::string> labels;
        for (int port = 0; port < kDevices; ++port) {
            labels.push_back(stem + std::to_string(first + port));
        }
        return labels;
    }
    int Lines(const std::string& text) const {
        return static_cast<int>(std::count(barcodeLines.begin(), barcodeLines.end(), text));
    }
    static int CountText(const std::vector<std::string>& texts, const std::string& text) {
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
};

// An empty scan, a scan of blanks and one a port of the batch already
// holds never become a serial: the dialog says why in its own line and
// takes the next scan.
TEST_F(BarcodeSerialsTest, AnEmptyBlankOrRepeatedScanIsRefusedInTheDialogAndTheNextTaken) {
    barcodes = {"LBL-1", "", "LBL-2", "   ", "LBL-1", "LBL-3"};
    for (int port = 4; port <= kDevices; ++port) {
        barcodes.push_back("LBL-" + std::to_string(port));
    }
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(SerialOn(port), "LBL-" + std::to_string(port));
    }
    EXPECT_EQ(Lines("Empty scan:\nplease scan again"), 2);
    EXPECT_EQ(Lines("Code already scanned for hub port 1: please scan again"), 1);
    // The port each code was scanned for stays named through its refusals.
    std::vector<std::string> ports = {"Hub port 1", "Hub port 2", "Hub port 2",
                                      "Hub port 3", "Hub port 3", "Hub port 3"};
    for (int port = 4; port <= kDevices; ++port) {
        ports.push_back("Hub port " + std::to_string(port));
    }
    EXPECT_EQ(barcodePorts, ports);
    const auto lines = LogLines();
    EXPECT_EQ(Count(lines, "Pass\t"), kDevices);
    EXPECT_EQ(Count(lines, "Pass\t\t"), 0) << "a Pass line without a serial";
}

// A label a passed device carries asks: Yes takes it (the device is back
// for rework), No empties the box for another label.
TEST_F(BarcodeSerialsTest, ALabelAPassedDeviceCarriesAsksBeforeItIsTakenAgain) {
    for (const int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        TearDown();
        SetUp();
        op->texts.clear();
        barcodes = Labels("FIRST-");
        Start();
        ASSERT_EQ(RunBatch(), "OK");

        op->reuseAnswer = answer;
        barcodes = Labels("SECOND-", 2);
        barcodes.insert(barcodes.begin(), "FIRST-3");
        if (answer == IDNO) {
            barcodes.insert(barcodes.begin() + 1, "SECOND-1");
        }
        barcodePorts.clear();
        PlugFreshDevices();
        ASSERT_EQ(RunBatch(), "OK");
        // After the No the same port is asked for again, still named.
        ASSERT_GE(barcodePorts.size(), 2u);
        EXPECT_EQ(barcodePorts[0], "Hub port 1");
        EXPECT_EQ(barcodePorts[1], answer == IDNO ? "Hub port 1" : "Hub port 2");
        EXPECT_EQ(CountText(op->texts,
                            "The serial number FIRST-3 went to a device that passed "
                            "on 2024-03-05 12:00: use it again?"),
                  1);
        EXPECT_EQ(SerialOn(1), answer == IDYES ? "FIRST-3" : "SECOND-1");
        EXPECT_EQ(SerialOn(2), "SECOND-2");
        EXPECT_EQ(Count(LogLines(), "Pass\tFIRST-3\t"), answer == IDYES ? 2 : 1);
    }
}

// The scanner is typing the next label when the question whether a passed
// label may be used again opens: Return, a label holding 'Y', or one
// holding 'N' whose rest comes after the box has closed. None answers Yes,
// and nothing typed becomes a serial number: what was typed into the
// question and the rest of that scan are thrown away, and the dialog's line
// names the label to scan again (asking first for the Enter that ends the
// scan, while its rest may come). Only a click says Yes; keys typed before
// it are thrown away the same, and with none, nothing is.
TEST_F(BarcodeSerialsTest, AScannerNeverAnswersTheQuestionToUseALabelAgain) {
    const struct {
        const char* name;
        const char* atTheBox;  // typed while the question is open
        bool click;            // then Yes is clicked
        const char* after;     // typed after it closed
        int answer;
        const char* first;  // port 1's line after the question (No only)
        const char* then;   // the line once "after" is typed
    } cases[] = {
        {"Return", "\r", false, "", IDNO, "Serial number not used: scan another label",
         "Serial number not used: scan another label"},
        {"a label holding Y", "SY-12\r", false, "", IDNO,
         "Serial number not used: \"SY-12\" was thrown away, please scan it again",
         "Serial number not used: \"SY-12\" was thrown away, please scan it again"},
        {"a label holding N", "SN", false, "-0042\r", IDNO,
         "Serial number not used: press Enter, then scan another label",
         "Serial number not used: \"SN-0042\" was thrown away, please scan it again"},
        {"keys, then a click on Yes", "SEC", true, "OND-9\r", IDYES, nullptr,
         "Serial number used again: \"SECOND-9\" was thrown away, please scan it again"},
        {"a click on Yes", "", true, "", IDYES, nullptr, "Please input barcode:\n(Max length 32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        scanOnKeyboard = false;
        barcodes = Labels("FIRST-");
        Start();
        ASSERT_EQ(RunBatch(), "OK");

        auto scanner = std::make_shared<ScannerAtTheQuestion>(op, c.atTheBox, c.click);
        ui::SetPrompter(scanner);
        scanOnKeyboard = true;
        const bool yes = c.answer == IDYES;
        barcodes = {"FIRST-3\r", c.after, "\r"};
        for (const std::string& label : Labels("SECOND-", yes ? 2 : 1)) {
            barcodes.push_back(label + "\r");
        }
        const size_t firstLine = barcodeLines.size();
        PlugFreshDevices();
        ASSERT_EQ(RunBatch(), "OK");
        EXPECT_EQ(scanner->answers, std::vector<int>{c.answer});
        ASSERT_GT(barcodeLines.size(), firstLine + 1);
        if (c.first != nullptr) {
            EXPECT_EQ(barcodeLines[firstLine], c.first);
        }
        // After a Yes the line is the next port's dialog's.
        EXPECT_EQ(barcodeLines[firstLine + 1], c.then);
        EXPECT_EQ(SerialOn(1), yes ? "FIRST-3" : "SECOND-1");
        for (int port = 2; port <= kDevices; ++port) {
            EXPECT_EQ(SerialOn(port), "SECOND-" + std::to_string(port));
        }
        EXPECT_EQ(Count(LogLines(), "Pass\tFIRST-3\t"), yes ? 2 : 1);
        ui::SetPrompter(op);
    }
}

// A Yes clicked, with nothing typed at the question, at a middle port and
// at the last port of a batch: nothing is thrown away, in that batch or
// the next, whether labels are scanned (each with its Enter, the next with
// none before it) or typed by hand and confirmed by a click on OK. Exactly
// as many labels as ports: a lost one would leave the last port without.
TEST_F(BarcodeSerialsTest, AClickedYesThrowsNothingAwayInItsBatchOrTheNext) {
    const struct {
        const char* name;
        int port;  // where the label a passed device carries is scanned again
        bool byHand;
    } cases[] = {
        {"a middle port, scanned", 3, false},
        {"the last port, scanned", kDevices, false},
        {"the last port, typed by hand", kDevices, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        scanOnKeyboard = false;
        okByClick = false;
        barcodes = Labels("FIRST-");
        Start();
        ASSERT_EQ(RunBatch(), "OK");

        auto scanner = std::make_shared<ScannerAtTheQuestion>(op, "", true);
        ui::SetPrompter(scanner);
        scanOnKeyboard = true;
        okByClick = c.byHand;
        const std::string enter = c.byHand ? "" : "\r";
        barcodes.clear();
        for (int port = 1; port <= kDevices; ++port) {
            barcodes.push_back((port == c.port ? "FIRST-1" : "SECOND-" + std::to_string(port)) +
                               enter);
        }
        PlugFreshDevices();
        ASSERT_EQ(RunBatch(), "OK");
        EXPECT_EQ(scanner->answers, std::vector<int>{IDYES});
        for (int port = 1; port <= kDevices; ++port) {
            EXPECT_EQ(SerialOn(port),
                      port == c.port ? "FIRST-1" : "SECOND-" + std::to_string(port));
        }

        barcodes = Labels("THIRD-");
        for (std::string& label : barcodes) {
            label += enter;
        }
        PlugFreshDevices();
        ASSERT_EQ(RunBatch(), "OK");
        for (int port = 1; port <= kDevices; ++port) {
            EXPECT_EQ(SerialOn(port), "THIRD-" + std::to_string(port));
        }
        EXPECT_EQ(Lines("Empty scan:\nplease scan again"), 0);
        ui::SetPrompter(op);
    }
}

// A label holding a character above U+00FF is refused by name before
// anything compares it: narrowed, two such labels would be one serial.
TEST_F(BarcodeSerialsTest, AScanHoldingACharacterAboveLatin1IsRefusedByName) {
    barcodes = {"ДИД-1", "LBL-1", "ДИД-2"};
    for (int port = 2; port <= kDevices; ++port) {
        barcodes.push_back("LBL-" + std::to_string(port));
    }
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    EXPECT_EQ(Lines("\"Д\" cannot be in a serial number: please scan again"), 2);
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(SerialOn(port), "LBL-" + std::to_string(port));
    }
    for (const std::string& line : LogLines()) {
        EXPECT_EQ(line.find('?'), std::string::npos) << line;
    }
    EXPECT_EQ(station::LookUpScan("???-1").passedOn, "");
}

// The memory of scans is read at the verdict too: a label another station
// passed a device with meanwhile fails this port, as a counter number does.
TEST_F(BarcodeSerialsTest, ALabelAnotherStationPassedMeanwhileFailsItsPort) {
    barcodes = Labels("LBL-");
    int marks = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-mark" && ++marks == 1) {
            EXPECT_EQ(station::RecordPassedScan({"LBL-3", {}}), ERROR_SUCCESS);
        }
    });
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    const std::string line = LineOf(LogLines(), "LBL-3");
    EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
    EXPECT_NE(line.find("Serial number already passed: another station passed a device with "
                        "LBL-3"),
              std::string::npos)
        << line;
    EXPECT_EQ(Result(3), "Serial number already passed");
    EXPECT_EQ(CountText(op->texts,
                        "The serial number LBL-3 went to a device that passed on "
                        "another station; this device fails."),
              1);
    EXPECT_EQ(Count(LogLines(), "Pass\t"), kDevices - 1);
}

TEST_F(BarcodeSerialsTest, APassedScanThatCannotBeRecordedFailsItsPortAndSaysWhy) {
    barcodes = Labels("LBL-");
    int marks = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-mark" && ++marks == 1) {
            platform::SetRegistryFaults({.failNthCommit = 1, .error = ERROR_REGISTRY_CORRUPT});
        }
    });
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    const std::string line = LineOf(LogLines(), "LBL-2");
    EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
    EXPECT_NE(line.find("is damaged"), std::string::npos) << line;
    EXPECT_EQ(Result(2), "Serial number not recorded");
    EXPECT_EQ(Count(op->texts, "The serial number of a passed device cannot be recorded"), 1);
    EXPECT_EQ(Count(LogLines(), "Pass\t"), kDevices - 1);
    EXPECT_EQ(station::LookUpScan("LBL-2").passedOn, "");
    EXPECT_EQ(station::LookUpScan("LBL-3").passedOn, "2024-03-05 12:00");
}

// Labels in the counter's own form and the counter share one mark, so
// switching barcode mode on or off never gives one serial twice.
TEST_F(BarcodeSerialsTest, LabelsInTheCountersFormAndTheCounterShareTheMarkEitherWay) {
    // Barcode mode first, labels out of order: the mark goes to the highest.
    barcodes = {Serial(0x205), Serial(0x203)};
    for (int port = 3; port <= kDevices; ++port) {
        barcodes.push_back(Serial(0x200 + port + 4));
    }
    Start();
    ASSERT_EQ(RunBatch(), "OK");
    EXPECT_EQ(StoredMark(), 0x20C);
    // The counter then starts above it.
    settings.enableBarCode = 0;
    Restart();
    ASSERT_EQ(RunBatch(), "OK");
    EXPECT_EQ(SerialOn(1), Serial(0x20D));

    // Back to barcode mode: a label the counter gave asks first.
    settings.enableBarCode = 1;
    op->reuseAnswer = IDNO;
    barcodes = {Serial(0x20F)};
    for (int port = 1; port <= kDevices; ++port) {
        barcodes.push_back("LBL-" + std::to_string(port));
    }
    Restart();
    ASSERT_EQ(RunBatch(), "OK");
    EXPECT_EQ(CountText(op->texts,
                        "The serial number TVX00000020F lies at or below TVX000000214, "
                        "the highest serial number given to a passed device under "
                        "its header: use it again?"),
              1);
    EXPECT_EQ(SerialOn(1), "LBL-1");
    EXPECT_EQ(Repeated(PassedSerials()), std::vector<std::string>{});
}

}  // namespace
