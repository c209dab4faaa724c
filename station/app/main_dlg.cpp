// The main window: start-up, the timers of a batch, device changes, and the
// progress that workers send with "ConfigureMessage".
#include "app/main_dlg.h"

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <string>
#include <utility>

#include "app/io_check_dlg.h"
#include "app/window_placement.h"
#include "device_library/zorvex.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "run/port_result.h"
#include "run/production_run.h"
#include "run/workers.h"
#include "setup/info_dlg.h"
#include "ui/gui_thread.h"
#include "widgets/controls.h"
#include "widgets/icons.h"
#include "widgets/status_strings.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/message.h"
#include "win32/message_box.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace station {

const char16_t* const kColumnTitles[kColumnCount] = {u"HubPort", u"Serial number", u"Status",
                                                     u"Port", u"Result"};

namespace {

constexpr int kBesideGap = 8;  // pixels between the main window and the one beside it

QString Wide(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

}  // namespace

CTavrixMFGDlg::CTavrixMFGDlg(QWidget* parent)
    : ui::Dialog(parent), stationName(u"P" + platform::WidenBytes(std::to_string(getpid()))) {
    SetTemplate(QStringLiteral("TavrixMFG"), 350, 212, QStringLiteral("Microsoft Sans Serif"), 12);
    portList = SetControlId(new CListCtrlEx(this), 1003);
    Place(portList, 4, 4, 340, 188);
    // Only the station writes the list; drawn enabled so that it reads in
    // the normal colours, not greyed.
    portList->setSelectionMode(QAbstractItemView::NoSelection);
    portList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    portList->setFocusPolicy(Qt::NoFocus);
    setWindowIcon(LoadStationIcon(IDR_MAINFRAME));
}

CTavrixMFGDlg::~CTavrixMFGDlg() {
    EndRunSafely();
    ui::KillAllTimers(GetSafeHwnd());
    ReturnBatch();
}

BOOL CTavrixMFGDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    configureMessageId = RegisterWindowMessageA("ConfigureMessage");
    QString title = QString::asprintf("%s - ", "Tavrix MFGkit");
    busy.exchange(1);
    settle.Reset();
    runThread = nullptr;
    stopRequested = false;

    // The start-up dialog comes back when the operator refuses the
    // serial number proposed, or the image's numbers cannot be given.
    for (;;) {
        CInfoDlg info(this);
        info.masterImage = &masterImage;
        if (info.DoModal() == IDCANCEL) {
            EndDialog(IDCANCEL);
            return TRUE;
        }
        settings = info.settings;
        serialPrefix = info.serialPrefix.toStdU16String();
        startDigits = info.startDigits.toStdU16String();
        startValue = info.startDigits.toULongLong(nullptr, 16);
        vidText = info.vidText;
        pidText = info.pidText;

        std::string serial = platform::NarrowBytes(serialPrefix + startDigits);
        if (!masterImage.SetField(CEEP::kFieldSerialNumber, serial.data(),
                                  static_cast<unsigned short>(serial.size()))) {
            MessageBoxW(
                GetSafeHwnd(),
                SerialDoesNotFitText(QString::fromStdString(serial)).toStdU16String().c_str(),
                u"File Error", MB_OK | MB_ICONERROR);
            continue;
        }

        if (settings.enableBarCode != 0) {
            break;
        }
        const SerialStart start = StartSerialNumbers();
        if (start == SerialStart::kEnd) {
            EndDialog(IDCANCEL);
            return TRUE;
        }
        if (start == SerialStart::kReady) {
            break;
        }
    }
    title += Wide(generator.GetTitle());
    setWindowTitle(title);

    logPrefix =
        QString::asprintf("%s%s-", vidText.toUtf8().constData(), pidText.toUtf8().constData())
            .left(63)
            .toStdU16String();

    portList->setSelectionBehavior(QAbstractItemView::SelectRows);
    portList->setWordWrap(false);
    portList->setShowGrid(true);
    for (int column = 0; column < kColumnCount; ++column) {
        portList->InsertColumn(column, Wide(kColumnTitles[column]));
        portList->resizeColumnToContents(column);
    }

    promptWindow = std::make_unique<CWarnDlg>(this);
    promptWindow->captionText = LoadStationString(IDS_ATTENTION);
    promptWindow->showOkButton = 0;
    promptWindow->Create();
    promptWindow->SetPromptIcon(CWarnDlg::kPlugInIcon);
    ShowResultBanner(promptWindow.get(), QString(), false);
    promptWindow->ShowPrompt(IDS_PLUG_IN);

    SetTimer(kDetectTimer, kTimerMs);
    // Once shown: window managers place a new window where they like.
    QTimer::singleShot(0, this, [this] { PlaceBesideWindow(); });
    return TRUE;
}

void CTavrixMFGDlg::PlaceBesideWindow() {
    if (besideWindow == nullptr || besideWindow->screen() == nullptr) {
        return;
    }
    // The window manager may not have told this new window its frame yet:
    // it is taken to be the other's, and both are placed by their insides.
    const QRect other = besideWindow->frameGeometry();
    const QPoint inside = besideWindow->geometry().topLeft() - other.topLeft();
    const QSize frame = other.size() - besideWindow->size();
    const SideBySide places = PlaceSideBySide(besideWindow->screen()->availableGeometry(),
                                              size() + frame, other.size(), kBesideGap);
    setGeometry(QRect(places.left + inside, size()));
    besideWindow->setGeometry(QRect(places.right + inside, besideWindow->size()));
    if (promptWindow) {
        // The prompt floats over this window's foot, below the list's eight
        // rows, so that it hides none of them.
        const QRect inner = geometry();
        promptWindow->move(inner.center().x() - promptWindow->width() / 2,
                           inner.bottom() - promptWindow->frameGeometry().height());
    }
}

void CTavrixMFGDlg::OnTimer(UINT_PTR id) {
    switch (id) {
        case kDetectTimer:
            KillTimer(id);
            busy.exchange(1);
            setCursor(Qt::WaitCursor);
            DetectDevices();
            return;
        case kRunTimer:
            KillTimer(id);
            busy.exchange(1);
            setCursor(Qt::WaitCursor);
            ShowResultBanner(promptWindow.get(), QString(), false);
            StartRun();
            if (promptWindow) {
                promptWindow->hide();
            }
            return;
        case kFailBannerTimer:
        case kPassBannerTimer:
            KillTimer(id);
            CloseRunThread();
            ShowResultBanner(promptWindow.get(),
                             id == kPassBannerTimer ? QStringLiteral("OK") : QStringLiteral("N/G"),
                             id == kPassBannerTimer, runStopped);
            busy.exchange(0);
            setCursor(Qt::ArrowCursor);
            ShowPrompt(true, IDS_UNPLUG);
            return;
        case kPlugInTimer:
            KillTimer(id);
            CloseRunThread();
            ShowResultBanner(promptWindow.get(), QString(), false);
            busy.exchange(0);
            setCursor(Qt::ArrowCursor);
            ShowPrompt(false, IDS_PLUG_IN);
            return;
        default:
            ui::Dialog::OnTimer(id);
    }
}

void CTavrixMFGDlg::ShowPrompt(bool result, UINT textId) {
    if (!promptWindow) {
        return;
    }
    promptWindow->SetPromptIcon(result ? CWarnDlg::kResultIcon : CWarnDlg::kPlugInIcon);
    promptWindow->ShowPrompt(textId);
}

namespace {

// The window's batch as the run is given it.
RunBatch BatchOf(CTavrixMFGDlg& window) {
    RunBatch batch;
    batch.count = window.deviceCount;
    batch.ports = window.portRecords.get();
    batch.firstSerial = window.batchFirstSerial;
    batch.scans = window.batchScans;
    batch.settings = window.settings;
    batch.generator = &window.generator;
    batch.serialPrefix = window.serialPrefix;
    batch.logPrefix = window.logPrefix;
    batch.logLost = std::exchange(window.batchLogLost, {});
    batch.stopRequested = &window.stopRequested;
    batch.workers = {ConfigurePortThread, ReadWriteTestUsb3Thread, ReadWriteTestUsb2Thread};
    return batch;
}

}  // namespace

DWORD ProductionRunThread(LPVOID mainWindow) {
    auto& window = *static_cast<CTavrixMFGDlg*>(mainWindow);
    ProductionRun(window, BatchOf(window)).Run();
    return 0;
}

void FailRunWithoutThread(CTavrixMFGDlg& window) {
    ProductionRun(window, BatchOf(window)).FailurePath(u"its thread could not be started");
}

void CTavrixMFGDlg::StartRun() {
    CloseRunThread();
    runThread = CreateThread(nullptr, 0, ProductionRunThread, this, 0, nullptr);
    if (runThread == nullptr) {
        FailRunWithoutThread(*this);
    }
}

LRESULT CTavrixMFGDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && busy.load() != 1) {
        settle.NoteDeviceChange();
        SetTimer(kDetectTimer, kTimerMs);
    } else if (message == configureMessageId && configureMessageId != 0 && portRecords) {
        OnConfigureMessage(wParam, lParam);
    }
    return ui::Dialog::WindowProc(message, wParam, lParam);
}

QString CTavrixMFGDlg::ResultText(int row, UINT statusId) const {
    const CEEP* record = &portRecords[0];
    for (int i = 0; i < deviceCount; ++i) {
        if (portRecords[i].hubPort - 1 == row) {
            record = &portRecords[i];
        }
    }
    return QString::fromStdU16String(PortResultText(*record, statusId));
}

void CTavrixMFGDlg::SetCell(int row, int column, const QString& text) {
    portList->SetItemText(row, column, text);
    // As wide as the widest text the column holds, its title's included,
    // measured in the list's font: a short text written after a long one
    // in another row does not cut that one.
    portList->resizeColumnToContents(column);
}

void CTavrixMFGDlg::ShowCell(int row, int column, const std::u16string& text) {
    ui::RunOnGuiThread([&] {
        SetCell(row, column, QString::fromStdU16String(text));
        portList->UpdateProgressBars();
    });
}

bool CTavrixMFGDlg::AskOperator(const std::string& text) {
    return MessageBoxA(GetSafeHwnd(), text.c_str(), "Warnning", MB_OK | MB_ICONEXCLAMATION) == IDOK;
}

bool CTavrixMFGDlg::CheckPin(const CEEP& port, int pin) {
    return ui::CallOnGuiThread([&] {
               CQuantrelIoCheckSpecial check(this);
               check.deviceIndex = port.deviceIndex;
               check.hubPort = port.hubPort;
               check.pins = settings.pins;
               check.currentPin = pin;
               return check.DoModal();
           }) == IDOK;
}

void CTavrixMFGDlg::ShowError(const std::u16string& text) {
    const std::u16string title =
        ui::CallOnGuiThread([this] { return windowTitle().toStdU16String(); });
    MessageBoxW(GetSafeHwnd(), text.c_str(), title.c_str(), MB_ICONSTOP);
}

// The list shows a worker's progress on the GUI thread, through
// "ConfigureMessage", as the station always has.
void CTavrixMFGDlg::ShowProgress(const CEEP& port, UINT statusId, int percent) {
    const WORD row = static_cast<WORD>(port.hubPort - 1);
    ::SendMessage(GetSafeHwnd(), configureMessageId, MAKEWPARAM(row, static_cast<WORD>(statusId)),
                  percent);
}

void CTavrixMFGDlg::EndRun(bool allPassed, const std::u16string& stopped) {
    ui::RunOnGuiThread([&] {
        runStopped = QString::fromStdU16String(stopped);
        ReleaseBatch();
    });
    SetTimer(allPassed ? kPassBannerTimer : kFailBannerTimer, kTimerMs);
}

void CTavrixMFGDlg::OnConfigureMessage(WPARAM wParam, LPARAM lParam) {
    const int row = LOWORD(static_cast<DWORD>(wParam));
    const UINT statusId = HIWORD(static_cast<DWORD>(wParam));
    portList->SetItemText(row, kColStatus, QString::asprintf("%02d", static_cast<int>(lParam)));
    SetCell(row, kColResult, ResultText(row, statusId));
    portList->UpdateProgressBars();
}

void CTavrixMFGDlg::OnOK() {
    EndRunSafely();
    ui::Dialog::OnOK();
}

void CTavrixMFGDlg::OnCancel() {
    EndRunSafely();
    ui::Dialog::OnCancel();
}

void CTavrixMFGDlg::EndRunSafely() {
    if (runThread == nullptr) {
        return;
    }
    stopRequested = true;
    // Workers send their progress to this window and the run asks the GUI
    // for its prompts, so the GUI keeps running while we wait.
    // The close may come from inside a posted event, where Qt holds back
    // other posted events; the GUI's own queue is drained by hand.
    while (WaitForSingleObject(runThread, 10) == WAIT_TIMEOUT) {
        ui::DrainGuiQueue();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    CloseRunThread();
    ui::KillAllTimers(GetSafeHwnd());
}

void CTavrixMFGDlg::CloseRunThread() {
    // The run arms its result timer as its last step, so by then it has as
    // good as ended.
    if (runThread != nullptr) {
        WaitForSingleObject(runThread, INFINITE);
        CloseHandle(runThread);
        runThread = nullptr;
    }
}

void CTavrixMFGDlg::ReleaseBatch() {
    portRecords.reset();
    deviceCount = 0;
    ReturnBatch();
}

}  // namespace station
