// Detection: one poll per expiry of timer 1. A count is offered to the
// operator once two polls in a row agree and the settle counter has run
// down; a confirmed count becomes the batch's per-port records, each a copy
// of the master image with its own serial number and place on the hub.
#include <QString>
#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "app/main_dlg.h"
#include "device_library/zorvex.h"
#include "platform/text.h"
#include "run/library_failure.h"
#include "run/port_log.h"
#include "ui/prompter.h"
#include "widgets/status_strings.h"
#include "win32/message_box.h"
#include "zorvex/wire.h"

namespace station {

namespace {

constexpr int kLetterBufferSize = 32;
constexpr int kSerialBufferSize = 260;

// The pre-filled texts of a row no device uses.
const char* const kUnusedRow[kColumnCount] = {"Non-Used", "Null", "", "Empty", "Waiting"};

// Where a device of the table sits, as the library tells it.
struct PortPlace {
    DWORD portNumber = 0, hubPort = 0, hubPortCount = 0, speed = 0;
};

// A hub port of 0 is read once more: a device that arrives while the table
// is built may be listed before its hub has been read.
PortPlace ReadPlace(int index) {
    PortPlace place;
    for (int read = 0; read < 2 && place.hubPort == 0; ++read) {
        place = {};
        if (ZorvexGetUsbPortInfoPhysical(index, &place.portNumber, &place.hubPort,
                                         &place.hubPortCount, &place.speed) != 0) {
            place = {};
        }
    }
    return place;
}

// How the operator tells a device at the bench: its letter and the serial
// number in its memory.
std::string DeviceName(int index) {
    char letter = 0;
    ZorvexGetIndexLetter(index, &letter);
    std::string name = letter != 0 ? std::string(1, letter) + ":" : std::string("(no letter)");
    auto image = std::make_unique<CEEP>();
    char serial[kSerialBufferSize] = {};
    if (ZorvexEepromReadPhysical(index, image->config, 0, zorvex::wire::kImageSize, nullptr, 0) !=
        0) {
        return name + " (serial number unreadable)";
    }
    image->GetSerialNumber(serial, sizeof serial);
    return name + " " + (serial[0] != 0 ? serial : "EEPROM is empty");
}

// The list has a row per hub port 1..kListRows and every counted device
// needs one of its own: a device on no hub port the station can read, on a
// port beyond the rows, or on a port number another counted device is on
// (a second hub) would be configured, numbered and judged with no row, or
// in another device's. Empty when every device has its row; otherwise the
// text that names them.
std::string MisplacedDevices(const std::vector<PortPlace>& places) {
    std::string lines;
    for (size_t m = 0; m < places.size(); ++m) {
        const DWORD hubPort = places[m].hubPort;
        const bool shared =
            std::count_if(places.begin(), places.end(),
                          [&](const PortPlace& other) { return other.hubPort == hubPort; }) > 1;
        std::string where;
        if (hubPort == 0) {
            where = "on no hub port the station can read";
        } else if (hubPort > static_cast<DWORD>(kListRows)) {
            where = "on hub port " + std::to_string(hubPort) + ", beyond the list's rows";
        } else if (shared) {
            where = "on hub port " + std::to_string(hubPort) + " with another device";
        } else {
            continue;
        }
        lines += DeviceName(static_cast<int>(m)) + ", " + where + "\r\n";
    }
    if (lines.empty()) {
        return {};
    }
    return "These devices have no row of their own in the list:\r\n" + lines +
           "Replug each into a free hub port from 1 to " + std::to_string(kListRows) +
           "; the count is asked once every device has its row.";
}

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

    std::vector<PortPlace> places(static_cast<size_t>(deviceCount));
    for (int m = 0; m < deviceCount; ++m) {
        places[static_cast<size_t>(m)] = ReadPlace(m);
    }
    const std::string misplaced = MisplacedDevices(places);
    if (!misplaced.empty()) {
        ZorvexCloseDevicePhysical();
        // Said once for each new set of devices; the polls go on until
        // the operator has replugged them.
        if (std::exchange(placementSaid, misplaced) != misplaced) {
            MessageBoxA(GetSafeHwnd(), misplaced.c_str(), "Confirm device count",
                        MB_OK | MB_ICONEXCLAMATION);
        }
        SetTimer(kDetectTimer, kTimerMs);
        return;
    }
    placementSaid.clear();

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

    batchScans.assign(static_cast<size_t>(deviceCount), ScanTaken{});
    for (int m = 0; m < deviceCount; ++m) {
        CEEP& record = portRecords[m];
        record = masterImage;
        const PortPlace& place = places[static_cast<size_t>(m)];
        char letter = 0;
        ZorvexGetIndexLetter(m, &letter);
        record.portNumber = static_cast<int>(place.portNumber);
        record.hubPort = static_cast<int>(place.hubPort);
        record.hubPortCount = static_cast<int>(place.hubPortCount);
        record.usbSpeed = static_cast<int>(place.speed);
        record.driveLetter = static_cast<unsigned char>(letter);
        record.deviceIndex = m;
        record.status = IDS_START_CONFIGURE;
    }
    for (int r = 0; r < kListRows; ++r) {
        if (portList->GetItemText(r, kColHubPort).isEmpty()) {
            portList->InsertItem(r, QString());
            for (int column = 0; column < kColumnCount; ++column) {
                SetCell(r, column, QString::fromLatin1(kUnusedRow[column]));
            }
        }
    }
    // The rows stand while the labels are asked for: their bars go in the
    // progress column from the start, never over the hub ports.
    portList->progressColumn = kColStatus;

    // Labels are scanned in the order of the hub's ports, as the operator
    // finds the devices on the bench; each record keeps its table index, its
    // scan and its generated number (counter + table index).
    std::vector<int> order(static_cast<size_t>(deviceCount));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const CEEP &first = portRecords[a], &second = portRecords[b];
        return std::pair(first.hubPort, first.portNumber) <
               std::pair(second.hubPort, second.portNumber);
    });
    for (const int m : order) {
        CEEP& record = portRecords[m];
        std::string serial;
        if (settings.enableBarCode != 0) {
            const std::optional<ScanTaken> scan = TakeScan(m);
            if (!scan) {
                ZorvexCloseDevicePhysical();
                SetTimer(kPlugInTimer, kTimerMs);
                return;
            }
            batchScans[static_cast<size_t>(m)] = *scan;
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
        SetCell(row, kColPort, QString::number(record.portNumber));
        SetCell(row, kColResult,
                fits ? QStringLiteral("Waiting") : LoadStationString(IDS_SERIAL_DOES_NOT_FIT));
    }
    portList->UpdateProgressBars();
    SetTimer(kRunTimer, kTimerMs);
}

}  // namespace station
