// The engineering writer ("Quillmark"): the 256 raw configuration bytes of
// a device as a 16 x 16 hex grid edited in place; loaded from an .sdt or
// .eep file, saved as an .sdt file (the 256 bytes and a model index 0),
// written to the selected device on a worker, read back, and the device's
// chip information shown. Every outcome goes to its log, newest on top.
// Alt+A opens the firmware update tool.
#pragma once

#include <QCheckBox>
#include <QListWidget>
#include <QString>
#include <array>

#include "tools/edit_list.h"
#include "tools/tool_dialog.h"

namespace station {

class CQuillmarkDlg : public ToolDialog {
public:
    enum ControlId {
        IDC_READ = 3,
        IDC_SAVE_SDT = 4,
        IDC_GRID = 1003,
        IDC_LOG = 1004,
        IDC_WRITE = 1005,
        IDC_LOAD_SDT = 1006,
        IDC_CHIP_INFO = 1007,
        IDC_CLEAR_LOG = 1008,
        IDC_LOG_LABEL = 1009,
        IDC_DEVICES = 1010,
        IDC_PROGRESS = 1011,
        IDC_DRIVE_LABEL = 1012,
        IDC_UNLOCK = 1013,
    };
    static constexpr int kRows = 16;
    static constexpr int kSdtSize = 257;  // the bytes and the model index 0

    CQuillmarkDlg();

    // The grid's cells 1..16 of rows 0..15 from bytes, and back: each cell
    // read as an unsigned hexadecimal number (blanks, a sign and 0x
    // allowed; no digits give 0), its low byte taken.
    void BytesToGrid(const uint8_t* bytes);
    void GridToBytes(uint8_t* bytes) const;
    // Up to the first 256 bytes of path over the default image with its
    // first four bytes 0; destination unchanged when the file cannot be
    // opened. Logs what it read.
    void LoadSdtFile(uint8_t* destination, const QString& path);

    CEditList* Grid() const { return grid_; }
    // The log, newest line first.
    QStringList LogLines() const;
    const std::array<uint8_t, kSdtSize>& Image() const { return image_; }

protected:
    BOOL OnInitDialog() override;

private:
    void Log(const QString& line);
    void OnLoadSdt();
    void OnSaveSdt();
    void OnWrite();
    void OnRead();
    void OnChipInfo();
    // Enumerates and finds the chosen device: its index, or -1 after the
    // log line saying why, the table closed.
    int FindChosen();

    CEditList* grid_;
    QListWidget* log_;
    QCheckBox* unlock_;
    std::array<uint8_t, kSdtSize> image_{};  // bytes 0..255 edited; 256 stays 0
    QString sdtPath_;
};

// An unsigned 32-bit hexadecimal number as the C library's strtoul reads
// it with base 16: blanks, a sign and 0x skipped, digits up to the first
// other character; none give 0, too many 0xFFFFFFFF, a minus negates.
uint32_t ParseHex32(const QString& text);

}  // namespace station
