// The dialog layer offscreen: message boxes and modal dialogs asked from a
// worker, window messages reaching bound widgets, timers on the virtual
// clock, device changes, profile settings, string tables and the version.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/message_box.h"
#include "platform/test_window.h"
#include "ui/dialog.h"
#include "ui/file_dialog.h"
#include "ui/profile.h"
#include "ui/progress_bar.h"
#include "ui/strings.h"
#include "ui/timer.h"
#include "ui/version.h"
#include "ui_testing.h"
#include "win32/windows.h"

namespace {

using ui_testing::RunGuiUntil;
using ui_testing::ScopedModalHandler;
using ui_testing::ScopedPrompter;

// A top-level window that records what its WindowProc was given.
class RecordingDialog : public ui::Dialog {
public:
    struct Seen {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Seen> seen;
    std::vector<UINT_PTR> timers;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Checked for each message, so a delivery on a worker's thread fails whichever test is
        // running.
        EXPECT_TRUE(ui::OnGuiThread());
        seen.push_back({message, wParam, lParam});
        // A doubled wParam shows a sender that the answer came from here: 21 sent comes back as
        // 42. Other messages take the usual way, which brings WM_TIMER to OnTimer.
        return message == WM_APP ? static_cast<LRESULT>(wParam) * 2
                                 : Dialog::WindowProc(message, wParam, lParam);
    }

protected:
    void OnTimer(UINT_PTR id) override { timers.push_back(id); }
};

TEST(MessageBoxTest, AWorkerWaitsWhileTheGuiThreadAsksThePrompter) {
    ScopedPrompter prompter;
    // One answer for three boxes: the first takes it, and the other two get the cautious answer
    // for their type.
    prompter->QueueAnswer(IDYES);
    platform::SetApplicationName(u"TavrixMFG");
    RecordingDialog owner;
    // No box answers -1, so it marks a question still open. The worker fills the array in order,
    // and waiting for the last entry covers the first two.
    std::atomic<int> answers[3] = {-1, -1, -1};
    std::thread worker([&] {
        answers[0] = MessageBoxW(owner.GetSafeHwnd(), u"Detected    2 device ?",
                                 u"Confirm device count", MB_YESNOCANCEL);
        answers[1] = MessageBoxA(nullptr, "Create registry key fail", nullptr, MB_OK);
        answers[2] =
            MessageBoxW(nullptr, u"Format disk", u"Format disk", MB_OKCANCEL | MB_ICONWARNING);
    });
    // The worker cannot be answered until the GUI thread runs its events.
    EXPECT_TRUE(RunGuiUntil([&] { return answers[2] != -1; }));
    worker.join();
    // The name belongs to the whole process, so it is cleared for the tests that follow.
    platform::SetApplicationName({});

    EXPECT_EQ(answers[0], IDYES);
    EXPECT_EQ(answers[1], IDOK);
    EXPECT_EQ(answers[2], IDCANCEL);  // nothing queued: the cautious answer
    auto boxes = prompter->Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].request.owner, owner.GetSafeHwnd());
    EXPECT_EQ(boxes[0].request.text, u"Detected    2 device ?");
    EXPECT_EQ(boxes[0].request.caption, u"Confirm device count");
    EXPECT_EQ(boxes[0].request.type, MB_YESNOCANCEL);
    EXPECT_EQ(boxes[1].request.caption, u"TavrixMFG");  // no caption: the application's name
    EXPECT_EQ(boxes[2].request.type, MB_OKCANCEL | MB_ICONWARNING);
    for (const auto& box : boxes) {
        // The prompter notes the thread it was asked on. It is this one, the GUI thread, though
        // the worker made the calls.
        EXPECT_EQ(box.thread, std::this_thread::get_id());
    }
}

// The operator's box answers Enter with the default its flag names, in
// Windows's order; a Yes that only a click answers is out of reach of
// every key. What a scanner typed into such a question is thrown away with
// the rest of that scan, up to its Enter, and named; nothing is thrown
// away when nothing was typed at it, a click on Yes included.
TEST(MessageBoxTest, TheDefaultButtonAndAYesThatOnlyAClickAnswers) {
    // Here only for its destructor, which puts the earlier prompter back after the next line has
    // replaced the test one.
    ScopedPrompter test;
    ui::SetPrompter(std::make_shared<ui::QtPrompter>());
    const struct {
        const char* name;
        UINT type;
        const char* keys;  // typed at the box
        bool click;        // then Yes is clicked
        int answer;
        const char* edit;    // the window's edit once "-0042\rNEXT" has followed
        const char* thrown;  // what the question threw away
    } cases[] = {
        {"no flag: the first", MB_YESNO, "\r", false, IDYES, "-0042NEXT", ""},
        {"second", MB_YESNO | MB_DEFBUTTON2, "\r", false, IDNO, "-0042NEXT", ""},
        {"third", MB_YESNOCANCEL | MB_DEFBUTTON3, "\r", false, IDCANCEL, "-0042NEXT", ""},
        {"second of OK/Cancel", MB_OKCANCEL | MB_DEFBUTTON2, "\r", false, IDCANCEL, "-0042NEXT",
         ""},
        // An ordinary box leaves the rest of a label whose letter answered it.
        {"a default of No leaves Yes its letter", MB_YESNO | MB_DEFBUTTON2, "SY-12\r", false, IDYES,
         "-12-0042NEXT", ""},
        {"click only: Enter", MB_YESNO | MB_YESBYCLICK, "\r", false, IDNO, "-0042NEXT", ""},
        {"click only: a label with Y", MB_YESNO | MB_YESBYCLICK, "SY-12\r", false, IDNO,
         "-0042NEXT", "SY-12"},
        {"click only: a label with N", MB_YESNO | MB_YESBYCLICK, "SN", false, IDNO, "NEXT",
         "SN-0042"},
        {"click only: Tab and blank", MB_YESNO | MB_YESBYCLICK, "Y\t ", false, IDNO, "NEXT",
         "Y\t -0042"},
        {"click only: a click", MB_YESNO | MB_YESBYCLICK, "", true, IDYES, "-0042NEXT", ""},
        {"click only: keys, then a click", MB_YESNO | MB_YESBYCLICK, "SEC", true, IDYES, "NEXT",
         "SEC-0042"},
    };
    QDialog window;  // where the keys go once the box has closed
    auto* edit = new QLineEdit(&window);
    // TypeOnKeyboard picks the active modal window, so once the box has closed the keys come to
    // this one.
    window.setWindowModality(Qt::ApplicationModal);
    window.show();
    QString ended;
    int endings = 0;
    // The window is the listener's context: once it is destroyed the guard no longer calls the
    // lambda, whose captured variables are gone by then.
    ui::WhenScanGuardEnds(&window, [&](const QString& keys) {
        ended = keys;
        ++endings;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit->clear();
        edit->setFocus();
        ended.clear();
        endings = 0;
        const QString keys = QString::fromLatin1(c.keys);
        // MessageBoxW does not return until the box is answered, so the typing is queued first and
        // runs inside the box's own event loop.
        QTimer::singleShot(0, [&keys, &c] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            ui_testing::TypeOnKeyboard(keys);
            if (c.click) {
                ui_testing::ClickOnScreen(box->button(QMessageBox::Yes));
            }
        });
        EXPECT_EQ(MessageBoxW(nullptr, u"Use it again?", u"Serial number", c.type), c.answer);
        // Read before more keys are typed, because the Enter in the next scan ends the guard.
        const bool guarding = ui::ThrownAtTheLastQuestion().guarding;
        // With "SN" the N answers No and no Enter has come, so "-0042" is swallowed too, the Enter
        // ends the guard and only "NEXT" reaches the edit. With "SY-12\r" the Enter came while the
        // box was open, so nothing is guarded and the edit gets both parts.
        ui_testing::TypeOnKeyboard("-0042\rNEXT");
        EXPECT_EQ(edit->text().toStdString(), c.edit);
        EXPECT_EQ(ui::ThrownAtTheLastQuestion().keys.toStdString(), c.thrown);
        EXPECT_FALSE(ui::ThrownAtTheLastQuestion().guarding);
        // The listener hears only of a guard that outlived its question; keys whose Enter came at
        // the box end without a call.
        EXPECT_EQ(endings, guarding ? 1 : 0) << "a guard told its end once";
        if (guarding) {
            EXPECT_EQ(ended.toStdString(), c.thrown);
        }
    }
    // A guard ended by a click on OK, not an Enter: what follows is kept.
    edit->clear();
    QTimer::singleShot(0, [] { ui_testing::TypeOnKeyboard("SN"); });
    EXPECT_EQ(MessageBoxW(nullptr, u"Use it again?", u"Serial number", MB_YESNO | MB_YESBYCLICK),
              IDNO);
    ui_testing::TypeOnKeyboard("-00");
    // No Enter has been typed since the question, so the guard is still swallowing keys.
    EXPECT_TRUE(ui::ThrownAtTheLastQuestion().guarding);
    // Takes the place of the click: ends the guard without an Enter and tells the listener what
    // was swallowed.
    ui::EndScanGuard();
    ui_testing::TypeOnKeyboard("42");
    EXPECT_EQ(edit->text().toStdString(), "42");
    // The keys typed at the question and those swallowed after it are told as one string.
    EXPECT_EQ(ended.toStdString(), "SN-00");
}

class AnswerDialog : public ui::Dialog {
public:
    // Shows that DoModal ran OnInitDialog.
    bool initialised = false;

protected:
    BOOL OnInitDialog() override {
        initialised = true;
        return TRUE;
    }
};

// The Windows filter strings in Qt's spelling, and the default extension
// added only to a name typed without one.
TEST(FileDialogTest, FiltersAndTheDefaultExtension) {
    // Labels and patterns alternate between bars, and a double bar ends the list. Each pair
    // becomes the label with its pattern in brackets, and pairs are joined by two semicolons.
    EXPECT_EQ(ui::QtFileFilter("EEProm Data file(*.sdt)|*.sdt|Eeprom file(*.eep)|*.eep||"),
              "EEProm Data file(*.sdt) (*.sdt);;Eeprom file(*.eep) (*.eep)");
    // Semicolons between patterns become blanks, while those in the label stay.
    EXPECT_EQ(ui::QtFileFilter("Hex(*.hex;*.ihx)|*.hex;*.ihx||"), "Hex(*.hex;*.ihx) (*.hex *.ihx)");
    ui_testing::ScopedFileChooser chooser;
    // The replies are used up in order: two saves, then the cancelled open. The fourth call finds
    // none left and gets the same empty result as a cancel.
    chooser->QueuePath("/tmp/dump");
    chooser->QueuePath("/tmp/dump.TXT");
    chooser->QueueCancel();
    const QString filter = "EEProm Binary file(*.bin)|*.bin||";
    EXPECT_EQ(ui::GetSaveFileName(nullptr, filter, "bin", ui::kOverwritePrompt), "/tmp/dump.bin");
    // The name has an extension already, so it is kept, though it is not the default one.
    EXPECT_EQ(ui::GetSaveFileName(nullptr, filter, "bin", 0), "/tmp/dump.TXT");
    EXPECT_EQ(ui::GetOpenFileName(nullptr, filter, "bin", ui::kFileMustExist), std::nullopt);
    EXPECT_EQ(ui::GetOpenFileName(nullptr, filter, "bin", 0), std::nullopt) << "queue empty";
    ASSERT_EQ(chooser->Requests().size(), 4u);
    EXPECT_TRUE(chooser->Requests()[0].save);
    EXPECT_EQ(chooser->Requests()[0].options, unsigned{ui::kOverwritePrompt});
    // The third request is the first open; a cancelled dialog is recorded as well.
    EXPECT_FALSE(chooser->Requests()[2].save);
}

TEST(DialogTest, AWorkerRunsAModalDialogOnTheGuiThread) {
    std::vector<std::string> shown;
    ScopedModalHandler script([&](ui::Dialog& dialog) {
        shown.push_back(dialog.metaObject()->className());
        EXPECT_TRUE(dialog.isVisible());
        // A command posted to the dialog's handle ends it, as a worker would.
        PostMessageW(dialog.GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
    });
    // Not an answer the dialog gives, so it marks the dialog as still running.
    std::atomic<int> result = -1;
    std::atomic<bool> initialised = false;
    std::thread worker([&] {
        // The dialog is built, run and destroyed inside the call, because widgets may live only on
        // the GUI thread. The worker gets back just the answer.
        result = ui::CallOnGuiThread([&] {
            AnswerDialog dialog;
            int answer = dialog.DoModal();
            // Copied out while the dialog still exists. It is stored before the result is, so the
            // wait below covers both.
            initialised = dialog.initialised;
            return answer;
        });
    });
    EXPECT_TRUE(RunGuiUntil([&] { return result != -1; }));
    worker.join();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(initialised);
    // AnswerDialog has no Q_OBJECT of its own, so Qt reports its base's name. The single entry
    // also shows that the handler ran once.
    EXPECT_EQ(shown, std::vector<std::string>{"ui::Dialog"});
}

// A modal dialog and a message box over a window block that window, never
// another top-level window of the process (the emulated bench beside the
// station takes the operator's clicks while the station asks something).
TEST(DialogTest, ModalWindowsBlockTheirOwnWindowChainOnly) {
    // Has no parent and is not the owner's, so it lies outside the chain a modal window over the
    // owner blocks.
    QWidget bench;
    auto* benchButton = new QPushButton(QStringLiteral("Unplug"), &bench);
    int benchClicks = 0;
    QObject::connect(benchButton, &QPushButton::clicked, [&] { ++benchClicks; });
    bench.show();
    ui::Dialog owner;
    auto* ownerButton = new QPushButton(QStringLiteral("Busy"), &owner);
    int ownerClicks = 0;
    QObject::connect(ownerButton, &QPushButton::clicked, [&] { ++ownerClicks; });
    owner.show();
    // ClickOnScreen needs the native windows, which exist only once the widgets have been shown.
    ASSERT_TRUE(RunGuiUntil([&] { return bench.windowHandle() && owner.windowHandle(); }));

    // Clicks both buttons through the window system, where modality is applied; calling click() on
    // them would get past the block.
    auto clickBoth = [&] {
        ui_testing::ClickOnScreen(benchButton);
        ui_testing::ClickOnScreen(ownerButton);
    };
    {
        ScopedModalHandler script([&](ui::Dialog& dialog) {
            clickBoth();
            dialog.EndDialog(IDOK);
        });
        // The parent makes the owner part of the blocked chain.
        ui::Dialog modal(&owner);
        EXPECT_EQ(modal.DoModal(), IDOK);
    }
    EXPECT_EQ(benchClicks, 1);
    EXPECT_EQ(ownerClicks, 0);

    bool answered = false;
    // Queued beforehand, as the message box holds this thread until it is answered.
    QTimer::singleShot(0, [&] {
        clickBoth();
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Reached only when the box was found, since a failed ASSERT leaves the lambda early.
        answered = true;
        ui_testing::ClickOnScreen(box->button(QMessageBox::Ok));
    });
    EXPECT_EQ(MessageBoxA(owner.GetSafeHwnd(), "Replug every device", "Warnning", MB_OK), IDOK);
    EXPECT_TRUE(answered);
    // The count runs on from the dialog: one click during each modal window. The owner's stays at
    // 0 through both.
    EXPECT_EQ(benchClicks, 2);
    EXPECT_EQ(ownerClicks, 0);
}

class EndsAtOnce : public ui::Dialog {
protected:
    BOOL OnInitDialog() override {
        // Ends the dialog before DoModal has come to showing it.
        EndDialog(IDOK);
        return TRUE;
    }
};

TEST(DialogTest, ADialogEndedWhileInitialisingIsNeverShown) {
    int shown = 0;
    ScopedModalHandler script([&](ui::Dialog& dialog) {
        ++shown;
        // Differs from the IDOK given while initialising, so the result tells which ending
        // counted. It would also close a dialog that was shown by mistake, instead of leaving the
        // test waiting.
        dialog.EndDialog(IDCANCEL);
    });
    EndsAtOnce dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(WindowMessageTest, PostsAndSendsFromAWorkerReachBoundWidgetsOnTheGuiThread) {
    RecordingDialog window;
    ui::ProgressBar bar(&window);
    std::atomic<bool> done = false;
    LRESULT sendAnswer = 0;
    // Starts at -1 so that an answer of 0 could not pass for one that never came.
    LRESULT oldPosition = -1;
    std::thread worker([&] {
        HWND barHandle = bar.GetSafeHwnd();
        // The low word of lParam is the minimum and the high word the maximum.
        PostMessageW(barHandle, PBM_SETRANGE, 0, MAKELPARAM(0, 50));
        PostMessageW(barHandle, PBM_SETSTEP, 5, 0);
        for (int i = 0; i < 3; ++i) {
            PostMessageW(barHandle, PBM_STEPIT, 0, 0);
        }
        // Sent after the posts and handled after them: three steps of 5 have brought the bar to
        // 15, which is returned, and adding 7 makes 22.
        oldPosition = SendMessageW(barHandle, PBM_DELTAPOS, 7, 0);
        sendAnswer = SendMessageW(window.GetSafeHwnd(), WM_APP, 21, 0);
        // Set last. The two answers are plain variables, and this atomic store is what lets the
        // GUI thread see them once the loop ends.
        done = true;
    });
    EXPECT_TRUE(RunGuiUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(oldPosition, 15);
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 50);
    EXPECT_EQ(bar.value(), 22);
    EXPECT_EQ(sendAnswer, 42);
    // The bar's messages went to its own handle, so its parent window saw only the one sent to it.
    ASSERT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(window.seen[0].message, WM_APP);

    // A handle outlives nothing: once the widget is gone it names nothing.
    HWND gone = nullptr;
    {
        // Destroyed at the end of the block, which unregisters its handle while the parent lives
        // on.
        ui::ProgressBar temporary(&window);
        gone = temporary.GetSafeHwnd();
    }
    EXPECT_FALSE(IsWindow(gone));
    // A send to a handle that is gone returns 0 at once instead of waiting for an answer.
    EXPECT_EQ(SendMessageW(gone, PBM_GETPOS, 0, 0), 0);
}

TEST(DeviceChangeTest, ASyntheticEventReachesTopLevelWindowsOnly) {
    RecordingDialog top;
    // A bar is bound as a child control, not as a top-level window, so the broadcast should pass
    // it by.
    ui::ProgressBar bar(&top);
    std::thread machine([] {
        platform::machine::RaiseDeviceChange({DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, {}, "", 0x10});
    });
    // Joined before draining, so the event is already queued when the GUI queue is run.
    machine.join();
    ui::DrainGuiQueue();
    ASSERT_EQ(top.seen.size(), 1u);
    EXPECT_EQ(top.seen[0].message, WM_DEVICECHANGE);
    EXPECT_EQ(top.seen[0].wParam, DBT_DEVICEARRIVAL);
    EXPECT_EQ(bar.State().Position(), 0);
}

class TimerTest : public ::testing::Test {
protected:
    // On the virtual clock SetTimer starts no Qt timer, so timers fire only when a test calls
    // FireDueTimers.
    void SetUp() override { platform::UseVirtualClock(kStart); }
    void TearDown() override { platform::UseRealClock(); }
    // The clock counts in microseconds.
    static void AdvanceMs(int64_t ms) { platform::AdvanceVirtualClock(ms * 1000); }
    static constexpr int64_t kStart = 1'700'000'000'000'000;
};

TEST_F(TimerTest, OneShotTimersFireOnceInDueOrderAndReArmingRestartsThem) {
    RecordingDialog window;
    ASSERT_EQ(window.SetTimer(1, 1000), 1u);
    ASSERT_EQ(window.SetTimer(7, 1500), 7u);
    AdvanceMs(999);
    // One millisecond short of the first timer's due time.
    EXPECT_EQ(ui::FireDueTimers(), 0);
    // A burst of re-arming: the timer comes 1000 ms after the last one.
    for (int i = 0; i < 3; ++i) {
        // Armed at 999, 1399 and 1799 ms, each time replacing the entry before; the last is due at
        // 2799, and the loop leaves the clock at 2199.
        window.SetTimer(1, 1000);
        AdvanceMs(400);
    }
    EXPECT_EQ(ui::FireDueTimers(), 1);  // timer 7, due at 1500
    EXPECT_EQ(window.timers, std::vector<UINT_PTR>{7});
    EXPECT_EQ(ui::NextTimerDue(), kStart + (999 + 800 + 1000) * 1000);
    AdvanceMs(2000);
    // A wait of 0 is due at once, at 4199 ms. Timer 1 has been due since 2799, so it comes first.
    window.SetTimer(3, 0);
    EXPECT_EQ(ui::FireDueTimers(), 2);
    EXPECT_EQ(window.timers, (std::vector<UINT_PTR>{7, 1, 3}));
    EXPECT_EQ(window.KillTimer(1), FALSE);  // one-shot: gone once fired
    EXPECT_EQ(ui::FireDueTimers(), 0);

    window.SetTimer(5, 10);
    // TRUE says the timer was still armed; once killed it does not fire, though its time passes.
    EXPECT_EQ(window.KillTimer(5), TRUE);
    AdvanceMs(20);
    EXPECT_EQ(ui::FireDueTimers(), 0);
    // A null handle is no window, so nothing is armed and the id returned is 0.
    EXPECT_EQ(SetTimer(nullptr, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(TimerTest, TimersOfOtherWindowsAndOfWindowsThatWentAway) {
    platform::TestWindow plain;
    EXPECT_NE(SetTimer(plain.Handle(), 9, 100, nullptr), 0u);
    {
        RecordingDialog gone;
        // Armed for a window that is destroyed before the time comes; its destructor takes the
        // timer away, so only the plain window's counts below.
        gone.SetTimer(1, 100);
    }
    AdvanceMs(100);
    EXPECT_EQ(ui::FireDueTimers(), 1);
    // Waited for, because FireDueTimers drains only the GUI queue and this window is not one of
    // the widgets bound to it.
    ASSERT_TRUE(plain.WaitForMessages(1));
    EXPECT_EQ(plain.Messages()[0].message, WM_TIMER);
    EXPECT_EQ(plain.Messages()[0].wParam, 9u);
}

TEST(RealClockTimerTest, AQtTimerFiresItOnTheGuiThread) {
    RecordingDialog window;
    window.SetTimer(4, 1);
    window.SetTimer(4, 1);  // the first arming's Qt timer must fire nothing
    EXPECT_TRUE(RunGuiUntil([&] { return !window.timers.empty(); }));
    // One more round of events, in which a second WM_TIMER would show up if one were waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.timers, std::vector<UINT_PTR>{4});
}

TEST(ProfileTest, SettingsRoundTripUnderTheProgramsKey) {
    EXPECT_EQ(ui::GetProfileInt(u"Settings", u"MinReadU20", 16), 16u);
    // Without a registry key a read falls back to its default, but a write has nowhere to go and
    // fails.
    EXPECT_FALSE(ui::WriteProfileInt(u"Settings", u"MinReadU20", 20));  // no key set yet

    platform::SetApplicationName(u"TavrixMFG");
    ui::SetRegistryKey(u"Quantrel\\Quantrel MFG Kit");
    // The path is built from the registry key and the application's name, so both must be set
    // before anything is written.
    EXPECT_EQ(ui::ProfileKeyPath(), u"Software\\Quantrel\\Quantrel MFG Kit\\TavrixMFG");
    EXPECT_EQ(ui::GetProfileInt(u"Settings", u"TestFileLength", 64), 64u);
    EXPECT_TRUE(ui::WriteProfileInt(u"Settings", u"Enable I/O test", 1));
    EXPECT_TRUE(ui::WriteProfileInt(u"Settings", u"MinWriteU30", 50000));
    EXPECT_TRUE(ui::WriteProfileString(u"Settings", u"Password", u"$hash"));
    EXPECT_EQ(ui::GetProfileInt(u"Settings", u"Enable I/O test", 0), 1u);
    // Section and entry names are matched without regard to case.
    EXPECT_EQ(ui::GetProfileInt(u"settings", u"minwriteu30", 32), 50000u);
    EXPECT_EQ(ui::GetProfileString(u"Settings", u"Password"), u"$hash");
    EXPECT_EQ(ui::GetProfileString(u"Settings", u"Missing", u"dflt"), u"dflt");
    // A setting of the wrong type reads as its default.
    EXPECT_EQ(ui::GetProfileInt(u"Settings", u"Password", 7), 7u);
    // Read with its reason: only what does not exist is "not found".
    const struct {
        const char16_t* section;
        const char16_t* entry;
        LONG error;
        std::u16string value;  // what *value holds after the read
    } reads[] = {
        {u"Settings", u"Password", ERROR_SUCCESS, u"$hash"},
        {u"Settings", u"Missing", ERROR_FILE_NOT_FOUND, u"kept"},
        {u"Nowhere", u"Password", ERROR_FILE_NOT_FOUND, u"kept"},
        {u"Settings", u"MinWriteU30", ERROR_REGISTRY_CORRUPT, u"kept"},  // not text
    };
    for (const auto& read : reads) {
        // A value no setting holds, so the comparison shows that a failed read leaves the caller's
        // string alone.
        std::u16string value = u"kept";
        EXPECT_EQ(ui::ReadProfileString(read.section, read.entry, &value), read.error);
        EXPECT_EQ(value, read.value);
    }

    // Where it lives, read as any other program would.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                            "Software\\Quantrel\\Quantrel MFG Kit\\TavrixMFG\\Settings", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD value = 0;
    // Goes in as the room available, four bytes, and comes back as the size of the stored value.
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "MinWriteU30", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 50000u);
    RegCloseKey(key);
    // Both settings are shared by the whole process and are cleared so that later tests start
    // without them.
    ui::SetRegistryKey({});
    platform::SetApplicationName({});
}

TEST(ResourceTest, StringTablesByModuleAndTheCompiledInVersion) {
    // Building the table registers its strings; no other call is needed before LoadString finds
    // them.
    static const ui::StringTable program(ui::kProgramModule,
                                         {{116, u"About %1"}, {121, u"Attention"}});
    // The same id as in the program's table: ids are kept apart by module, so neither replaces the
    // other.
    ui::RegisterStrings("Tallo", {{121, u"Other"}});
    EXPECT_EQ(ui::LoadString(121), u"Attention");
    EXPECT_EQ(ui::LoadString("Tallo", 121), u"Other");
    EXPECT_EQ(ui::LoadString(210), std::nullopt);
    EXPECT_EQ(ui::LoadString("Nobody", 121), std::nullopt);
    EXPECT_EQ(ui::FormatString1(*ui::LoadString(116), u"Tavrix MFGkit"), u"About Tavrix MFGkit");

    auto version = ui::ReadProgramVersion();
    ASSERT_TRUE(version);
    // The empty u"" literal joins the macro's plain one and makes the whole a UTF-16 string.
    std::u16string projectVersion = u"" TAVRIX_TEST_PROJECT_VERSION;
    EXPECT_EQ(version->Text().substr(0, projectVersion.size()), projectVersion);
    ui::OverrideProgramVersion(ui::ProgramVersion{1, 0, 0, 12});
    EXPECT_EQ(ui::ReadProgramVersion()->Text(), u"1.0.0.12");
    // Overriding with nothing means a program that has no version, which is not the same as taking
    // the override away.
    ui::OverrideProgramVersion(std::nullopt);
    EXPECT_FALSE(ui::ReadProgramVersion());
    // Brings the compiled-in version back for this check and for later tests.
    ui::RestoreProgramVersion();
    EXPECT_TRUE(ui::ReadProgramVersion());
}

}  // namespace
