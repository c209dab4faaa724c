// The station's main window: the master image, the serial-number
// generator, the per-port records and list of the current batch and the
// prompt window. One-shot timers drive a batch: detection polls (1), the
// production run's start (3), the result prompt (5: "N/G", 6: "OK") and the
// return to the plug-in prompt (7). Workers report per-port progress with
// the registered message "ConfigureMessage".
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/list_ctrl_ex.h"
#include "app/warn_dlg.h"
#include "config_image/ceep.h"
#include "run/passed_scans.h"
#include "run/run_sink.h"
#include "run/settle_rule.h"
#include "setup/station_settings.h"
#include "tallo/talloerator.h"
#include "ui/dialog.h"

namespace station {

// The timers of the main window, all of 1000 ms.
enum MainTimer : UINT_PTR {
    kDetectTimer = 1,
    kRunTimer = 3,
    kFailBannerTimer = 5,
    kPassBannerTimer = 6,
    kPlugInTimer = 7,
};
constexpr UINT kTimerMs = 1000;

extern const char16_t* const kColumnTitles[kColumnCount];
constexpr int kListRows = 8;  // the station shows eight hub ports

class CTavrixMFGDlg : public ui::Dialog, public RunSink {
public:
    explicit CTavrixMFGDlg(QWidget* parent = nullptr);
    // Ends a run still going on first (see EndRunSafely).
    ~CTavrixMFGDlg() override;

    CEEP masterImage;
    std::unique_ptr<CWarnDlg> promptWindow;
    CTalloerator generator;
    QString vidText, pidText;
    std::u16string serialPrefix;
    std::u16string startDigits;
    ULONGLONG startValue = 0;
    // The per-port records of the current batch, deviceCount of them, in
    // device-table order; null between batches.
    std::unique_ptr<CEEP[]> portRecords;
    CListCtrlEx* portList;
    // A window the station opens beside, not over (the bench's); may be
    // null.
    QWidget* besideWindow = nullptr;
    // Set when a detection poll met a failure the station cannot go on
    // after (the state folder's disk full): the program then ends with a
    // failure, not as after the operator's Cancel.
    bool detectionFailed = false;
    StationSettings settings;
    SettleRule settle;
    std::atomic<int> busy{1};
    int deviceCount = 0;
    UINT configureMessageId = 0;
    // The prefix of the station's dated log: the VID and PID texts and "-".
    std::u16string logPrefix;

    // The production run's own members. batchFirstSerial is the generator's
    // counter that detection numbered the batch from: port m got
    // batchFirstSerial + m.
    HANDLE runThread = nullptr;
    ULONGLONG batchFirstSerial = 0;
    // The header under which the batch holds its numbers in the registry,
    // until it ends; none in barcode mode.
    std::optional<std::u16string> batchHeader;
    // In barcode mode, the scan each port of the batch took, by the port's
    // place in the device table (the scans are asked in the hub's order).
    std::vector<ScanTaken> batchScans;
    // The last message about devices without a row of their own; said
    // again only when it changes.
    std::string placementSaid;
    // The last question about a scan was answered Yes: the next scan's
    // dialog tells what a scanner typed into it, if anything.
    bool reusedAtLastScan = false;
    // The log file a line detection wrote for the batch was lost to; the
    // run tells it with its own.
    std::string batchLogLost;
    // What names this station's held numbers in the registry.
    const std::u16string stationName;
    // Set when the window is closing: the run stops asking the operator,
    // starts no more phases and ends through its failure path.
    std::atomic<bool> stopRequested{false};

    // One detection poll; ends by arming timer 1, 3 or 7, or ends the
    // window when its enumeration failed past going on.
    void DetectDevices();
    // The Result text that "ConfigureMessage" shows for a status id on row.
    QString ResultText(int row, UINT statusId) const;
    // Writes a list cell and widens its column to fit (GUI thread).
    void SetCell(int row, int column, const QString& text);
    // Frees the per-port records and gives back the numbers the batch held
    // (GUI thread, once no worker runs).
    void ReleaseBatch();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The production run's sink (main_dlg.cpp).
    void ShowCell(int row, int column, const std::u16string& text) override;
    bool AskOperator(const std::string& text) override;
    bool CheckPin(const CEEP& port, int pin) override;
    void ShowError(const std::u16string& text) override;
    void ShowProgress(const CEEP& port, UINT statusId, int percent) override;
    void EndRun(bool allPassed, const std::u16string& stopped) override;

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnOK() override;
    void OnCancel() override;

private:
    // serial_start.cpp: the generator at start-up, its counter set from the
    // start digits, or from just above the passed mark when the operator
    // agrees; kBack returns to the start-up dialog.
    enum class SerialStart { kReady, kBack, kEnd };
    SerialStart StartSerialNumbers();
    // Takes the batch's numbers in the registry: the first lies above every
    // number a passed device carries under header and every range another
    // station's batch holds (a log line says so when the counter had to
    // move); false, after telling the operator, when the batch cannot be
    // numbered.
    bool FirstBatchNumber(const std::u16string& header, ULONGLONG* counter);
    // scan_serial.cpp: the barcode of the port at position (its place in
    // the device table), asked for by its hub port, refused while another
    // port of the batch holds it, asked about when a passed device carries
    // it; none when the operator cancels.
    std::optional<ScanTaken> TakeScan(int position);
    // Gives back the numbers the batch held, if it held any.
    void ReturnBatch();

    // detection.cpp: a poll whose enumeration answered result below 0.
    void OnFailedEnumeration(int result);
    void OnConfigureMessage(WPARAM wParam, LPARAM lParam);
    void PlaceBesideWindow();
    void ShowPrompt(bool result, UINT textId);
    void StartRun();
    // Closing while a run is going on: asks the run to stop and runs the
    // GUI until its thread (and so every worker it started) has ended, so
    // no thread uses a record or this window after they are freed.
    void EndRunSafely();
    // Waits for the run thread's last steps and closes its handle.
    void CloseRunThread();

    // Why the last run was stopped before its verdict, said beside its
    // banner; empty after a verdict (GUI thread).
    QString runStopped;
};

// The production run's thread, given the main window.
DWORD ProductionRunThread(LPVOID mainWindow);
// The run's thread could not be started: the batch ends through the
// failure path (GUI thread).
void FailRunWithoutThread(CTavrixMFGDlg& window);

}  // namespace station
