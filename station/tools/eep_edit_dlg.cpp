// The EEPROM editor: its boxes, their checks and their exchange with the
// image, the image and firmware files. Its device operations are in
// eep_edit_device.cpp.
#include "tools/eep_edit_dlg.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QSpinBox>
#include <cstring>
#include <memory>
#include <vector>

#include "setup/feature_dlg.h"
#include "tools/format_dlg.h"
#include "ui/file_dialog.h"
#include "widgets/controls.h"
#include "widgets/firmware_version.h"
#include "widgets/icons.h"
#include "win32/message_box.h"
#include "zorvex/wire.h"

namespace station {

namespace {

namespace wire = zorvex::wire;

// Offsets into the image's config bytes. The attributes byte also carries bits the editor has no
// box for, so it is changed with masks and not overwritten whole.
constexpr int kAttributesByte = 8;
constexpr int kMaxPowerByte = 9;
constexpr BYTE kSelfPoweredBit = 0x40;
constexpr BYTE kRemoteWakeupBit = 0x20;
constexpr BYTE kIsoFeatureBit = 0x04;  // field 15: "Auto-Run Secure (Vaultiq)"
// The longest serial number box, and the count of characters taken from the end of an image's
// serial as its number. Nine hexadecimal digits are 36 bits, so the value needs a 64-bit integer.
constexpr int kSerialDigits = 9;
// A descriptor box takes what the image's text calls convert, 259 bytes,
// so a descriptor read from an image always shows whole; whether a text
// fits the image is the image's to say.
constexpr int kLongestDescriptorText = 259;

// Compares ASCII ranges because QChar's own digit test also accepts the digits of other scripts,
// which do not parse as hexadecimal.
bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

bool IsAlphanumeric(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// The descriptor texts the editor's boxes hold, in the order the image
// chains them after the language, with the name a refusal gives each.
struct Descriptor {
    int field;
    const char* label;
};
// The order is also an index: texts in ApplyTexts, shown in ShowImageInEditor and the flags in
// textEdited_ use 0, 1 and 2 for these same entries. A new or moved entry has to be matched in all
// three and in the constructor's textBoxes.
constexpr Descriptor kDescriptors[] = {
    {CEEP::kFieldVendorText, "Vendor Desc"},
    {CEEP::kFieldProductText, "Product Desc"},
    {CEEP::kFieldSerialNumber, "Serial Number"},
};
// One byte more than kLongestDescriptorText, for the terminating zero. Callers zero the whole
// buffer before reading into it.
constexpr int kDescriptorBuffer = 260;

// The image keeps a descriptor's text one byte per character, each byte
// widened to the UTF-16 character of its own value. A character above 0xFF
// has no such byte: nothing, with that character in *refused.
std::optional<QByteArray> DescriptorBytes(const QString& text, QString* refused) {
    // Has to come before toLatin1, which does not fail on a character it cannot map but puts a
    // substitute in its place.
    if (std::optional<QString> above = CharacterAboveLatin1(text)) {
        *refused = *above;
        return std::nullopt;
    }
    return text.toLatin1();
}

// A descriptor as the image reads it back: up to its first character above
// 0xFF, which the narrow text cannot carry.
QString DescriptorText(const char* bytes) {
    return QString::fromLatin1(bytes);
}

// A 4-digit box as a field value: exactly four characters that parse as
// hexadecimal; zero refused unless allowed.
std::optional<WORD> FourDigits(const QString& text, bool zeroAllowed) {
    // The length test does what parsing alone would not: "100" parses but is refused, while "0100"
    // gives 0x0100. With four digits the value is at most 0xFFFF, so the cast to WORD loses
    // nothing.
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (text.size() != 4 || !ok || (value == 0 && !zeroAllowed)) {
        return std::nullopt;
    }
    return static_cast<WORD>(value);
}

}  // namespace

// Adds one to the hexadecimal digits that end the text, at most nine of them, and keeps what
// stands before. "QUANTRELMP000000001" gives "QUANTRELMP000000002" and "X9" gives "XA". A text
// without such digits counts as zero, so "XYZ" becomes "XYZ1". Nine F digits have no successor
// within nine digits and give nothing.
std::optional<QString> IncrementSerialNumber(const QString& number) {
    qsizetype start = number.size();
    // The count limit keeps prefix letters that happen to be hexadecimal out of a nine-digit
    // number. With fewer digits they do join the run: "AB12" is taken whole and becomes "AB13".
    while (start > 0 && number.size() - start < kSerialDigits && IsHexDigit(number[start - 1])) {
        --start;
    }
    const QString run = number.mid(start);
    const qulonglong value = run.isEmpty() ? 0 : run.toULongLong(nullptr, 16);
    if (value == 0xFFFFFFFFFULL) {
        return std::nullopt;
    }
    QString next = QString::number(value + 1, 16).toUpper();
    // Restores the leading zeros that the conversion to a number dropped. A longer result is not
    // cut, so a short run may grow: "XF" becomes "X10".
    next = next.rightJustified(run.size(), QLatin1Char('0'));
    return number.left(start) + next;
}

// Builds the controls with the dialog as their Qt parent, which deletes them with it, then
// connects them and sets the starting texts. The connections look controls up by id, so they have
// to follow the creation of the controls they name.
CEepEditDlg::CEepEditDlg() : editImage(kEditorModel) {
    SetTemplate(QStringLiteral("EEPROM Editor"), 300, 252, QStringLiteral("Microsoft Sans Serif"),
                12);
    auto label = [this](const char* text, int x, int y, int w, int id = -1) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        if (id >= 0) {
            SetControlId(l, id);
        }
        Place(l, x, y + 2, w, 10);
        return l;
    };
    // A limit of 0 leaves Qt's default length. The serial prefix box uses this, so that a text
    // over ten characters reaches OnSerialEdited and is refused with a message instead of being
    // cut silently.
    auto edit = [this](int id, int x, int y, int w, int limit) {
        auto* e = SetControlId(new QLineEdit(this), id);
        if (limit > 0) {
            e->setMaxLength(limit);
        }
        Place(e, x, y, w, 12);
        return e;
    };
    auto check = [this](const char* text, int id, int x, int y, int w) {
        auto* c = SetControlId(new QCheckBox(QString::fromLatin1(text), this), id);
        Place(c, x, y, w, 12);
        return c;
    };
    auto button = [this](const char* text, int id, int x, int y, int w) {
        auto* b = SetControlId(new QPushButton(QString::fromLatin1(text), this), id);
        // In a Qt dialog an auto-default button can be pressed by Enter typed in a text box. With
        // this off, Enter does not start a read, write or erase.
        b->setAutoDefault(false);
        Place(b, x, y, w, 14);
        return b;
    };

    Place(new QGroupBox(QStringLiteral("USB Descriptor Table"), this), 4, 4, 292, 104);
    label("Vendor ID:", 10, 16, 50);
    edit(IDC_VID, 62, 16, 40, 4);
    label("Product ID:", 110, 16, 50);
    edit(IDC_PID, 162, 16, 40, 4);
    label("PCB Revision:", 10, 32, 50);
    edit(IDC_REVISION, 62, 32, 40, 4);
    label("Vendor Desc:", 10, 48, 50);
    edit(IDC_VENDOR_DESC, 62, 48, 140, kLongestDescriptorText);
    label("Product Desc:", 10, 64, 50);
    edit(IDC_PRODUCT_DESC, 62, 64, 140, kLongestDescriptorText);
    label("Serial Number:", 10, 80, 50);
    SetUpperCase(edit(IDC_SN_PREFIX, 62, 80, 80, 0));
    SetUpperCase(edit(IDC_SN_NUMBER, 144, 80, 58, kSerialDigits));
    check("Exceed 10-Bytes", IDC_EXCEED_TEN, 208, 80, 84);
    label("Attributes:", 10, 94, 50);
    check("Self-Powered", IDC_SELF_POWERED, 62, 94, 70);
    // Hidden, yet part of the data path: ShowBoxes sets it from a loaded image and ReadBoxes takes
    // it back, so the image's remote wakeup bit survives to ApplyEditorToImage.
    check("Remote wakeup", IDC_REMOTE_WAKEUP, 134, 94, 70)->hide();
    label("Max Power:", 208, 16, 40, 0)->setObjectName(QStringLiteral("maxPowerLabel"));
    auto* power = SetControlId(new QSpinBox(this), IDC_MAX_POWER);
    // The box is hidden but its range still counts, as maxPower passes through it on each show and
    // read. It keeps the halved value stored in the image between 1 and 250, which fits a byte.
    power->setRange(2, 500);
    Place(power, 248, 16, 30, 12);
    // The label is found by the object name it was given above, so the two strings have to stay
    // equal.
    for (QWidget* w : {static_cast<QWidget*>(power), findChild<QWidget*>("maxPowerLabel")}) {
        w->hide();
    }

    Place(new QGroupBox(QStringLiteral("External Firmware and AutoRun ISO Filename"), this), 4, 110,
          292, 66);
    check("Filename:", IDC_USE_FW, 10, 122, 52);
    edit(IDC_FW_PATH, 64, 122, 206, 0);
    button("...", IDC_FW_BROWSE, 274, 121, 18);
    label("Checksum:", 10, 138, 50);
    edit(IDC_CHECKSUM, 64, 138, 40, 0)->setReadOnly(true);
    label("Version:", 112, 138, 34, IDC_VERSION_LABEL);
    edit(IDC_IMAGE_FW_VERSION, 148, 138, 60, 0)->setReadOnly(true);
    ShowDlgItem(this, IDC_VERSION_LABEL, false);  // until a firmware shows its version
    ShowDlgItem(this, IDC_IMAGE_FW_VERSION, false);
    check("ISO Filename:", IDC_USE_ISO, 10, 156, 60);
    edit(IDC_ISO_PATH, 72, 156, 198, 0);
    button("...", IDC_ISO_BROWSE, 274, 155, 18);

    Place(new QGroupBox(QStringLiteral("Firmware Information"), this), 4, 178, 292, 32);
    auto* devices = SetControlId(new QComboBox(this), IDC_DEVICES);
    Place(devices, 10, 190, 150, 14);
    label("Version:", 168, 190, 34);
    edit(IDC_CHIP_FW_VERSION, 204, 190, 86, 0)->setReadOnly(true);

    button("&Read chip", IDC_READ_CHIP, 4, 214, 56);
    button("&Write configure && FW", IDC_WRITE, 62, 214, 90);
    button("&Load EEP", IDC_LOAD_EEP, 154, 214, 46);
    button("&Save to EEP", IDC_SAVE_EEP, 202, 214, 46);
    button("Erase &Chip", IDC_ERASE_CHIP, 250, 214, 46);
    button("&Partition/Format Disk", IDC_FORMAT, 4, 232, 90);
    button("&More >>", IDC_MORE, 154, 232, 46);
    auto* exit = button("E&xit", IDCANCEL, 250, 232, 46);
    exit->setObjectName(QStringLiteral("2"));

    SetDeviceList(devices);
    Devices().SetOnRefill([this] { Refresh(); });
    SetOperationControls({IDC_READ_CHIP, IDC_WRITE, IDC_LOAD_EEP, IDC_SAVE_EEP, IDC_ERASE_CHIP,
                          IDC_DEVICES, IDCANCEL});

    // The signal is clicked, which setChecked does not send. ShowBoxes can therefore set the check
    // boxes without running these handlers again.
    auto onClick = [this](int id, auto handler) {
        connect(DlgItem<QAbstractButton>(this, id), &QAbstractButton::clicked, this, handler);
    };
    onClick(IDC_LOAD_EEP, [this] { OnLoadEep(); });
    onClick(IDC_SAVE_EEP, [this] { OnSaveEep(); });
    onClick(IDC_USE_FW, [this] { OnUseFirmware(); });
    onClick(IDC_FW_BROWSE, [this] { OnFirmwareBrowse(); });
    onClick(IDC_USE_ISO, [this] { OnUseIso(); });
    onClick(IDC_ISO_BROWSE, [this] { OnIsoBrowse(); });
    onClick(IDC_READ_CHIP, [this] { ReadChipIntoEditor(); });
    onClick(IDC_WRITE, [this] { OnWrite(); });
    onClick(IDC_ERASE_CHIP, [this] { EraseDeviceChip(); });
    onClick(IDCANCEL, [this] { OnCancel(); });
    onClick(IDC_FORMAT, [this] {
        // Takes in what was typed before the format dialog opens. The devices are marked busy for
        // as long as it runs, and the inner braces destroy it before the mark is removed.
        ReadBoxes();
        Devices().SetBusy(1);
        {
            FormatMsgProgressBar format;
            format.formatDevice = Devices().Chosen();
            format.DoModal();
        }
        Devices().SetBusy(0);
    });
    onClick(IDC_MORE, [this] {
        CFeatureDlg features(this);
        // The feature dialog gets the address of the editor's own image, not a copy, so both work
        // on the same bytes.
        features.featureImage = &editImage;
        features.DoModal();
    });
    onClick(IDC_SELF_POWERED, [this] {
        ReadBoxes();
        // Toggling the box resets the power to the value for that mode. ApplyEditorToImage stores
        // half of it: 100 becomes 50 and 500 becomes 250.
        maxPower = selfPowered ? 100 : 500;
        ShowBoxes();
    });
    // The round trip looks idle but is needed: ReadBoxes takes the new check state and ShowBoxes
    // enables or disables the serial number box by it.
    onClick(IDC_EXCEED_TEN, [this] {
        ReadBoxes();
        ShowBoxes();
    });
    // activated is sent for a choice made by the user, not when the program changes the current
    // entry.
    connect(devices, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index >= 0) {
            ShowChipFirmwareVersion();
        }
    });
    // textEdited is sent for the user's edits but not for setText. This lets ShowBoxes fill the
    // boxes without calling the handlers again and without marking a text as edited.
    const auto onEdited = [this](int id, auto handler) {
        connect(Edit(id), &QLineEdit::textEdited, this, handler);
    };
    // Pairs a box with its index in textEdited_. Both serial boxes share index 2, since the image
    // holds prefix and number as one descriptor.
    const int textBoxes[][2] = {
        {IDC_VENDOR_DESC, 0}, {IDC_PRODUCT_DESC, 1}, {IDC_SN_PREFIX, 2}, {IDC_SN_NUMBER, 2}};
    for (const auto& [id, text] : textBoxes) {
        // Copies the index into the lambda under its own name, as C++17 does not let a lambda
        // capture a structured binding directly.
        onEdited(id, [this, text = text] { textEdited_[text] = true; });
    }
    onEdited(IDC_VID, [this] { OnHexEdited(IDC_VID, vendorIdText, u"Vendor ID error"); });
    onEdited(IDC_PID, [this] { OnHexEdited(IDC_PID, productIdText, u"Product ID error"); });
    onEdited(IDC_REVISION, [this] { OnHexEdited(IDC_REVISION, revisionText, u"Revision error"); });
    onEdited(IDC_SN_PREFIX, [this] {
        OnSerialEdited(IDC_SN_PREFIX, snPrefixText, 10,
                       u"Serial number error\r\nMust be 1~10 characters(alphanumeric)",
                       IsAlphanumeric);
    });
    onEdited(IDC_SN_NUMBER, [this] {
        OnSerialEdited(IDC_SN_NUMBER, snNumberText, kSerialDigits,
                       u"Serial number error\r\nMust be 1~9 characters(hexidecimal)", IsHexDigit);
    });

    // Starting texts, which reach the boxes with the first ShowBoxes in OnInitDialog. The prefix
    // has ten characters, the most OnSerialEdited accepts, and the number has the full nine
    // digits.
    vendorIdText = QString::asprintf("%04X", wire::kVendorId);
    vendorDescText = QStringLiteral("Quantrel Technology Inc.");
    productDescText = QStringLiteral("USB-SATA Bridge");
    revisionText = QStringLiteral("0100");
    snPrefixText = QStringLiteral("QUANTRELMP");
    snNumberText = QStringLiteral("000000001");
}

QLineEdit* CEepEditDlg::Edit(int id) const {
    return DlgItem<QLineEdit>(this, id);
}

QCheckBox* CEepEditDlg::Check(int id) const {
    return DlgItem<QCheckBox>(this, id);
}

BOOL CEepEditDlg::OnInitDialog() {
    ToolDialog::OnInitDialog();
    setWindowIcon(LoadStationIcon(IDR_MAINFRAME));
    setWindowTitle(QStringLiteral("EEPROM Editor - Quantrel"));
    EnableDlgItem(this, IDC_FORMAT, false);
    ShowDlgItem(this, IDC_FORMAT, false);
    // The Product ID box starts empty. FourDigits refuses an empty text, so the editor's values
    // cannot be applied until a product ID is typed or an image is shown.
    productIdText.clear();
    ShowBoxes();
    Refresh();
    return TRUE;
}

// Copies the boxes into the members, and ShowBoxes copies them back. Call this before changing a
// member that is then shown: ShowBoxes writes all of these boxes, so older member values would
// replace what the user has typed since.
void CEepEditDlg::ReadBoxes() {
    vendorIdText = Edit(IDC_VID)->text();
    productIdText = Edit(IDC_PID)->text();
    vendorDescText = Edit(IDC_VENDOR_DESC)->text();
    productDescText = Edit(IDC_PRODUCT_DESC)->text();
    revisionText = Edit(IDC_REVISION)->text();
    snPrefixText = Edit(IDC_SN_PREFIX)->text();
    snNumberText = Edit(IDC_SN_NUMBER)->text();
    exceedTenBytes = Check(IDC_EXCEED_TEN)->isChecked();
    selfPowered = Check(IDC_SELF_POWERED)->isChecked();
    remoteWakeup = Check(IDC_REMOTE_WAKEUP)->isChecked();
    maxPower = DlgItem<QSpinBox>(this, IDC_MAX_POWER)->value();
    useFirmwareFile = Check(IDC_USE_FW)->isChecked();
    firmwarePath = Edit(IDC_FW_PATH)->text();
    checksumText = Edit(IDC_CHECKSUM)->text();
    imageFwVersionText = Edit(IDC_IMAGE_FW_VERSION)->text();
    useIsoFile = Check(IDC_USE_ISO)->isChecked();
    isoPath = Edit(IDC_ISO_PATH)->text();
    chipFwVersionText = Edit(IDC_CHIP_FW_VERSION)->text();
}

// Besides filling the boxes it sets which of them are enabled, so a handler that changes
// exceedTenBytes, useFirmwareFile or useIsoFile needs no enabling code of its own, just this call.
void CEepEditDlg::ShowBoxes() {
    Edit(IDC_VID)->setText(vendorIdText);
    Edit(IDC_PID)->setText(productIdText);
    Edit(IDC_VENDOR_DESC)->setText(vendorDescText);
    Edit(IDC_PRODUCT_DESC)->setText(productDescText);
    Edit(IDC_REVISION)->setText(revisionText);
    Edit(IDC_SN_PREFIX)->setText(snPrefixText);
    Edit(IDC_SN_NUMBER)->setText(snNumberText);
    Check(IDC_EXCEED_TEN)->setChecked(exceedTenBytes != 0);
    Check(IDC_SELF_POWERED)->setChecked(selfPowered != 0);
    Check(IDC_REMOTE_WAKEUP)->setChecked(remoteWakeup != 0);
    DlgItem<QSpinBox>(this, IDC_MAX_POWER)->setValue(maxPower);
    Check(IDC_USE_FW)->setChecked(useFirmwareFile != 0);
    Edit(IDC_FW_PATH)->setText(firmwarePath);
    Edit(IDC_CHECKSUM)->setText(checksumText);
    Edit(IDC_IMAGE_FW_VERSION)->setText(imageFwVersionText);
    Check(IDC_USE_ISO)->setChecked(useIsoFile != 0);
    Edit(IDC_ISO_PATH)->setText(isoPath);
    Edit(IDC_CHIP_FW_VERSION)->setText(chipFwVersionText);
    EnableDlgItem(this, IDC_SN_NUMBER, exceedTenBytes != 0);
    for (int id : {IDC_FW_PATH, IDC_FW_BROWSE}) {
        EnableDlgItem(this, id, useFirmwareFile != 0);
    }
    for (int id : {IDC_ISO_PATH, IDC_ISO_BROWSE}) {
        EnableDlgItem(this, id, useIsoFile != 0);
    }
}

// Checks a box after each edit and undoes the edit if it brought in a character that is not
// hexadecimal: "12" edited to "12G" goes back to "12". An empty or short text passes here, since
// it is a normal state while typing; FourDigits refuses it when the image is built.
void CEepEditDlg::OnHexEdited(int id, QString& member, const char16_t* message) {
    // member refers to one of the fields ReadBoxes overwrites. Until that call it still holds the
    // text before the edit, so the copy has to be made first.
    const QString previous = member;
    ReadBoxes();
    for (QChar c : Edit(id)->text()) {
        if (!IsHexDigit(c)) {
            ToolBox(GetSafeHwnd(), QString::fromUtf16(message), nullptr, MB_OK);
            member = previous;
            ShowBoxes();
            return;
        }
    }
}

// Like OnHexEdited, but it also refuses an empty or too long text. Deleting the last character
// therefore brings it back, and a paste of eleven characters into the prefix box is undone as a
// whole.
void CEepEditDlg::OnSerialEdited(int id, QString& member, int maxLength, const char16_t* message,
                                 bool (*valid)(QChar)) {
    const QString previous = member;
    ReadBoxes();
    const QString text = Edit(id)->text();
    bool ok = !text.isEmpty() && text.size() <= maxLength;
    for (QChar c : text) {
        ok = ok && valid(c);
    }
    if (!ok) {
        ToolBox(GetSafeHwnd(), QString::fromUtf16(message), nullptr, MB_OK);
        member = previous;
    }
    // Runs for accepted edits too, so the boxes and the members agree after each one.
    ShowBoxes();
}

// Turns the boxes into image data. Returns 1 when editImage has taken them, or 0 after a message
// box has named the refused value, with editImage unchanged.
int CEepEditDlg::ApplyEditorToImage() {
    ReadBoxes();
    // The boxes go into a copy of the image, which replaces it only once
    // every box was taken: a refusal leaves nothing half written.
    auto applied = std::make_unique<CEEP>(kEditorModel);
    // Starts from the present config, so bytes that no box controls keep their values. The
    // firmware is not copied; it stays in editImage, which takes back just the config at the end.
    applied->SetConfigData(editImage.config, CEEP::kConfigSize);
    const struct {
        const QString& text;
        int field;
        bool zeroAllowed;
        const char16_t* message;
    } words[] = {
        {vendorIdText, CEEP::kFieldVendorId, false, u"Vendor ID error"},
        {productIdText, CEEP::kFieldProductId, false, u"Product ID error"},
        {revisionText, CEEP::kFieldRelease, true, u"Revision error"},
    };
    for (const auto& word : words) {
        std::optional<WORD> value = FourDigits(word.text, word.zeroAllowed);
        if (!value || !applied->SetField(word.field, &*value, sizeof *value)) {
            ToolBox(GetSafeHwnd(), QString::fromUtf16(word.message), nullptr, MB_OK);
            return 0;
        }
    }
    if (!ApplyTexts(*applied)) {
        return 0;
    }
    BYTE* config = applied->config;
    // Clears both bits, then sets those whose box is checked; the other bits pass through. For
    // example, 0xC0 with both boxes unchecked becomes 0x80, and with Self-Powered checked it stays
    // 0xC0.
    config[kAttributesByte] = static_cast<BYTE>(
        (config[kAttributesByte] & ~(kSelfPoweredBit | kRemoteWakeupBit)) |
        (selfPowered ? kSelfPoweredBit : 0) | (remoteWakeup ? kRemoteWakeupBit : 0));
    // These two bytes and one bit are cleared on each apply, whatever the loaded image held there.
    // The other bits of byte 249 are kept.
    config[247] = 0;
    config[248] = 0;
    config[249] &= static_cast<BYTE>(~0x20);
    config[kMaxPowerByte] = static_cast<BYTE>(maxPower / 2);
    editImage.SetConfigData(config, CEEP::kConfigSize);
    // Without firmware in the image, the firmware boxes are emptied so that they do not name a
    // file the image does not contain.
    if (!editImage.IsFwExist()) {
        imageFwVersionText.clear();
        checksumText.clear();
        firmwarePath.clear();
        useFirmwareFile = 0;
        ShowBoxes();
    }
    return 1;
}

// Works in two steps: all texts are converted first, then stored. A character the image cannot
// hold is thus reported before any text is written. After a false return for lack of room some
// texts may already be stored, so image has to be a copy the caller can discard.
bool CEepEditDlg::ApplyTexts(CEEP& image) {
    const QString texts[] = {vendorDescText, productDescText, snPrefixText + snNumberText};
    struct Pending {
        const Descriptor* descriptor;
        QString text;
        QByteArray bytes;
    };
    std::vector<Pending> pending;
    for (size_t i = 0; i < std::size(kDescriptors); ++i) {
        // An untouched box that shows what its descriptor reads as leaves
        // the descriptor alone: one made elsewhere may hold characters past
        // those the box can show.
        char shown[kDescriptorBuffer] = {};
        // All three conditions are needed to skip a text. One that was not edited but differs from
        // the image, such as a starting text the image does not hold yet, is still written, and so
        // is one whose descriptor cannot be read.
        if (!textEdited_[i] && image.GetField(kDescriptors[i].field, shown, sizeof shown) &&
            DescriptorText(shown) == texts[i]) {
            continue;
        }
        QString refused;
        std::optional<QByteArray> bytes = DescriptorBytes(texts[i], &refused);
        if (!bytes) {
            ToolBox(GetSafeHwnd(),
                    QStringLiteral("The %1 text \"%2\" holds \"%3\", which the image cannot "
                                   "hold.\nA descriptor takes characters up to U+00FF.")
                        .arg(QString::fromLatin1(kDescriptors[i].label), texts[i], refused),
                    u"ERROR", MB_ICONERROR);
            return false;
        }
        // The entry owns its bytes, as they may be passed to SetField several passes later.
        pending.push_back({&kDescriptors[i], texts[i], *bytes});
    }
    // The texts share one chain: a text may need the room another gives up,
    // so those that fit are stored and the rest tried again while any
    // goes in. The image decides what it holds; a text is never cut.
    for (bool stored = true; stored && !pending.empty();) {
        stored = false;
        for (auto it = pending.begin(); it != pending.end();) {
            if (image.SetField(it->descriptor->field, it->bytes.data(),
                               static_cast<unsigned short>(it->bytes.size())) == 1) {
                // erase returns the entry after the removed one, so the iterator is advanced by
                // hand only when the entry stays.
                it = pending.erase(it);
                stored = true;
            } else {
                ++it;
            }
        }
    }
    // The entries keep the order of kDescriptors, so the message names the first text in that
    // order that did not fit.
    if (!pending.empty()) {
        ToolBox(
            GetSafeHwnd(),
            QStringLiteral("The image has no room for the %1 text \"%2\".\nShorten it or "
                           "another descriptor.")
                .arg(QString::fromLatin1(pending.front().descriptor->label), pending.front().text),
            u"ERROR", MB_ICONERROR);
        return false;
    }
    return true;
}

void CEepEditDlg::ShowFirmwareVersion() {
    // Reset first, so that firmware without a recognizable version does not keep the version word
    // of the one before it.
    editImage.SetChipVer(0);
    const std::optional<FirmwareVersion> version =
        FindImageFirmwareVersion(editImage.firmware, editImage.FirmwareHeld());
    // Changes the member alone; the caller's ShowBoxes puts the text into its box. The label and
    // box are shown or hidden here directly.
    imageFwVersionText = version ? version->text : QString();
    if (version) {
        editImage.SetChipVer(version->word);
    }
    ShowDlgItem(this, IDC_VERSION_LABEL, version.has_value());
    ShowDlgItem(this, IDC_IMAGE_FW_VERSION, version.has_value());
}

// The reverse of ApplyEditorToImage: takes the members from editImage and shows them. Returns 0 if
// the image has firmware whose checksum cannot be read; the boxes then still show their earlier
// contents, as ShowBoxes was not reached.
int CEepEditDlg::ShowImageInEditor() {
    // Members that the image does not supply, such as the ISO path, are taken from the boxes, so
    // that ShowBoxes puts them back unchanged.
    ReadBoxes();
    vendorIdText = QString::asprintf("%04X", editImage.GetVID());
    productIdText = QString::asprintf("%04X", editImage.GetPID());
    revisionText = QString::asprintf("%04X", editImage.GetREV());
    QString shown[std::size(kDescriptors)];
    for (size_t i = 0; i < std::size(kDescriptors); ++i) {
        // Zeroed for each descriptor, so that a field that yields nothing shows as an empty text
        // and not as the text before it.
        char text[kDescriptorBuffer] = {};
        editImage.GetField(kDescriptors[i].field, text, sizeof text);
        shown[i] = DescriptorText(text);
    }
    vendorDescText = shown[0];
    productDescText = shown[1];
    const QString& serial = shown[2];
    // Splits by position, without checking for digits. "QUANTRELMP000000001" gives the prefix
    // "QUANTRELMP" and the number "000000001"; "ABC123" goes whole into the number and leaves the
    // prefix empty, which CheckSerialNotEmpty refuses on saving.
    snNumberText = serial.right(kSerialDigits);
    // The lower bound matters: QString::left returns the whole string for a negative length, so a
    // serial under nine characters would show up in both boxes.
    snPrefixText = serial.left(std::max<qsizetype>(0, serial.size() - kSerialDigits));
    selfPowered = (editImage.config[kAttributesByte] & kSelfPoweredBit) != 0;
    remoteWakeup = (editImage.config[kAttributesByte] & kRemoteWakeupBit) != 0;
    maxPower = editImage.config[kMaxPowerByte] * 2;
    checksumText.clear();
    imageFwVersionText.clear();
    useFirmwareFile = 0;
    if (editImage.firmware != nullptr) {
        WORD checksum = 0;
        if (!editImage.GetField(CEEP::kFieldFirmwareChecksum, &checksum, sizeof checksum)) {
            return 0;
        }
        checksumText = QString::asprintf("%04X", checksum);
        ShowFirmwareVersion();
        useFirmwareFile = 1;
    }
    // The boxes now show what the image holds, so ApplyTexts may leave these descriptors alone
    // until the user edits one.
    textEdited_ = {};
    ShowBoxes();
    return 1;
}

void CEepEditDlg::OnLoadEep() {
    ReadBoxes();
    const std::optional<QString> path = ui::GetOpenFileName(
        this, QStringLiteral("Eeprom file(*.eep)|*.eep|EEProm Data file(*.sdt)|*.sdt||"),
        QStringLiteral("eep"), ui::kFileMustExist);
    if (!path) {
        return;
    }
    // Keeps the config so that a failed load can put it back. The boxes are not touched on that
    // path, so they still show the values from before.
    BYTE saved[sizeof editImage.config];
    std::memcpy(saved, editImage.config, sizeof saved);
    const std::u16string wide = path->toStdU16String();
    const int result =
        editImage.LoadEEP(reinterpret_cast<const WCHAR*>(wide.c_str()), kEditorModel);
    if (result < 0) {
        std::memcpy(editImage.config, saved, sizeof saved);
        ToolBox(GetSafeHwnd(), QString::fromLocal8Bit(editImage.GetErrMsg(result).c_str()), nullptr,
                MB_OK);
        return;
    }
    if (!ShowImageInEditor()) {
        ToolBox(GetSafeHwnd(), QStringLiteral("Incorrect EEP file!"), u"File Error", MB_ICONERROR);
        return;
    }
    // An EEP file counts as the firmware's source only if it brought firmware with it. The path is
    // set after ShowImageInEditor, which does not know the file, so a second ShowBoxes is needed.
    firmwarePath = editImage.IsFwExist() ? *path : QString();
    ShowBoxes();
}

bool CEepEditDlg::CheckSerialNotEmpty() {
    // Looks at the boxes and not the members, so it can run before ReadBoxes. Both parts are
    // required.
    if (!Edit(IDC_SN_PREFIX)->text().isEmpty() && !Edit(IDC_SN_NUMBER)->text().isEmpty()) {
        return true;
    }
    ToolBox(GetSafeHwnd(), QStringLiteral("Serial Number is Empty"), u"ERROR", MB_ICONERROR);
    return false;
}

void CEepEditDlg::OnSaveEep() {
    // The boxes are applied before the file name is asked for. Cancelling the file dialog writes
    // no file, but editImage keeps the applied values.
    if (!CheckSerialNotEmpty() || !ApplyEditorToImage()) {
        return;
    }
    const std::optional<QString> path =
        ui::GetSaveFileName(this, QStringLiteral("Eeprom file(*.eep)|*.eep||"),
                            QStringLiteral("eep"), ui::kOverwritePrompt | ui::kPathMustExist);
    if (!path) {
        return;
    }
    const std::u16string wide = path->toStdU16String();
    if (editImage.SaveEepFile(reinterpret_cast<const WCHAR*>(wide.c_str())) != 1) {
        ToolBox(GetSafeHwnd(), QStringLiteral("Save EEP file Failure"), u"ERROR", MB_ICONERROR);
    }
}

void CEepEditDlg::OnUseFirmware() {
    ReadBoxes();
    if (useFirmwareFile && firmwarePath.isEmpty()) {
        // If the user cancels the file dialog, OnFirmwareBrowse clears useFirmwareFile, and the
        // box just checked is unchecked again.
        OnFirmwareBrowse();
        ReadBoxes();
    } else if (!useFirmwareFile) {
        firmwarePath.clear();  // the installed firmware stays in the image
    }
    ShowBoxes();
}

void CEepEditDlg::OnFirmwareBrowse() {
    ReadBoxes();
    const std::optional<QString> path =
        ui::GetOpenFileName(this, QStringLiteral("Firmware Hex code(*.hex)|*.hex||"),
                            QStringLiteral("hex"), ui::kFileMustExist);
    if (!path) {
        // Cancelling empties the firmware boxes but, unlike DropFirmware, does not remove firmware
        // from the image.
        useFirmwareFile = 0;
        firmwarePath.clear();
        checksumText.clear();
        imageFwVersionText.clear();
        ShowBoxes();
        return;
    }
    // The path goes into the box and not the member, because LoadExternalFirmware begins with
    // ReadBoxes, which would overwrite the member. The suffix is compared in lower case, so
    // "FW.HEX" is accepted.
    Edit(IDC_FW_PATH)->setText(*path);
    if (QFileInfo(*path).suffix().toLower() == QStringLiteral("hex")) {
        LoadExternalFirmware();
    } else {
        ToolBox(GetSafeHwnd(),
                QStringLiteral("File Format is Invalid!\nPlease Select HEX code for FW."), u"ERROR",
                MB_ICONERROR);
        DropFirmware();
    }
}

void CEepEditDlg::DropFirmware() {
    // The image holds no firmware and the boxes name none: a Write never
    // programs an earlier firmware under another file's name.
    editImage.ClearFirmware();
    editImage.SetChipVer(0);
    useFirmwareFile = 0;
    firmwarePath.clear();
    checksumText.clear();
    imageFwVersionText.clear();
    ShowDlgItem(this, IDC_VERSION_LABEL, false);
    ShowDlgItem(this, IDC_IMAGE_FW_VERSION, false);
    ShowBoxes();
}

// Loads the file named in the firmware box into editImage and shows its checksum and version. On
// failure no firmware remains: DropFirmware clears both image and boxes before the message
// appears.
void CEepEditDlg::LoadExternalFirmware() {
    ReadBoxes();
    if (firmwarePath.isEmpty()) {
        ShowBoxes();
        return;
    }
    checksumText.clear();
    imageFwVersionText.clear();
    std::string message;
    const std::u16string wide = firmwarePath.toStdU16String();
    if (editImage.LoadFirmware(reinterpret_cast<const WCHAR*>(wide.c_str()), message) != 1) {
        // DropFirmware empties firmwarePath, so the name for the message has to be saved first.
        const QString failed = firmwarePath;
        DropFirmware();
        ToolBox(GetSafeHwnd(), FirmwareLoadFailureText(failed, message), nullptr, MB_ICONERROR);
        return;
    }
    WORD checksum = 0;
    editImage.GetField(CEEP::kFieldFirmwareChecksum, &checksum, sizeof checksum);
    checksumText = QString::asprintf("%04X", checksum);
    ShowFirmwareVersion();
    useFirmwareFile = 1;
    ShowBoxes();
}

// Reads the feature byte, changes one bit and writes it back, so the other features stay: 0x01
// becomes 0x05 when on and 0x01 again when off. It acts on editImage at once, without waiting for
// ApplyEditorToImage.
void CEepEditDlg::SetIsoFeature(bool on) {
    BYTE features = 0;
    editImage.GetField(CEEP::kFieldFeature239, &features, sizeof features);
    features = static_cast<BYTE>(on ? features | kIsoFeatureBit : features & ~kIsoFeatureBit);
    editImage.SetField(CEEP::kFieldFeature239, &features, sizeof features);
}

void CEepEditDlg::OnUseIso() {
    ReadBoxes();
    if (useIsoFile) {
        if (isoPath.isEmpty()) {
            OnIsoBrowse();
            ReadBoxes();
        }
        // Tested a second time because a cancelled OnIsoBrowse clears useIsoFile; without the test
        // the feature bit would be set again with no ISO chosen.
        if (useIsoFile) {
            SetIsoFeature(true);
        }
    } else {
        SetIsoFeature(false);
        isoPath.clear();
    }
    ShowBoxes();
}

// Records the path of an ISO file; the file itself is not opened here. Cancelling turns the ISO
// feature off in the image, unchecks its box and clears the path.
void CEepEditDlg::OnIsoBrowse() {
    const std::optional<QString> path =
        ui::GetOpenFileName(this, QStringLiteral("CDROM ISO file(*.iso)|*.iso||"),
                            QStringLiteral("iso"), ui::kFileMustExist | ui::kHideReadOnly);
    if (!path) {
        SetIsoFeature(false);
        useIsoFile = 0;
        isoPath.clear();
        ShowBoxes();
        return;
    }
    Edit(IDC_ISO_PATH)->setText(*path);
    if (QFileInfo(*path).suffix().toLower() != QStringLiteral("iso")) {
        ToolBox(GetSafeHwnd(), QStringLiteral("File Format is Invalid!\nPlease Select ISO file."),
                u"ERROR", MB_ICONERROR);
        return;
    }
    ReadBoxes();
    if (!isoPath.isEmpty() && useFirmwareFile && !firmwarePath.isEmpty()) {
        LoadExternalFirmware();  // a set firmware file is loaded again
    }
    ShowBoxes();
}

// The editor lives on the stack for one modal run, so its image and texts are gone when it closes
// and the next call starts afresh.
void ShowEepromEditor() {
    CEepEditDlg editor;
    editor.DoModal();
}

}  // namespace station
