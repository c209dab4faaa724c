// The end-to-end tests' station: the real main window against the real
// device library and the emulated default bench, on the virtual clock. An
// operator answers the start-up dialog, the generator's dialogs, the
// confirmation box and the run's prompts (doing at the bench what each
// prompt asks), and the GPIO check dialogs.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/io_check_dlg.h"
#include "app/main_dlg.h"
#include "app/station_claim.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry_volatile.h"
#include "platform/text.h"
#include "setup/barcode_dlg.h"
#include "setup/info_dlg.h"
#include "station_testing.h"
#include "ui/timer.h"
#include "win32/time.h"

namespace run_testing {

constexpr int kDevices = 8;
constexpr int64_t kNoonMicros = 1709640000LL * 1000000;  // 2024-03-05 12:00 UTC
constexpr const char* kPrefix = "TVX";
constexpr ULONGLONG kStart = 0x100;

inline std::string Port(int hubPort) {
    return "port" + std::to_string(hubPort);
}

// The lines of every dated log in folder, without their line ends.
inline std::vector<std::string> LogLinesIn(const std::filesystem::path& folder) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".log") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            while (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
    }
    return lines;
}

// How often each serial number appears in the "Pass" lines.
inline std::map<std::string, int> PassedSerials(const std::vector<std::string>& lines) {
    std::map<std::string, int> seen;
    const std::regex serial(std::string(kPrefix) + "[0-9A-F]{9}");
    for (const std::string& line : lines) {
        std::smatch match;
        if (line.rfind("Pass\t", 0) == 0 && std::regex_search(line, match, serial)) {
            ++seen[match.str()];
        }
    }
    return seen;
}

// The serial numbers seen more than once.
inline std::vector<std::string> Repeated(const std::map<std::string, int>& seen) {
    std::vector<std::string> repeated;
    for (const auto& [serial, count] : seen) {
        if (count > 1) {
            repeated.push_back(serial);
        }
    }
    return repeated;
}

// The operator at the prompts: a hook per kind of prompt, run on the GUI
// thread before the box is answered, and the answer.
class Operator : public ui::Prompter {
public:
    std::function<void()> onPowerCycle, onReplugUsb2, onSpeedError;
    std::function<void()> onConfirm;  // as the count is confirmed
    int confirmAnswer = IDYES;
    int promptAnswer = IDOK;
    int continueAnswer = IDYES;  // the start-up question above the passed mark
    int reuseAnswer = IDYES;     // a scan that a passed device carries

    int Ask(const platform::MessageBoxRequest& request) override {
        const std::u16string& text = request.text;
        texts.push_back(QString::fromStdU16String(text).toStdString());
        if (text.rfind(u"Detected", 0) == 0) {
            if (onConfirm) {
                onConfirm();
            }
            return confirmAnswer;
        }
        if (text.find(u"Continue from") != std::u16string::npos) {
            return continueAnswer;
        }
        if (text.find(u": use it again?") != std::u16string::npos) {
            return reuseAnswer;
        }
        if (text.find(u"Power On/Off") != std::u16string::npos && onPowerCycle) {
            onPowerCycle();
        } else if (text.find(u"USB 2.0 Port") != std::u16string::npos && onReplugUsb2) {
            onReplugUsb2();
        } else if (text.find(u"speed error") != std::u16string::npos && onSpeedError) {
            onSpeedError();
        }
        return promptAnswer;
    }
    std::vector<std::string> texts;
};

// The main window with a look at every progress message before the list
// shows it: the moment a port begins a step, for injecting its fault.
class TestStation : public station::CTavrixMFGDlg {
public:
    std::function<void(int row, UINT statusId)> onProgress;
    std::function<void()> onDeviceChange;
    std::vector<WPARAM> deviceChanges;  // each WM_DEVICECHANGE's event

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == configureMessageId && configureMessageId != 0 && onProgress) {
            onProgress(LOWORD(static_cast<DWORD>(wParam)), HIWORD(static_cast<DWORD>(wParam)));
        }
        if (message == WM_DEVICECHANGE) {
            deviceChanges.push_back(wParam);
            if (onDeviceChange) {
                onDeviceChange();
            }
        }
        return CTavrixMFGDlg::WindowProc(message, wParam, lParam);
    }
};

class RunTest : public station_testing::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        // A registry of the test's own (each case of a table too): the
        // generator and the passed marks start empty.
        setenv("TAVRIX_REGISTRY_DB", Path("registry.db").c_str(), 1);
        platform::CloseRegistryDatabase();
        setenv("TZ", "UTC", 1);
        tzset();
        platform::UseVirtualClock(kNoonMicros);
        platform::OverrideModuleFileName(Path("TavrixMFG"));
        settings.testFileLength = 4;
        settings.minReadU20 = settings.minWriteU20 = 0;
        settings.minReadU30 = settings.minWriteU30 = 0;
        bench = std::make_unique<emulator::Bench>(emulator::DefaultBench());
        previousPrompter = ui::SetPrompter(op);
        // A master image whose serial number gives the prefix and start.
        CEEP image;
        const std::string serial = kPrefix + std::string("000000100");
        image.SetSerialNumber(serial.c_str(), static_cast<int>(serial.size()));
        imagePath = Path("master.eep");
        ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(imagePath).c_str()), 1);
    }
    void TearDown() override {
        window.reset();
        ui::SetPrompter(previousPrompter);
        bench.reset();
        claim.reset();
        platform::OverrideModuleFileName({});
        platform::UseRealClock();
        platform::CloseRegistryDatabase();
        unsetenv("TAVRIX_REGISTRY_DB");
        StationTest::TearDown();
    }

    // Modal dialogs: the start-up dialog loads the image; the generator's
    // dialogs are accepted; the GPIO check and barcode go to their hooks.
    void Answer(ui::Dialog& dialog) {
        const std::string name = dialog.metaObject()->className();
        if (auto* info = dynamic_cast<station::CInfoDlg*>(&dialog)) {
            ++startDialogs;
            ASSERT_TRUE(info->LoadImage(QString::fromStdString(imagePath)));
            if (afterLoad) {
                afterLoad(*info);
            }
            station_testing::Click(info, startDialogs <= startDialogOks ? IDOK : IDCANCEL);
        } else if (auto* check = dynamic_cast<station::CQuantrelIoCheckSpecial*>(&dialog)) {
            ++ioChecks;
            ioCheck(*check);
        } else if (auto* barcode = dynamic_cast<station::CBarCodeDlg*>(&dialog)) {
            // One code after another while the dialog refuses them; with
            // none left, the operator cancels.
            while (barcode->isVisible() && !barcodes.empty()) {
                const std::string code = barcodes.front();
                barcodes.erase(barcodes.begin());
                if (scanOnKeyboard) {
                    ui_testing::TypeOnKeyboard(QString::fromStdString(code));
                    if (okByClick && barcode->isVisible()) {
                        ui_testing::ClickOnScreen(station::DlgItem<QAbstractButton>(barcode, IDOK));
                    }
                } else {
                    station_testing::TypeInto(barcode->findChild<QLineEdit*>("1003"),
                                              QString::fromStdString(code));
                    station_testing::Click(barcode, IDOK);
                }
                barcodeLines.push_back(barcode->findChild<QLabel*>("1004")->text().toStdString());
                barcodePorts.push_back(barcode->findChild<QLabel*>("1006")->text().toStdString());
            }
            if (barcode->isVisible()) {
                station_testing::Click(barcode, IDCANCEL);
            }
        } else {
            dialog.findChild<QPushButton*>("IDOK")->click();
        }
    }

    // Starts the station: the settings, the claim on the state folder (as
    // the program takes it; refused, no window opens), the start-up
    // sequence, the first detection poll.
    void Start() {
        ASSERT_TRUE(station::WriteStationSettings(settings));
        if (!claim) {
            auto taken = std::make_unique<station::StationClaim>();
            if (!taken->Take()) {
                return;
            }
            claim = std::move(taken);
        }
        window = std::make_unique<TestStation>();
        window->onProgress = onProgress;
        window->onDeviceChange = onDeviceChange;
        window->Create();
        window->show();
    }

    // Runs the GUI and the virtual clock until done() holds.
    bool Pump(const std::function<bool()>& done) { return station_testing::PumpUntil(done); }
    // Runs until the batch's result banner is up; its text.
    std::string RunBatch() {
        const bool ended = Pump([this] {
            return window->busy.load() == 0 && window->promptWindow &&
                   window->promptWindow->banner()->isVisible();
        });
        EXPECT_TRUE(ended) << "the run did not end; prompts: " << op->texts.size();
        return window->promptWindow->banner()->text().toStdString();
    }

    // The log file's lines.
    std::vector<std::string> LogLines() const { return LogLinesIn(dir_); }
    static int Count(const std::vector<std::string>& lines, const std::string& start) {
        int count = 0;
        for (const std::string& line : lines) {
            count += line.rfind(start, 0) == 0;
        }
        return count;
    }
    // The line of the device holding serial.
    static std::string LineOf(const std::vector<std::string>& lines, const std::string& serial) {
        for (const std::string& line : lines) {
            if (line.find("\t" + serial) != std::string::npos) {
                return line;
            }
        }
        return "(none)";
    }
    // The serial number each bench device now enumerates with.
    std::string SerialOn(int hubPort) const {
        emulator::Bridge* bridge = emulator::BridgeOn(*bench, Port(hubPort));
        return bridge ? bridge->UsbIdentity().serial : std::string();
    }
    static std::string Serial(ULONGLONG value) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%09llX", kPrefix,
                      static_cast<unsigned long long>(value));
        return text;
    }
    // The list's Result cell of a hub port.
    QString Result(int hubPort) const {
        return window->portList->GetItemText(hubPort - 1, station::kColResult);
    }
    // The generator's saved counter of its slot.
    int64_t SavedCounter() const {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quantrel\\Quantrel MFG Kit", 0, KEY_READ,
                          &key) != ERROR_SUCCESS) {
            return -1;
        }
        const std::string name = "LastSN" + std::to_string(window->generator.GetQNIndex());
        uint64_t value = 0;
        DWORD size = sizeof value;
        const LONG error = RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        return error == ERROR_SUCCESS ? static_cast<int64_t>(value) : -1;
    }

    emulator::Bridge& BridgeAt(int hubPort) const {
        return *emulator::BridgeOn(*bench, Port(hubPort));
    }
    // Runs the GUI and the clock in steps of 100 ms until done() holds,
    // from inside a modal dialog.
    static void Wait(const std::function<bool()>& done) {
        for (int step = 0; step < 200 && !done(); ++step) {
            platform::AdvanceVirtualClock(100 * 1000);
            ui::FireDueTimers();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    // The operator at a GPIO check: holds the bridge's button down until
    // the dialog sees it; for an LED, presses Pass when the LED lit.
    void AnswerIoCheck(station::CQuantrelIoCheckSpecial& check) {
        emulator::Bridge& bridge = BridgeAt(check.hubPort);
        const int pin = check.currentPin;
        if (check.pins.testType[pin] == 0) {
            bridge.PressButton(pin, true);
            Wait([&] { return !check.isVisible(); });
            bridge.PressButton(pin, false);
            return;
        }
        Wait([&] { return bridge.LedLit(pin); });
        ledsSeen += bridge.LedLit(pin);
        check.findChild<QPushButton*>(bridge.LedLit(pin) ? "IDOK" : "IDCANCEL")->click();
    }

    // Every bench device, as the operator would handle them all.
    void ForEachDevice(const std::function<void(const std::string&)>& action) {
        for (int port = 1; port <= kDevices; ++port) {
            action(Port(port));
        }
    }

    station::StationSettings settings;
    std::unique_ptr<emulator::Bench> bench;
    std::shared_ptr<Operator> op = std::make_shared<Operator>();
    std::shared_ptr<ui::Prompter> previousPrompter;
    std::string imagePath;
    std::unique_ptr<station::StationClaim> claim;
    std::unique_ptr<TestStation> window;
    std::function<void(int row, UINT statusId)> onProgress;
    std::function<void()> onDeviceChange;
    int ioChecks = 0;
    int ledsSeen = 0;
    // Runs on the start-up dialog once it has loaded the image.
    std::function<void(station::CInfoDlg&)> afterLoad;
    int startDialogs = 0;       // how often the start-up dialog came up
    int startDialogOks = 1000;  // after this many OKs it is cancelled
    std::function<void(station::CQuantrelIoCheckSpecial&)> ioCheck =
        [](station::CQuantrelIoCheckSpecial& check) {
            check.findChild<QPushButton*>("IDOK")->click();
        };
    std::vector<std::string> barcodes;
    // The codes are keys a scanner types, each with its own Enter ("\r"),
    // at whatever window has the keyboard.
    bool scanOnKeyboard = false;
    // Each code typed on the keyboard is confirmed by a click on OK.
    bool okByClick = false;
    // The barcode dialog's line, and the port it names, after each code.
    std::vector<std::string> barcodeLines, barcodePorts;
    ui_testing::ScopedModalHandler modal{[this](ui::Dialog& dialog) { Answer(dialog); }};
};

}  // namespace run_testing
