// The serial numbers of the generator mode at start-up and for each batch:
// never at or below the mark of the numbers that passed devices carry
// under the header (run/serial_mark.h).
#include <cstdio>

#include "app/main_dlg.h"
#include "platform/text.h"
#include "run/batch_log.h"
#include "run/serial_mark.h"
#include "win32/error.h"
#include "win32/message_box.h"

namespace station {
namespace {

constexpr char16_t kCaption[] = u"Serial number";

// The lock's error names the lock and its folder, the registry's the
// database: a full disk is told where it is.
void TellNumbersFailure(HWND owner, const char* what, const NumbersError& error) {
    const std::u16string text =
        platform::WidenBytes(std::string(what) + "\r\n" + NumbersErrorText(error));
    MessageBoxW(owner, text.c_str(), kCaption, MB_OK | MB_ICONSTOP);
}

// No room for count numbers under header above the mark.
void TellNoNumbersLeft(HWND owner, const std::u16string& header, int count) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Too few serial numbers are left under the header \"%s\" for %d device(s): "
                  "the last is %s.\r\nLoad an image with another header.",
                  platform::NarrowBytes(header).c_str(), count,
                  SerialText(header, kLastSerialNumber).c_str());
    MessageBoxW(owner, platform::WidenBytes(text).c_str(), kCaption, MB_OK | MB_ICONSTOP);
}

// What could not be done when the batch's numbers were not taken, by the
// step that failed; the lock's or the registry's own line follows, naming
// its file.
const char* ReservationFailure(BatchNumbers::Stage failed) {
    switch (failed) {
        case BatchNumbers::Stage::kLock:
            return "The serial numbers cannot be reserved: their lock cannot be taken.";
        case BatchNumbers::Stage::kPassedMark:
            return "The serial numbers of passed devices cannot be read.";
        case BatchNumbers::Stage::kHeldRanges:
            return "The serial numbers of running batches cannot be read.";
        case BatchNumbers::Stage::kWrite:
            return "The serial numbers of this batch cannot be written.";
    }
    return "";
}

}  // namespace

CTavrixMFGDlg::SerialStart CTavrixMFGDlg::StartSerialNumbers() {
    if (generator.QNInitialize(serialPrefix.c_str()) == 0) {
        MessageBoxW(GetSafeHwnd(), u"Initial Serial number Error", u"Check SN Error", MB_ICONSTOP);
        return SerialStart::kEnd;
    }
    const std::u16string header = generator.GetQNSNHeader();
    // This is the only station on the state folder: a range still held was
    // left by a station that was killed mid-batch.
    if (const NumbersError error = ForgetBatchNumbers(); error != ERROR_SUCCESS) {
        TellNumbersFailure(GetSafeHwnd(), "The serial numbers of running batches cannot be read.",
                           error);
        return SerialStart::kBack;
    }
    const PassedMark mark = ReadPassedMark(header);
    if (mark.error != ERROR_SUCCESS) {
        TellNumbersFailure(GetSafeHwnd(), "The serial numbers of passed devices cannot be read.",
                           mark.error);
        return SerialStart::kBack;
    }
    const std::optional<ULONGLONG> first = mark.FirstFree(startValue, 1);
    if (!first) {
        TellNoNumbersLeft(GetSafeHwnd(), header, 1);
        return SerialStart::kBack;
    }
    if (*first != startValue) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "Serial numbers up to %s went to devices that passed, and the image "
                      "starts at %s.\r\nContinue from %s?",
                      SerialText(header, mark.highest).c_str(),
                      SerialText(header, startValue).c_str(), SerialText(header, *first).c_str());
        // Only a click says Yes: a scanner's Enter or letters never go on
        // from a number the operator did not read.
        if (MessageBoxW(GetSafeHwnd(), platform::WidenBytes(text).c_str(), kCaption,
                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_YESBYCLICK) != IDYES) {
            return SerialStart::kBack;
        }
    }
    generator.QNSetSN(*first);
    if (generator.QNSave(generator.GetQNIndex()) == 0) {
        TellNumbersFailure(GetSafeHwnd(), "The serial-number counter cannot be saved.",
                           static_cast<LONG>(GetLastError()));
        return SerialStart::kBack;
    }
    return SerialStart::kReady;
}

bool CTavrixMFGDlg::FirstBatchNumber(const std::u16string& header, ULONGLONG* counter) {
    const BatchNumbers taken =
        TakeBatchNumbers(stationName, header, *counter, static_cast<ULONGLONG>(deviceCount));
    if (taken.error != ERROR_SUCCESS) {
        TellNumbersFailure(GetSafeHwnd(), ReservationFailure(taken.failed), taken.error);
        return false;
    }
    if (!taken.first) {
        TellNoNumbersLeft(GetSafeHwnd(), header, deviceCount);
        return false;
    }
    const ULONGLONG first = *taken.first;
    if (first != *counter) {
        char line[320];
        if (taken.heldByOthers && first == *taken.heldByOthers + 1) {
            std::snprintf(line, sizeof line,
                          "Serial numbers up to %s are held by a batch of another station; the "
                          "counter is at %s, so this batch starts at %s.\r\n",
                          SerialText(header, *taken.heldByOthers).c_str(),
                          SerialText(header, *counter).c_str(), SerialText(header, first).c_str());
        } else {
            // The generator started its numbers again (a new day): the
            // batch goes on above the mark instead.
            std::snprintf(line, sizeof line,
                          "Serial numbers up to %s went to devices that passed; the counter is at "
                          "%s, so this batch starts at %s.\r\n",
                          SerialText(header, taken.mark.highest).c_str(),
                          SerialText(header, *counter).c_str(), SerialText(header, first).c_str());
        }
        WriteBatchLogLine(logPrefix, line, &batchLogLost);
        generator.QNSetSN(first);
        *counter = first;
    }
    return true;
}

void CTavrixMFGDlg::ReturnBatch() {
    if (batchHeader) {
        ReturnBatchNumbers(stationName, *batchHeader);
        batchHeader.reset();
    }
}

}  // namespace station
