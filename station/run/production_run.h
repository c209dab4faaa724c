// The production run of one confirmed batch, on a thread of its own:
// configure every port in parallel; when the settings ask, a power cycle
// and the GPIO pin check, and the USB 3.0 and USB 2.0 read/write tests with
// the speed checks and the replug between them; then the verdict per port
// (safe removal, the serial-number generator, one log line each), and the
// result banner. Any condition that ends the run early takes one failure
// path: every port logged "NG", no device removed, no number advanced; each
// port still in the run says in its line why the run was stopped.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "config_image/ceep.h"
#include "run/passed_scans.h"
#include "run/run_sink.h"
#include "run/settings.h"
#include "run/step_failed.h"
#include "tallo/talloerator.h"
#include "win32/thread.h"
#include "win32/types.h"

namespace station {

// The per-port workers a run starts, each given its port's record.
struct PortWorkers {
    LPTHREAD_START_ROUTINE configure = nullptr;
    LPTHREAD_START_ROUTINE readWriteUsb3 = nullptr;
    LPTHREAD_START_ROUTINE readWriteUsb2 = nullptr;
};

// What a port's worker finds of its run through the record's owner, which
// the run sets when it starts.
struct PortContext {
    const StationSettings& settings;
    RunSink& sink;
};

// What a run is given at its start: the batch, the settings it runs by,
// the generator that numbers it and the flag that asks it to stop. The
// records, the generator and the flag stay the caller's and outlive the run.
struct RunBatch {
    int count = 0;
    CEEP* ports = nullptr;
    // The generator's counter that detection numbered the batch from: port
    // m got firstSerial + m.
    ULONGLONG firstSerial = 0;
    // In barcode mode: port m's scan.
    std::vector<ScanTaken> scans;
    StationSettings settings;
    CTalloerator* generator = nullptr;
    std::u16string serialPrefix;
    // The prefix of the station's dated log.
    std::u16string logPrefix;
    // The log file a line of this batch could not be written to before the
    // run (detection's); empty when none was lost.
    std::string logLost;
    const std::atomic<bool>* stopRequested = nullptr;
    PortWorkers workers;
};

// What a port's log line and the banner say of a run that ended before its
// verdict, from why it did ("the main window was closed").
std::u16string StoppedText(const std::u16string& why);

class ProductionRun {
public:
    ProductionRun(RunSink& sink, RunBatch batch);

    // The whole run; ends through the sink's EndRun.
    void Run();
    // Ends the run early for the reason why: each port "NG", then the
    // sink's EndRun(false) with StoppedText(why).
    void FailurePath(const std::u16string& why);

    // Where the run finds the devices again.
    enum class Use { IoCheck, Usb3Check, Usb3Retry, Usb2Check, Usb2Retry };

private:
    void ConfigurePhase();
    void IoCheckPhase();
    void CheckPins(CEEP& port);
    void ReadWritePhase();
    bool Verdict();
    // Raises the passed mark to the port's number; false (the port then
    // fails, with the reason in its log text) when the registry refuses or
    // the number passed before.
    bool RecordPassed(CEEP& port, int position);
    // The same for a barcode: records the port's scan as passed.
    bool RecordScan(CEEP& port, int position);
    // A port whose serial could not be recorded fails, and says why.
    void FailUnrecorded(CEEP& port, const NumbersError& error, const std::string& serial);
    // The serial number detection gave port m (the image may not hold it).
    std::string GivenSerial(int position) const;
    void AdvanceSerial(int position);
    // Saves the generator; a failure's box names the registry's fault.
    void SaveSerial();
    void Finish(bool allPassed, const std::u16string& stopped = {});
    // A port whose worker had not ended when the run failed.
    static bool WorkerCut(const CEEP& port);

    // Starts worker on every port that admitted() takes, gives the others
    // notAdmitted (0: they keep their status), and waits for all it
    // started; throws RunStopped when the wait fails, once they have all
    // ended.
    template <class Admitted>
    void RunWorkers(LPTHREAD_START_ROUTINE worker, Admitted admitted, UINT notAdmitted);
    // Returns once every started worker has ended, without the wait that
    // failed.
    void AwaitWorkersEnded() const;

    // How the run ends before its verdict: why, told on each port it cut
    // short and in the banner.
    struct RunStopped {
        std::u16string why;
    };
    // An OK-only prompt of the run; anything but OK ends the run as the
    // prompt asked (a few words: "to power every device off and on") was
    // cancelled, a window that is closing as closed.
    void Prompt(const std::string& text, std::u16string_view asked);
    void ThrowIfStopping() const;

    // reenumerate.cpp: closes the table, finds the devices again and
    // matches each port to its device by the serial number in the
    // device's memory and, where devices stay in their ports, by its port.
    void Reenumerate(Use use);
    // Finds the devices again for a speed check and, when a port runs at the
    // wrong speed, names the ports and finds them once more; no third try.
    void CheckSpeed(Use check, Use retry, UINT portErrorId);
    // "Port %d speed error \r\n" for each port with status id.
    std::string SpeedErrorList(UINT id) const;
    bool AnyStatus(UINT id) const;

    void SetCell(int row, int column, const std::u16string& text);
    // The port's verdict line; stopped, when not empty, follows its log
    // text.
    void LogLine(const CEEP& port, bool passed, std::u16string_view stopped = {});
    void AppendStatus(CEEP& port, UINT id);

    // What the run shows and asks goes through sink_.
    RunSink& sink_;
    const RunBatch batch_;
    PortContext portContext_;
    const int count_;
    CEEP* const ports_;
    std::vector<HANDLE> workerHandles_;
    std::vector<bool> passed_;  // the verdict per port
    bool ioPhaseRan_ = false;
    bool markFailureShown_ = false;
    // The log file a line of the batch was lost to; told once, at the end.
    std::string logLost_;
};

}  // namespace station
