// Detection: one poll per expiry of timer 1. A count is offered to the
// operator once two polls in a row agree and the settle counter has run
// down; a confirmed count becomes the batch's per-port records, each a copy
// of the master image with its own serial number and place on the hub.
#include <QString>
#include <vector>

#include "app/main_dlg.h"
#include "device_library/zorvex.h"
#include "platform/text.h"
#include "run/library_failure.h"
#include "run/port_log.h"
#include "ui/prompter.h"
#include "widgets/status_strings.h"
#include "win32/message_box.h"

namespace station {

namespace {

constexpr int kLetterBufferSize = 32;
constexpr int kSerialBufferSize = 260;

// The pre-filled texts of a row no device uses.
const char* const kUnusedRow[kColumnCount] = {"Non-Used", "Null", "", "Empty", "Waiting"};

}  // namespace

void CTavrixMFGDlg::OnFailedEnumeration(int result) {
    const EnumerationFailure failure = ReadEnumerationFailure(result, kLetterBufferSize);
    ZorvexCloseDevicePhysical();
    const std::u16string text = platform::WidenBytes(failure.text);
    switch (failure.kind) {
        case EnumerationFailure::Kind::kBusy:
            break;
        case EnumerationFailure::Kind::kTooManyDevices:
            // Said when it starts; the polls go on until a count fits.
            if (deviceCount != result) {
                deviceCount = result;
                MessageBoxW(GetSafeHwnd(), text.c_str(), u"TavrixMFG", MB_OK | MB_ICONEXCLAMATION);
            }
            break;
        case EnumerationFailure::Kind::kFatal:
            MessageBoxW(GetSafeHwnd(), text.c_str(), u"TavrixMFG", MB_OK | MB_ICONSTOP);
            detectionFailed = true;
            EndDialog(IDCANCEL);
            return;
    }
    SetTimer(kDetectTimer, kTimerMs);
}

void CTavrixMFGDlg::DetectDevices() {
    char letters[kLetterBufferSize] = {};
    const int found = ZorvexEnumDevicePhysical(letters, kLetterBufferSize);
    if (found < 0) {
        OnFailedEnumeration(found);
        return;
    }
    switch (settle.Decide(found, deviceCount)) {
        case SettleRule::Poll::kCountChanged:
        case SettleRule::Poll::kSettling:
            ZorvexCloseDevicePhysical();
            SetTimer(kDetectTimer, kTimerMs);
            return;
        case SettleRule::Poll::kNoDevice:
            ZorvexCloseDevicePhysical();
            SetTimer(kPlugInTimer, kTimerMs);
            return;
        case SettleRule::Poll::kOffer:
            break;
    }

    ShowResultBanner(promptWindow.get(), QString(), false);
    if (promptWindow) {
        promptWindow->UpdateControls();
        promptWindow->hide();
    }
    char question[64];
    std::snprintf(question, sizeof question, "Detected %4d device ?", deviceCount);
    const int answer = MessageBoxA(GetSafeHwnd(), question, "Confirm device count", MB_YESNOCANCEL);
    if (answer == IDCANCEL) {
        ZorvexCloseDevicePhysical();
        SetTimer(kPlugInTimer, kTimerMs);
        return;
    }
    if (answer == IDNO) {
        ZorvexCloseDevicePhysical();
        SetTimer(kDetectTimer, kTimerMs);
        return;
    }

    // The batch. Records an abandoned batch still holds go first.
    portRecords.reset(new CEEP[deviceCount]);
    portList->DeleteAllItems();
    ULONGLONG counter = 0;
    std::u16string header;
    if (settings.enableBarCode == 0) {
        generator.GetQNSN(counter);
        header = generator.GetQNSNHeader();
        if (!FirstBatchNumber(header, &counter)) {
            portRecords.reset();
            ZorvexCloseDevicePhysical();
            SetTimer(kPlugInTimer, kTimerMs);
            return;
        }
        batchHeader = header;
    }
    batchFirstSerial = counter;
    batchScans.clear();
    reusedAtLastScan = false;
    ui::EndScanGuard();  // one an earlier question left, whose Enter never came

    for (int m = 0; m < deviceCount; ++m) {
        CEEP& record = portRecords[m];
        record = masterImage;
        DWORD portNumber = 0, hubPort = 0, hubPortCount = 0, speed = 0;
        ZorvexGetUsbPortInfoPhysical(m, &portNumber, &hubPort, &hubPortCount, &speed);
        char letter = 0;
        ZorvexGetIndexLetter(m, &letter);
        record.portNumber = static_cast<int>(portNumber);
        record.hubPort = static_cast<int>(hubPort);
        record.hubPortCount = static_cast<int>(hubPortCount);
        record.usbSpeed = static_cast<int>(speed);
        record.driveLetter = static_cast<unsigned char>(letter);
        record.deviceIndex = m;
        record.status = IDS_START_CONFIGURE;

        std::string serial;
        if (settings.enableBarCode != 0) {
            const std::optional<ScanTaken> scan = TakeScan(m);
            if (!scan) {
                ZorvexCloseDevicePhysical();
                SetTimer(kPlugInTimer, kTimerMs);
                return;
            }
            batchScans.push_back(*scan);
            serial = scan->text;
        } else {
            char text[kSerialBufferSize];
            std::snprintf(text, sizeof text, "%s%09llX", platform::NarrowBytes(header).c_str(),
                          static_cast<unsigned long long>(counter + static_cast<ULONGLONG>(m)));
            serial = text;
        }
        char buffer[kSerialBufferSize] = {};
        serial.copy(buffer, sizeof buffer - 1);
        // A port whose number the image cannot hold would write the master's
        // serial into its device: it writes nothing, passes not, and its
        // number stays a gap.
        const bool fits = record.SetField(CEEP::kFieldSerialNumber, buffer,
                                          static_cast<unsigned short>(std::strlen(buffer))) != 0;
        if (!fits) {
            record.status = IDS_SERIAL_DOES_NOT_FIT;
            AppendLogText(record, platform::WidenBytes(buffer) + u"\t" +
                                      std::u16string(StationString(IDS_SERIAL_DOES_NOT_FIT)) +
                                      u"\t");
        }

        const int row = record.hubPort - 1;
        for (int r = 0; r < kListRows; ++r) {
            if (portList->GetItemText(r, kColHubPort).isEmpty()) {
                portList->InsertItem(r, QString());
                for (int column = 0; column < kColumnCount; ++column) {
                    SetCell(r, column, QString::fromLatin1(kUnusedRow[column]));
                }
            }
        }
        char readBack[kSerialBufferSize] = {};
        record.GetField(CEEP::kFieldSerialNumber, readBack, sizeof readBack);
        SetCell(row, kColHubPort, QString::number(record.hubPort));
        // A serial the image cannot hold is shown as given, never the
        // master's that the record still carries.
        const char* shown = fits ? readBack : buffer;
        SetCell(row, kColSerial,
                shown[0] != 0 ? QString::fromStdU16String(platform::WidenBytes(shown))
                              : QStringLiteral("EEPROM is empty"));
        SetCell(row, kColStatus, QStringLiteral("0"));
        portList->progressColumn = kColStatus;
        SetCell(row, kColPort, QString::number(record.portNumber));
        SetCell(row, kColResult,
                fits ? QStringLiteral("Waiting") : LoadStationString(IDS_SERIAL_DOES_NOT_FIT));
    }
    portList->UpdateProgressBars();
    SetTimer(kRunTimer, kTimerMs);
}

}  // namespace station
