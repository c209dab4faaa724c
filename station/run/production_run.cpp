// The production run's sequence: its phases, the verdict and log lines, and
// the failure path.
#include "run/production_run.h"

#include <algorithm>
#include <utility>

#include "device_library/zorvex.h"
#include "platform/step_hook.h"
#include "platform/text.h"
#include "run/batch_log.h"
#include "run/pin_reads.h"
#include "run/port_log.h"
#include "run/serial_mark.h"
#include "run/status_ids.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace station {

std::u16string StoppedText(const std::u16string& why) {
    return u"Run stopped: " + why;
}

namespace {

bool OneOf(DWORD status, std::initializer_list<UINT> ids) {
    for (UINT id : ids) {
        if (status == id) {
            return true;
        }
    }
    return false;
}

bool Passed(DWORD status) {
    return OneOf(status, {IDS_USB30_RW_SUCCESS, IDS_USB20_RW_SUCCESS, IDS_CHECK_IO_CORRECT,
                          IDS_CONFIGURE_SUCCESS, IDS_SET_PARTITION_SUCCESS});
}

bool Configured(DWORD status) {
    return OneOf(status, {IDS_CONFIGURE_SUCCESS, IDS_SET_PARTITION_SUCCESS});
}

// A port detection could not number keeps its own status to the verdict.
bool Numbered(const CEEP& port) {
    return port.status != IDS_SERIAL_DOES_NOT_FIT;
}

// A port still in the run when it ended early: it had passed every step so
// far, was waiting for a speed check's retry, or its worker had not ended.
// A port out of the run had failed for a cause its log text names.
bool StillInRun(DWORD status) {
    return Passed(status) ||
           OneOf(status, {IDS_SEARCH_RELOAD, IDS_USB30_PORT_ERROR, IDS_USB20_PORT_ERROR,
                          IDS_START_CONFIGURE, IDS_START_RW_TEST});
}

// A log line is one line: the breaks of a box's text become spaces.
std::u16string OneLine(std::u16string text) {
    for (size_t at; (at = text.find(u"\r\n")) != std::u16string::npos;) {
        text.replace(at, 2, u" ");
    }
    return text;
}

constexpr int kPinCountChecked = kPinCount;
constexpr int kSerialBufferSize = 260;
constexpr char16_t kThreadError[] = u"Thread Error";
constexpr char16_t kPowerCyclePrompt[] = u"to power every device off and on";

}  // namespace

ProductionRun::ProductionRun(RunSink& sink, RunBatch batch)
    : sink_(sink),
      batch_(std::move(batch)),
      portContext_{batch_.settings, sink_},
      count_(batch_.count),
      ports_(batch_.ports),
      passed_(static_cast<size_t>(std::max(count_, 0)), false),
      logLost_(batch_.logLost) {
    for (int m = 0; m < count_; ++m) {
        ports_[m].owner = &portContext_;
    }
}

void ProductionRun::Run() {
    try {
        ConfigurePhase();
        if (batch_.settings.enableIoTest != 0) {
            IoCheckPhase();
        }
        if (batch_.settings.enableReadWriteTest != 0) {
            ReadWritePhase();
        }
        ThrowIfStopping();
        Finish(Verdict());
    } catch (const RunStopped& stopped) {
        FailurePath(stopped.why);
    } catch (const StepFailed& failed) {
        FailurePath(std::u16string(StationString(failed.statusId)));
    }
}

void ProductionRun::ThrowIfStopping() const {
    if (batch_.stopRequested->load()) {
        throw RunStopped{u"the main window was closed"};
    }
}

void ProductionRun::Prompt(const std::string& text, std::u16string_view asked) {
    ThrowIfStopping();
    if (!sink_.AskOperator(text)) {
        throw RunStopped{u"the prompt " + std::u16string(asked) + u" was cancelled"};
    }
    ThrowIfStopping();
}

template <class Admitted>
void ProductionRun::RunWorkers(LPTHREAD_START_ROUTINE worker, Admitted admitted, UINT notAdmitted) {
    workerHandles_.clear();
    for (int m = 0; m < count_; ++m) {
        CEEP& port = ports_[m];
        if (!admitted(port)) {
            if (notAdmitted != 0 && Numbered(port)) {
                port.status = notAdmitted;
            }
            continue;
        }
        HANDLE handle = CreateThread(nullptr, 0, worker, &port, 0, nullptr);
        if (handle == nullptr) {
            port.status = IDS_CONFIGURE_FAIL;
            continue;
        }
        workerHandles_.push_back(handle);
    }
    DWORD waited = WAIT_OBJECT_0;
    if (!workerHandles_.empty()) {
        waited = WaitForMultipleObjects(static_cast<DWORD>(workerHandles_.size()),
                                        workerHandles_.data(), TRUE, INFINITE);
    }
    if (waited == WAIT_FAILED) {
        AwaitWorkersEnded();
    }
    for (HANDLE handle : workerHandles_) {
        CloseHandle(handle);
    }
    workerHandles_.clear();
    if (waited == WAIT_FAILED) {
        throw RunStopped{u"the wait for the ports' workers failed"};
    }
}

// The wait for all workers at once failed (more than one wait takes, or a
// handle it refused), but each worker still writes its port's record: the
// run fails only once every one has ended, so the failure path never frees
// a record a worker holds. Each worker's end is seen from its exit code.
void ProductionRun::AwaitWorkersEnded() const {
    constexpr DWORD kPollMs = 50;
    for (HANDLE handle : workerHandles_) {
        DWORD code = 0;
        while (GetExitCodeThread(handle, &code) && code == STILL_ACTIVE) {
            Sleep(kPollMs);
        }
    }
}

void ProductionRun::ConfigurePhase() {
    RunWorkers(batch_.workers.configure, Numbered, 0);
}

void ProductionRun::IoCheckPhase() {
    ioPhaseRan_ = true;
    Prompt("Please press \"OK\" after Power On/Off all device", kPowerCyclePrompt);
    Reenumerate(Use::IoCheck);
    for (int m = 0; m < count_; ++m) {
        if (Configured(ports_[m].status)) {
            CheckPins(ports_[m]);
        }
    }
}

void ProductionRun::CheckPins(CEEP& port) {
    const PinTable& pins = batch_.settings.pins;
    if (std::none_of(pins.testEnable.begin(), pins.testEnable.end(),
                     [](int enabled) { return enabled != 0; })) {
        return;  // nothing to check: the port keeps its status
    }
    // A failed check shows in the Result cell and the log line, so the
    // operator and the log both see why the port ended "NG".
    auto fail = [&] {
        port.status = IDS_CHECK_IO_ERROR;
        AppendStatus(port, IDS_CHECK_IO_ERROR);
    };
    const int index = port.deviceIndex;
    const WORD buttons = ButtonPins(pins);
    // Without the word the pins cannot be put back: writing a guess would
    // drive every other pin wrong. The port fails its check, as it does
    // when its pins do not read back as they were.
    const std::optional<WORD> saved = ReadPins(index);
    if (!saved) {
        fail();
        return;
    }
    for (int pin = 0; pin < kPinCountChecked; ++pin) {
        bool passed = true;
        if (pins.testEnable[pin] != 0) {
            ThrowIfStopping();
            passed = sink_.CheckPin(port, pin);
        }
        if (!DrivePins(index, *saved, buttons) || !passed) {
            fail();
            return;
        }
        if (pins.testEnable[pin] != 0) {
            port.status = IDS_CHECK_IO_CORRECT;
        }
    }
}

void ProductionRun::CheckSpeed(Use check, Use retry, UINT portErrorId) {
    Reenumerate(check);
    if (AnyStatus(portErrorId)) {
        Prompt(SpeedErrorList(portErrorId), u"naming the ports at the wrong speed");
        Reenumerate(retry);
    }
}

void ProductionRun::ReadWritePhase() {
    if (!ioPhaseRan_) {
        Prompt("Please press \"OK\" after Power On/Off all device", kPowerCyclePrompt);
        CheckSpeed(Use::Usb3Check, Use::Usb3Retry, IDS_USB30_PORT_ERROR);
    }
    ThrowIfStopping();
    RunWorkers(
        batch_.workers.readWriteUsb3,
        [](const CEEP& port) {
            return OneOf(port.status, {IDS_CHECK_IO_CORRECT, IDS_CONFIGURE_SUCCESS,
                                       IDS_SEARCH_RELOAD, IDS_SET_PARTITION_SUCCESS});
        },
        IDS_USB30_RW_FAIL);

    Prompt("Please press \"OK\" after replug all device to USB 2.0 Port",
           u"to replug every device into a USB 2.0 port");
    CheckSpeed(Use::Usb2Check, Use::Usb2Retry, IDS_USB20_PORT_ERROR);
    ThrowIfStopping();
    RunWorkers(
        batch_.workers.readWriteUsb2,
        [](const CEEP& port) {
            return OneOf(port.status, {IDS_USB30_RW_SUCCESS, IDS_SEARCH_RELOAD});
        },
        0);
}

bool ProductionRun::AnyStatus(UINT id) const {
    for (int m = 0; m < count_; ++m) {
        if (ports_[m].status == id) {
            return true;
        }
    }
    return false;
}

std::string ProductionRun::SpeedErrorList(UINT id) const {
    std::string list;
    for (int m = 0; m < count_; ++m) {
        if (ports_[m].status == id) {
            char line[64];
            std::snprintf(line, sizeof line, "Port %d speed error \r\n", ports_[m].hubPort);
            list += line;
        }
    }
    return list;
}

bool ProductionRun::Verdict() {
    bool allPassed = true;
    for (int m = 0; m < count_; ++m) {
        CEEP& port = ports_[m];
        bool passed = Passed(port.status) && port.deviceIndex >= 0;
        if (passed) {
            passed =
                batch_.settings.enableBarCode == 0 ? RecordPassed(port, m) : RecordScan(port, m);
        }
        if (passed) {
            ZorvexSafetyRemovePhysical(port.deviceIndex);
            if (batch_.settings.enableBarCode == 0) {
                AdvanceSerial(m);
            }
        } else {
            allPassed = false;
        }
        passed_[static_cast<size_t>(m)] = passed;
        LogLine(port, passed);
        platform::ReachStep(passed ? "verdict-pass-logged" : "verdict-ng-logged");
    }
    return allPassed;
}

// The mark is committed before the generator's save and before the port's
// "Pass" line: whatever moment the station is killed at, every number a
// "Pass" line names lies at or below the stored mark, so no later batch or
// restart hands it out again. A port whose number cannot be recorded, or
// that a device of another station already passed with, does not pass: the
// operator learns why.
bool ProductionRun::RecordPassed(CEEP& port, int position) {
    const ULONGLONG given = batch_.firstSerial + static_cast<ULONGLONG>(position);
    const NumbersError error = RaisePassedMark(batch_.generator->GetQNSNHeader(), given);
    platform::ReachStep("verdict-mark");
    if (error == ERROR_SUCCESS) {
        return true;
    }
    FailUnrecorded(port, error, GivenSerial(position));
    return false;
}

// A scan is recorded before its "Pass" line as a number raises its mark:
// a device that another station passed with the same label meanwhile
// fails this one.
bool ProductionRun::RecordScan(CEEP& port, int position) {
    const size_t m = static_cast<size_t>(position);
    const NumbersError error = RecordPassedScan(
        m < batch_.scans.size() ? batch_.scans[m] : ScanTaken{GivenSerial(position), {}});
    platform::ReachStep("verdict-mark");
    if (error == ERROR_SUCCESS) {
        return true;
    }
    FailUnrecorded(port, error, GivenSerial(position));
    return false;
}

void ProductionRun::FailUnrecorded(CEEP& port, const NumbersError& error,
                                   const std::string& serial) {
    std::u16string reason, box;
    if (error == kNumberAlreadyPassed) {
        port.status = IDS_SERIAL_ALREADY_PASSED;
        const std::u16string wide = platform::WidenBytes(serial);
        reason = u"another station passed a device with " + wide;
        box = u"The serial number " + wide +
              u" went to a device that passed on another station; this device fails.";
    } else {
        port.status = IDS_SERIAL_NOT_RECORDED;
        reason = platform::WidenBytes(NumbersErrorText(error));
        box = u"The serial number of a passed device cannot be recorded; the device fails.\r\n" +
              reason;
    }
    const std::u16string text(StationString(port.status));
    SetCell(port.hubPort - 1, kColResult, text);
    AppendLogText(port, u"\t" + text + u": " + OneLine(reason) + u"\t");
    if (!markFailureShown_) {
        markFailureShown_ = true;
        sink_.ShowError(box);
    }
}

std::string ProductionRun::GivenSerial(int position) const {
    if (batch_.settings.enableBarCode == 0) {
        return SerialText(batch_.generator->GetQNSNHeader(),
                          batch_.firstSerial + static_cast<ULONGLONG>(position));
    }
    const size_t m = static_cast<size_t>(position);
    if (m < batch_.scans.size()) {
        return batch_.scans[m].text;
    }
    // A batch given without its scans: the serial its record carries.
    char serial[kSerialBufferSize] = {};
    ports_[position].GetSerialNumber(serial, sizeof serial);
    return serial;
}

// Detection numbered port m as the batch's first number + m, whatever
// became of the ports before it. The generator goes on past the number of
// this port, so it ends past the number of every port that passed even when
// a failed port before it kept its number unused: one advance and at most
// one jump, whatever the counter. (Advanced first, then saved: the saved
// state is the next number to give.)
void ProductionRun::AdvanceSerial(int position) {
    const ULONGLONG given = batch_.firstSerial + static_cast<ULONGLONG>(position);
    CTalloerator& generator = *batch_.generator;
    ULONGLONG before = 0;
    generator.GetQNSN(before);
    if (generator.IncreaseQNSN(batch_.serialPrefix.c_str()) == 0) {
        sink_.ShowError(std::u16string(StationString(IDS_FAILED_TO_GENERATE)));
    } else {
        ULONGLONG counter = 0;
        generator.GetQNSN(counter);
        // A counter that went down started again (a new day, or past nine
        // digits), as the generator's rules say; the mark keeps those
        // numbers from passed devices.
        if (counter > before && counter <= given) {
            generator.QNSetSN(given);
            generator.IncreaseQNSN(batch_.serialPrefix.c_str());
        }
    }
    SaveSerial();
    platform::ReachStep("verdict-saved");
}

void ProductionRun::SaveSerial() {
    CTalloerator& generator = *batch_.generator;
    if (generator.QNSave(generator.GetQNIndex()) == 0) {
        const NumbersError error(static_cast<LONG>(GetLastError()));  // the generator's registry
        const std::u16string text =
            u"Update Serial Number Failure\r\n" + platform::WidenBytes(NumbersErrorText(error));
        sink_.ShowError(text);
    }
}

void ProductionRun::LogLine(const CEEP& port, bool passed, std::u16string_view stopped) {
    std::u16string line = passed ? u"Pass\t" : u"NG\t";
    line += port.logText;
    if (!stopped.empty()) {
        line += u"\t";
        line += stopped;
        line += u"\t";
    }
    WriteBatchLogLine(batch_.logPrefix, platform::NarrowBytes(line) + "\r\n", &logLost_);
}

void ProductionRun::SetCell(int row, int column, const std::u16string& text) {
    sink_.ShowCell(row, column, text);
}

void ProductionRun::AppendStatus(CEEP& port, UINT id) {
    const std::u16string text(StationString(id));
    SetCell(port.hubPort - 1, kColResult, text);
    AppendLogText(port, u"\t" + text + u"\t");
}

bool ProductionRun::WorkerCut(const CEEP& port) {
    return port.status == IDS_START_CONFIGURE || port.status == IDS_START_RW_TEST;
}

// Each port the stop cut short says so in its line, after the steps it
// passed; a port that had already failed keeps its own cause alone.
void ProductionRun::FailurePath(const std::u16string& why) {
    for (HANDLE handle : workerHandles_) {
        CloseHandle(handle);
    }
    workerHandles_.clear();
    const std::u16string stopped = StoppedText(why);
    for (int m = 0; m < count_; ++m) {
        CEEP& port = ports_[m];
        passed_[static_cast<size_t>(m)] = false;
        LogLine(port, false, StillInRun(port.status) ? stopped : std::u16string());
        SetCell(port.hubPort - 1, kColStatus, std::u16string(u"0"));
        if (WorkerCut(port)) {
            SetCell(port.hubPort - 1, kColResult, std::u16string(kThreadError));
        }
        if (batch_.settings.enableBarCode == 0) {
            SaveSerial();
        }
    }
    Finish(false, stopped);
}

void ProductionRun::Finish(bool allPassed, const std::u16string& stopped) {
    ZorvexCloseDevicePhysical();
    if (!logLost_.empty()) {
        sink_.ShowError(LogLostText(logLost_));
    }
    sink_.EndRun(allPassed, stopped);
}

}  // namespace station
