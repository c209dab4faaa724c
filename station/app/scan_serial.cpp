// Barcode mode's serial numbers: one scan per device, asked for by its hub
// port, never one a port of the batch already holds, and one a passed device carries only when the
// operator says the device is that one, brought back.
#include <QString>
#include <utility>

#include "app/main_dlg.h"
#include "platform/text.h"
#include "run/passed_scans.h"
#include "run/serial_mark.h"
#include "setup/barcode_dlg.h"
#include "ui/prompter.h"
#include "widgets/controls.h"
#include "widgets/registry_failure.h"
#include "win32/error.h"
#include "win32/message_box.h"

namespace station {

namespace {

QString ThrownLine(const QString& lead, const QString& keys) {
    return lead + QStringLiteral(": \"%1\" was thrown away, please scan it again").arg(keys);
}

// The barcode dialog's line for what a scanner typed into the question
// whether to use a label again (lead says the answer), or empty when
// nothing was typed there. While the rest of that scan is thrown away the
// line asks for the Enter that ends it, and once it has ended it names the
// label thrown away.
QString ThrownScanLine(CBarCodeDlg& barcode, const QString& lead, const QString& next) {
    const ui::ThrownScan thrown = ui::ThrownAtTheLastQuestion();
    if (thrown.guarding) {
        ui::WhenScanGuardEnds(&barcode, [&barcode, lead](const QString& keys) {
            barcode.ShowLine(ThrownLine(lead, keys));
        });
        return lead + QStringLiteral(": press Enter, then scan ") + next;
    }
    return thrown.keys.isEmpty() ? QString() : ThrownLine(lead, thrown.keys);
}

}  // namespace

std::optional<ScanTaken> CTavrixMFGDlg::TakeScan(int position) {
    ScanTaken taken;
    CBarCodeDlg barcode(this);
    barcode.ShowPort(portRecords[position].hubPort);
    if (std::exchange(reusedAtLastScan, false)) {
        if (const QString line = ThrownScanLine(barcode, QStringLiteral("Serial number used again"),
                                                QStringLiteral("the next label"));
            !line.isEmpty()) {
            barcode.ShowLine(line);
        }
    }
    barcode.checkScan = [&](const QString& scan) -> std::optional<QString> {
        // A serial number is kept one byte a character: a character above
        // U+00FF has no byte, and narrowed to '?' two labels would be one.
        if (const std::optional<QString> refused = CharacterAboveLatin1(scan)) {
            return QStringLiteral("\"%1\" cannot be in a serial number: please scan again")
                .arg(*refused);
        }
        taken = ScanTaken{platform::NarrowBytes(scan.toStdU16String()), {}};
        // Scans come in the hub's order, so a port after this one in the
        // table may hold the label already.
        for (int m = 0; m < static_cast<int>(batchScans.size()); ++m) {
            if (m != position && batchScans[static_cast<size_t>(m)].text == taken.text) {
                return QString::asprintf("Code already scanned for hub port %d: please scan again",
                                         portRecords[m].hubPort);
            }
        }
        const ScanMemory memory = LookUpScan(taken.text);
        if (memory.error != ERROR_SUCCESS) {
            TellRegistryFailure(GetSafeHwnd(), u"Serial number",
                                "The serial numbers of passed devices cannot be read.",
                                memory.error);
            return QString();
        }
        std::string question;
        if (!memory.passedOn.empty()) {
            question = "The serial number " + taken.text + " went to a device that passed on " +
                       memory.passedOn + ": use it again?";
        } else if (memory.markAtOrAbove) {
            question = "The serial number " + taken.text + " lies at or below " +
                       SerialText(InCounterForm(taken.text)->header, *memory.markAtOrAbove) +
                       ", the highest serial number given to a passed device under its "
                       "header: use it again?";
        }
        if (!question.empty()) {
            // Yes: the device that passed is back for rework; No: another
            // label is scanned. Only a click says Yes: the scanner's next
            // label, typed while the box is open, must not answer it, and
            // is thrown away up to its Enter (the line says so).
            if (MessageBoxA(GetSafeHwnd(), question.c_str(), "Serial number",
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_YESBYCLICK) != IDYES) {
                const QString line =
                    ThrownScanLine(barcode, QStringLiteral("Serial number not used"),
                                   QStringLiteral("another label"));
                return !line.isEmpty()
                           ? line
                           : QStringLiteral("Serial number not used: scan another label");
            }
            taken.reusedPassOn = memory.passedOn;
            reusedAtLastScan = true;
        }
        return std::nullopt;
    };
    if (barcode.DoModal() != IDOK) {
        ui::EndScanGuard();  // the batch it protects is given up
        return std::nullopt;
    }
    return taken;
}

}  // namespace station
