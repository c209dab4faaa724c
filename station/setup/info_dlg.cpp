// The start-up dialog.
#include "setup/info_dlg.h"

#include <QAction>
#include <QGroupBox>
#include <QShortcut>
#include <QToolButton>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "run/new_registry.h"
#include "setup/about_dlg.h"
#include "setup/engineer_tools.h"
#include "setup/feature_dlg.h"
#include "setup/password_dlg.h"
#include "setup/setting_dlg.h"
#include "ui/file_dialog.h"
#include "widgets/controls.h"
#include "widgets/firmware_version.h"
#include "widgets/icons.h"
#include "widgets/status_strings.h"
#include "win32/message_box.h"

namespace station {
namespace {

// Lets the user pick a master image and start number before the main window takes over. A load
// runs OnLoad, LoadImage, ReadImage: the file goes into masterImage, is checked and formatted into
// a Shown, and reaches the members and then the controls once all checks pass. A failed load puts
// masterImage back from a Snapshot, so members, controls and image keep describing the same file.
// masterImage must be set before the dialog opens, and OnOK works only after a load has enabled
// configButton_.
constexpr DWORD kChipWithoutFirmware = 0x1E20;  // a model with no external firmware
// Tested against config[kAttributesByte] in ReadImage: 0xC0 & 0x40 is nonzero and reads as
// self-powered, 0x80 & 0x40 is zero and reads as bus-powered.
constexpr BYTE kSelfPowered = 0x40;             // attributes byte, bit 6
constexpr int kAttributesByte = 8;

// Shared by ReadImage, for the digits found in a file, and OnStartDigitsEdited, for typed ones;
// both apply IsStartDigits.
const char16_t kSerialError[] = u"Serial number error\r\nMust be 1~9 characters(hexidecimal)";

// The UTF-16 pointer belongs to text, which the caller's argument keeps alive until the call
// returns, so a temporary string may be passed.
void ShowMessage(HWND owner, const QString& text, const char16_t* caption, UINT type) {
    MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text.utf16()), caption, type);
}

// Accepts 1 to kStartDigits characters. The ranges are spelled out because QChar's own digit test
// also takes digits of other scripts. Both letter cases pass; empty text does not.
bool IsStartDigits(const QString& text) {
    if (text.isEmpty() || text.size() > CInfoDlg::kStartDigits) {
        return false;
    }
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f'))) {
            return false;
        }
    }
    return true;
}

// The master image as it was before a load: its bytes, its firmware and
// what the load may change beside them.
class Snapshot {
public:
    // Must be built before the load touches the image. The configuration bytes, firmware size,
    // model and version are saved one by one beside the assignment, so Restore does not depend on
    // the assignment carrying them.
    explicit Snapshot(CEEP& image) : image_(image), copy_(std::make_unique<CEEP>()) {
        *copy_ = image;
        std::memcpy(copy_->config, image.config, sizeof image.config);
        firmwareSize_ = image.firmwareSize;
        chipModel_ = image.chipModel;
        fwVer_ = image.fwVer;
    }
    void Restore() {
        image_ = *copy_;
        std::memcpy(image_.config, copy_->config, sizeof image_.config);
        // The size is put back only when a firmware buffer is present after the assignment, so a
        // null buffer is never paired with a nonzero size.
        image_.firmwareSize = image_.firmware ? firmwareSize_ : 0;
        image_.chipModel = chipModel_;
        image_.fwVer = fwVer_;
    }

private:
    // A reference, not a copy: the image has to outlive the Snapshot, and Restore writes straight
    // into it.
    CEEP& image_;
    std::unique_ptr<CEEP> copy_;
    int firmwareSize_;
    DWORD chipModel_;
    DWORD fwVer_;
};

}  // namespace

QString SerialDoesNotFitText(const QString& serial) {
    return QStringLiteral(
               "The serial number \"%1\" does not fit this image: its descriptors leave no room "
               "for a serial number of %2 characters.")
        .arg(serial)
        .arg(serial.size());
}

// Staging area for ReadImage. Nothing in it reaches the dialog until LoadImage copies it, so a
// check that fails halfway leaves the displayed values whole.
struct CInfoDlg::Shown {
    QString vid, pid, rev, vendor, product, prefix, digits, attributes, checksum, version;
    int hasFirmware = 0;
};

CInfoDlg::CInfoDlg(QWidget* parent) : ui::Dialog(parent) {
    // CustomizeWindowHint drops the default title-bar hints, so only the ones named here are
    // requested.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint);
    // The height of 205 is repeated as kTemplateHeight in ShowRegistryNotice, which places its
    // line directly below; change both together.
    SetTemplate(QStringLiteral("EEPROM Information"), 194, 205,
                QStringLiteral("Microsoft Sans Serif"), 12);

    auto* table = new QGroupBox(QStringLiteral("USB Descriptor Table"), this);
    Place(table, 4, 4, 186, 112);
    // Builds a read-only row. The label sits two units lower than the box to line up with its
    // text, and the box is returned so that a caller can place it again.
    auto addRow = [this](const char* label, int id, int y) {
        Place(new QLabel(QString::fromLatin1(label), this), 10, y + 2, 60, 8);
        auto* edit = SetControlId(new QLineEdit(this), id);
        edit->setReadOnly(true);
        Place(edit, 72, y, 112, 12);
        return edit;
    };
    addRow("Vendor ID:", IDC_VID, 16);
    addRow("Product ID:", IDC_PID, 30);
    addRow("Vendor Desc:", IDC_VENDOR, 44);
    addRow("Product Desc:", IDC_PRODUCT, 58);
    addRow("PCB Revision:", IDC_REV, 72);
    // The serial row is narrowed after addRow has made it 112 units wide: the prefix ends at 72 +
    // 62 = 134, and the digits box runs from 136 to 184, the same right edge as the rows above (72
    // + 112).
    Place(addRow("Serial Number:", IDC_PREFIX, 86), 72, 86, 62, 12);
    startDigitsEdit_ = SetControlId(new QLineEdit(this), IDC_START_DIGITS);
    startDigitsEdit_->setMaxLength(kStartDigits);
    SetUpperCase(startDigitsEdit_);
    Place(startDigitsEdit_, 136, 86, 48, 12);
    Place(new QLabel(QStringLiteral("Attributes:"), this), 10, 102, 60, 8);
    Place(SetControlId(new QLabel(this), IDC_ATTRIBUTES), 72, 102, 112, 8);
    Place(SetControlId(new QLabel(this), IDC_TEST_SWITCHES), 10, 118, 180, 18);

    Place(SetControlId(new QGroupBox(QStringLiteral("External Firmware Information"), this),
                       IDC_FIRMWARE_GROUP),
          4, 138, 186, 44);
    hasFirmwareBox_ =
        SetControlId(new QCheckBox(QStringLiteral("Filename:"), this), IDC_HAS_FIRMWARE);
    // The box is an indicator, not a choice: UpdateData(false) sets it from the loaded image, and
    // UpdateData(true) reads the same state back.
    hasFirmwareBox_->setEnabled(false);
    Place(hasFirmwareBox_, 10, 150, 50, 10);
    // Occupies the place of the check box's own caption and stays hidden; OnInitDialog and
    // UpdateData still address it by its id.
    auto* hiddenName =
        SetControlId(new QLabel(QStringLiteral("Filename:"), this), IDC_FILENAME_LABEL);
    Place(hiddenName, 10, 151, 40, 8);
    hiddenName->hide();
    auto readOnly = [this](int id, int x, int y, int width) {
        auto* edit = SetControlId(new QLineEdit(this), id);
        edit->setReadOnly(true);
        Place(edit, x, y, width, 12);
        return edit;
    };
    readOnly(IDC_FILENAME, 62, 149, 122);
    Place(SetControlId(new QLabel(QStringLiteral("Checksum:"), this), IDC_CHECKSUM_LABEL), 10, 167,
          38, 8);
    readOnly(IDC_CHECKSUM, 50, 165, 34);
    Place(SetControlId(new QLabel(QStringLiteral("Version:"), this), IDC_VERSION_LABEL), 92, 167,
          30, 8);
    readOnly(IDC_VERSION, 124, 165, 60);
    // Both version controls stay hidden until LoadImage has a version text to put in them.
    ShowDlgItem(this, IDC_VERSION_LABEL, false);
    ShowDlgItem(this, IDC_VERSION, false);

    auto button = [this](const char* text, int id, int x, int width) {
        auto* b = SetControlId(new QPushButton(QString::fromLatin1(text), this), id);
        // Without this a focused button in a dialog can become the default one and take Enter;
        // Config is meant to keep that role.
        b->setAutoDefault(false);
        Place(b, x, 186, width, 14);
        return b;
    };
    auto* load = button("&Load", IDC_LOAD, 4, 40);
    auto* eepromEdit = button("EEP ROM Edit", IDC_EEPROM_EDIT, 48, 52);
    configButton_ = button("Config", IDOK, 104, 42);
    cancelButton_ = button("Cancel", IDCANCEL, 150, 40);
    configButton_->setDefault(true);
    // This button and the next two share the corner of Load, so showing one of them would cover
    // it.
    auto* engineerWrite = button("Engineer Write", IDC_ENGINEER_WRITE, 4, 60);
    auto* engineerUpdate = button("Engineer Update", IDC_ENGINEER_UPDATE, 4, 60);
    // The feature settings of the master image, behind a button that stays
    // hidden.
    auto* more = button("&More >>", IDC_MORE, 4, 60);
    more->hide();
    connect(more, &QPushButton::clicked, this, [this] {
        CFeatureDlg features(this);
        // The pointer is read at the click, not when the handler is connected, because masterImage
        // is assigned after construction.
        features.featureImage = masterImage;
        features.DoModal();
    });
    engineerWrite->hide();
    engineerUpdate->hide();
    connect(eepromEdit, &QPushButton::clicked, this, [this] { OnEepromEdit(); });
    auto* editor = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_E), this);
    connect(editor, &QShortcut::activated, this, [this] { OnEepromEdit(); });

    connect(load, &QPushButton::clicked, this, [this] { OnLoad(); });
    connect(configButton_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { OnCancel(); });
    // The hidden writer button asks for the password like Alt+A does.
    connect(engineerWrite, &QPushButton::clicked, this, [this] { OnEngineerPassword(); });
    // So does the hidden update button, before the firmware update tool.
    connect(engineerUpdate, &QPushButton::clicked, this, [this] {
        // The tool is handed over as a callback and looked up when the callback runs, so a hook
        // installed after this dialog was built is still found. An empty hook does nothing.
        CEngineerModePasswordDlg dialog(this, [] {
            if (GetEngineerTools().update) {
                GetEngineerTools().update();
            }
        });
        dialog.DoModal();
    });
    // textEdited fires for the user's edits but not for setText, so OnStartDigitsEdited can put
    // the old text back without calling itself again.
    connect(startDigitsEdit_, &QLineEdit::textEdited, this, [this] { OnStartDigitsEdited(); });
    // Qt windows have no system menu: its commands are the dialog's context
    // menu and, so that an operator finds them, a menu button in its corner.
    auto* settingsItem = new QAction(LoadStationString(IDS_SETTINGS), this);
    connect(settingsItem, &QAction::triggered, this, [this] { OnSysCommand(IDM_SETTINGS); });
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    auto* aboutItem = new QAction(LoadStationString(IDS_ABOUTBOX), this);
    connect(aboutItem, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    addActions({settingsItem, separator, aboutItem});
    setContextMenuPolicy(Qt::ActionsContextMenu);
    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("menu"));
    menuButton_->setText(QStringLiteral("Menu"));
    menuButton_->setToolTip(QStringLiteral("Settings and About"));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setFocusPolicy(Qt::NoFocus);
    // The same action objects serve the context menu and this button, so both lead to OnSysCommand
    // with the same ids.
    menuButton_->addActions(actions());
    Place(menuButton_, 154, 0, 36, 11);
    auto* password = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_A), this);
    connect(password, &QShortcut::activated, this, [this] { OnEngineerPassword(); });
}

// Fills what was not known at construction. Settings are read before the check for a missing
// image, so they are valid on either way out, and before UpdateTestSwitches, which displays them.
BOOL CInfoDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    settings = ReadStationSettings();
    setWindowIcon(LoadStationIcon(IDR_MAINFRAME));

    if (masterImage == nullptr) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    configButton_->setText(QStringLiteral("Config"));
    // OnOK uses this enabled state as its record that an image has loaded; LoadImage is where it
    // turns on.
    configButton_->setEnabled(false);
    cancelButton_->setText(LoadStationString(IDS_CANCEL));
    // Starts at zero so that a read which writes nothing cannot match the model compared below.
    DWORD chipId = 0;
    masterImage->GetField(CEEP::kFieldChipId, &chipId, sizeof chipId);
    if (chipId == kChipWithoutFirmware) {
        for (int id : {IDC_FIRMWARE_GROUP, IDC_FILENAME_LABEL, IDC_CHECKSUM, IDC_CHECKSUM_LABEL,
                       IDC_FILENAME, IDC_HAS_FIRMWARE, IDC_VERSION, IDC_VERSION_LABEL, IDC_MORE}) {
            ShowDlgItem(this, id, false);
        }
    }
    UpdateTestSwitches();
    // A registry empty of numbers gives the image's numbers again: one line
    // says so.
    if (const std::string notice = NewRegistryNotice(); !notice.empty()) {
        ShowRegistryNotice(notice);
    }
    return TRUE;
}

namespace {

// Word wrap breaks only at blanks, and a path has none: a break is allowed
// after each '/', and inside a piece between blanks and '/' only when that
// piece alone is wider than the line (zero-width spaces), so the path
// shows whole and a folder name is cut only when it must be.
QString WithPathBreaks(const QString& text, const QFontMetrics& metrics, int width) {
    const QChar kBreak(0x200B);
    QString broken;
    QString piece;
    auto flush = [&] {
        // Measured with a slash added, because a slash stays on the line of the piece before it;
        // without that, a piece that just fits could still overflow.
        if (metrics.horizontalAdvance(piece + QLatin1Char('/')) <= width) {
            broken += piece;
        } else {
            for (qsizetype i = 0; i < piece.size(); ++i) {
                broken += piece[i];
                // A break after a high surrogate would split one character into two invalid
                // halves. None is added after the last character either, which would separate the
                // piece from its slash.
                if (!piece[i].isHighSurrogate() && i + 1 < piece.size()) {
                    broken += kBreak;
                }
            }
        }
        piece.clear();
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char(' ')) {
            flush();
            broken += c;
            if (c == QLatin1Char('/')) {
                broken += kBreak;
            }
        } else {
            piece += c;
        }
    }
    // The last piece has no slash or blank after it to trigger the flush, so it would be lost
    // without this call.
    flush();
    return broken;
}

}  // namespace

void CInfoDlg::ShowRegistryNotice(const std::string& notice) {
    constexpr int kTemplateHeight = 205;
    // A repeated call reuses the label from the first one, replacing its text and height instead
    // of stacking a second label.
    auto* line = findChild<QLabel*>(QString::number(IDC_REGISTRY_NOTICE));
    if (line == nullptr) {
        line = SetControlId(new QLabel(this), IDC_REGISTRY_NOTICE);
        line->setWordWrap(true);
    }
    // Returns the window to its base height before it grows again, so a second notice does not add
    // to the height of the first.
    SetTemplate(windowTitle(), 194, kTemplateHeight, font().family(), font().pointSize());
    // Has to come before the text is set: the breaks are computed from the width given here. The
    // height of 8 is provisional and replaced below.
    Place(line, 4, kTemplateHeight, 186, 8);
    line->setText(WithPathBreaks(QString::fromStdString(notice), line->fontMetrics(),
                                 line->contentsRect().width()));
    // The tooltip takes the plain notice, without the zero-width spaces put into the visible text.
    line->setToolTip(QString::fromStdString(notice));
    // The left margin, already converted to pixels, is reused below the line.
    const int margin = line->x();
    line->resize(line->width(), line->heightForWidth(line->width()));
    // QRect::bottom() is one less than top plus height: a line at 400 that is 30 high reports 429,
    // so the window ends at 429 + 1 + margin.
    setFixedSize(width(), line->geometry().bottom() + 1 + margin);
    line->show();
}

void CInfoDlg::OnOK() {
    // Enter with no image loaded does nothing: the default button is
    // disabled until a load succeeds.
    if (!configButton_->isEnabled()) {
        return;
    }
    // The members are what the main window reads after IDOK, so the controls are copied into them
    // before the dialog ends.
    UpdateData(true);
    EndDialog(IDOK);
}

// With save true, copies controls to members, otherwise members to controls. Only the start digits
// and the firmware flag travel back; the other texts sit in read-only controls and cannot have
// changed.
void CInfoDlg::UpdateData(bool save) {
    if (save) {
        startDigits = startDigitsEdit_->text();
        hasFirmware = hasFirmwareBox_->isChecked() ? 1 : 0;
        return;
    }
    // Pointers to the members, so the loop shows their present values. A new read-only text needs
    // an entry here and a control under that id.
    const std::pair<int, const QString*> texts[] = {
        {IDC_VID, &vidText},       {IDC_PID, &pidText},           {IDC_REV, &revText},
        {IDC_VENDOR, &vendorText}, {IDC_PRODUCT, &productText},   {IDC_PREFIX, &serialPrefix},
        {IDC_FILENAME, &fileName}, {IDC_CHECKSUM, &checksumText}, {IDC_VERSION, &firmwareVersion},
    };
    for (const auto& [id, text] : texts) {
        DlgItem<QLineEdit>(this, id)->setText(*text);
    }
    startDigitsEdit_->setText(startDigits);
    DlgItem<QLabel>(this, IDC_ATTRIBUTES)->setText(attributesText);
    hasFirmwareBox_->setChecked(hasFirmware != 0);
    // This changes only the enabled state; whether the version controls are visible is decided in
    // LoadImage.
    for (int id : {IDC_CHECKSUM_LABEL, IDC_VERSION_LABEL, IDC_FILENAME_LABEL, IDC_VERSION}) {
        EnableDlgItem(this, id, hasFirmware != 0);
    }
}

void CInfoDlg::UpdateTestSwitches() {
    auto onOff = [](int on) { return on ? "On" : "Off"; };
    const QString text =
        QString::asprintf("I/O test:%s\r\nRead/Write test:%s", onOff(settings.enableIoTest),
                          onOff(settings.enableReadWriteTest));
    DlgItem<QLabel>(this, IDC_TEST_SWITCHES)->setText(DisplayText(text));
}

// Cancelling the file dialog leaves the image, the members and the Config button as they were.
void CInfoDlg::OnLoad() {
    UpdateData(true);
    const std::optional<QString> path =
        ui::GetOpenFileName(this, QStringLiteral("Eeprom file(*.eep)|*.eep||"),
                            QStringLiteral("eep"), ui::kFileMustExist);
    if (path) {
        LoadImage(*path);
    }
}

bool CInfoDlg::LoadImage(const QString& path) {
    if (masterImage == nullptr) {
        return false;
    }
    // Taken before LoadEEP, which writes into the master image; every early return below restores
    // from it.
    Snapshot before(*masterImage);
    // A named string, so that the pointer passed to LoadEEP stays valid for the whole call.
    const std::u16string widePath = path.toStdU16String();
    const int result =
        masterImage->LoadEEP(reinterpret_cast<const WCHAR*>(widePath.c_str()), 0x4F64);
    if (result < 0) {
        // The image is put back before the message opens, so it is never half loaded while the box
        // waits.
        before.Restore();
        MessageBoxA(GetSafeHwnd(), masterImage->GetErrMsg(result).c_str(), nullptr, MB_OK);
        return false;
    }
    Shown shown;
    // ReadImage has already told the user what was wrong, so only the restore is left to do here.
    if (!ReadImage(shown)) {
        before.Restore();
        return false;
    }
    // From here on nothing can refuse the image, so the members are replaced together. The start
    // digits come from the file too, overwriting any typed earlier.
    vidText = shown.vid;
    pidText = shown.pid;
    revText = shown.rev;
    vendorText = shown.vendor;
    productText = shown.product;
    serialPrefix = shown.prefix;
    startDigits = shown.digits;
    attributesText = shown.attributes;
    checksumText = shown.checksum;
    firmwareVersion = shown.version;
    hasFirmware = shown.hasFirmware;
    // The path is shown as the firmware's file name, so it stays empty for an image that carries
    // none.
    fileName = hasFirmware ? path : QString();
    ShowDlgItem(this, IDC_VERSION_LABEL, !firmwareVersion.isEmpty());
    ShowDlgItem(this, IDC_VERSION, !firmwareVersion.isEmpty());
    UpdateData(false);
    // A later load that fails leaves this enabled, which is right because the earlier image has
    // been restored.
    configButton_->setEnabled(true);
    return true;
}

// Checks come first and formatting second. Apart from the version set at the end, masterImage is
// only read, and results go to shown; the caller undoes the load when this returns false.
bool CInfoDlg::ReadImage(Shown& shown) {
    CEEP& image = *masterImage;
    // Returns false so that each failed read can report and leave in one statement; the code
    // selects the message text.
    auto fail = [this, &image](int code) {
        ShowMessage(GetSafeHwnd(), QString::fromStdString(image.GetErrMsg(code)), u"File Error",
                    MB_OK | MB_ICONERROR);
        return false;
    };
    WORD vid = 0, pid = 0, rev = 0;
    if (!image.GetField(CEEP::kFieldVendorId, &vid, 2)) {
        return fail(-1);
    }
    if (!image.GetField(CEEP::kFieldProductId, &pid, 2)) {
        return fail(-2);
    }
    if (!image.GetField(CEEP::kFieldRelease, &rev, 2)) {
        return fail(-3);
    }
    // Zero-filled, so a text shorter than its buffer ends at a zero byte, where fromLatin1 stops.
    std::array<char, 256> vendor{}, product{}, serial{};
    if (!image.GetField(CEEP::kFieldVendorText, vendor.data(), vendor.size())) {
        return fail(-5);
    }
    if (!image.GetField(CEEP::kFieldProductText, product.data(), product.size())) {
        return fail(-6);
    }
    if (!image.GetField(CEEP::kFieldSerialNumber, serial.data(), serial.size())) {
        return fail(-7);
    }

    // Latin-1 maps one byte to one character, so the length checked here equals the bytes in the
    // descriptor, and toLatin1 below gives the same bytes back.
    const QString serialText = QString::fromLatin1(serial.data());
    if (serialText.size() > kMaxSerialLength) {
        // The generator writes the prefix and nine digits into the
        // descriptor: a longer prefix would not fit it.
        ShowMessage(GetSafeHwnd(),
                    QStringLiteral("The image's serial number \"%1\" has %2 characters.\r\n"
                                   "A serial number is a prefix and 9 hexadecimal digits, "
                                   "at most %3 characters.")
                        .arg(serialText)
                        .arg(serialText.size())
                        .arg(kMaxSerialLength),
                    u"File Error", MB_OK | MB_ICONERROR);
        return false;
    }
    // The last nine characters are the start number. "AB123456789" splits at 2 into "AB" and
    // "123456789"; "1A2B" splits at 0, leaving an empty prefix.
    const qsizetype split = serialText.size() > kStartDigits ? serialText.size() - kStartDigits : 0;
    shown.prefix = serialText.left(split);
    shown.digits = serialText.mid(split);
    // An empty serial number is refused here as well, since it yields no digits. So is a short one
    // with other characters in it: "ABC-12" falls entirely into the digits and fails on the dash.
    if (!IsStartDigits(shown.digits)) {
        // "Config" would hand the main window a start number it cannot read.
        ShowMessage(GetSafeHwnd(), QString::fromUtf16(kSerialError), u"File Error",
                    MB_OK | MB_ICONERROR);
        return false;
    }
    // Every device gets the prefix and nine digits: an image whose vendor
    // and product descriptors leave too little room would keep its own
    // serial on every device while the batch counts numbers.
    QByteArray widest = (shown.prefix + QString(kStartDigits, u'0')).toLatin1();
    // The write is tried on a second CEEP, because a successful SetField on the master would
    // replace its serial number with the zeros.
    CEEP trial;
    trial = image;
    if (!trial.SetField(CEEP::kFieldSerialNumber, widest.data(),
                        static_cast<unsigned short>(widest.size()))) {
        ShowMessage(GetSafeHwnd(), SerialDoesNotFitText(QString::fromLatin1(widest)), u"File Error",
                    MB_OK | MB_ICONERROR);
        return false;
    }

    // Padded to four digits, then raised to upper case as a whole: 0x1AB becomes "01ab" and then
    // "01AB".
    shown.vid = QStringLiteral("%1").arg(vid, 4, 16, QLatin1Char('0')).toUpper();
    shown.pid = QStringLiteral("%1").arg(pid, 4, 16, QLatin1Char('0')).toUpper();
    shown.rev = QStringLiteral("%1").arg(rev, 4, 16, QLatin1Char('0')).toUpper();
    shown.vendor = QString::fromLatin1(vendor.data());
    shown.product = QString::fromLatin1(product.data());
    shown.attributes = (image.config[kAttributesByte] & kSelfPowered)
                           ? QStringLiteral("Self-Powered")
                           : QStringLiteral("Bus-Powered");
    // Without firmware the checksum and version stay empty and hasFirmware stays 0, which makes
    // LoadImage hide the version controls and leave the file name blank.
    if (image.IsFwExist()) {
        WORD checksum = 0;
        if (!image.GetField(CEEP::kFieldFirmwareChecksum, &checksum, 2)) {
            return fail(-7);
        }
        shown.checksum = QStringLiteral("%1").arg(checksum, 4, 16, QLatin1Char('0')).toUpper();
        shown.hasFirmware = 1;
        // Cleared first, so that firmware in which no version is found does not keep an earlier
        // value.
        image.SetChipVer(0);
        if (auto version =
                FindImageFirmwareVersion(image.GetFirmwarePtr(), image.GetFirmwareSize())) {
            shown.version = version->text;
            image.SetChipVer(version->word);
        }
    }
    return true;
}

// startDigits holds the last accepted text and is what a bad edit falls back to. Empty text counts
// as bad: deleting the only digit of "5" brings the message and then "5" again, so a number is
// replaced by selecting and overtyping it.
void CInfoDlg::OnStartDigitsEdited() {
    const QString previous = startDigits;
    const QString typed = startDigitsEdit_->text();
    if (!IsStartDigits(typed)) {
        ShowMessage(GetSafeHwnd(), QString::fromUtf16(kSerialError), nullptr, MB_OK);
        startDigits = previous;
        startDigitsEdit_->setText(previous);
        return;
    }
    startDigits = typed;
}

void CInfoDlg::OnSysCommand(UINT id) {
    switch (id) {
        case IDM_SETTINGS: {
            CSettingDlg dialog(this);
            // The dialog edits its own copy, so leaving it with anything but IDOK changes nothing
            // here.
            dialog.settings = settings;
            if (dialog.DoModal() != IDOK) {
                return;
            }
            // Assigned before the write, so the new settings apply in this run even when the
            // registry refuses them.
            settings = dialog.settings;
            if (!WriteStationSettings(settings)) {
                ShowMessage(GetSafeHwnd(),
                            QStringLiteral("The settings could not all be saved in the registry; "
                                           "they hold until the program ends."),
                            nullptr, MB_OK | MB_ICONWARNING);
            }
            UpdateTestSwitches();
            return;
        }
        case IDM_ABOUTBOX: {
            CAboutVerDlg dialog(this);
            dialog.DoModal();
            return;
        }
        default:
            return;
    }
}

void CInfoDlg::OnEepromEdit() {
    // The hook may be empty, in which case the button and Alt+E do nothing.
    if (GetEngineerTools().editor) {
        GetEngineerTools().editor();
    }
}

void CInfoDlg::OnEngineerPassword() {
    // Opened without a callback, unlike the hidden update button, which passes one to start its
    // tool.
    CEngineerModePasswordDlg dialog(this);
    dialog.DoModal();
}

}  // namespace station
