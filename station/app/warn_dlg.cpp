// The prompt window and its result banner.
#include "app/warn_dlg.h"

#include <QKeyEvent>
#include <QPainter>

#include "widgets/controls.h"
#include "widgets/icons.h"
#include "widgets/status_strings.h"

namespace station {

void CRedStatic::paintEvent(QPaintEvent*) {
    // A new font at every paint, as the control was always drawn: the
    // height may change between paints.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(fontHeight);
    font.setBold(true);
    QPainter painter(this);
    painter.setFont(font);
    painter.setPen(green == 1 ? QColor(0, 128, 0) : QColor(255, 0, 0));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

CWarnDlg::CWarnDlg(ui::MessageWindow* parent)
    : ui::Dialog(parent ? parent->Widget() : nullptr), parent_(parent) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    SetTemplate(QString(), 152, 65, QStringLiteral("Microsoft Sans Serif"), 12);
    OkCancel buttons = AddOkCancel(this);
    okButton_ = buttons.ok;
    cancelButton_ = buttons.cancel;
    // Enter (a barcode scanner ends every code with it) is the hidden OK's,
    // never Cancel's, even while Cancel has the focus: Cancel ends the
    // program.
    cancelButton_->setAutoDefault(false);
    promptStatic_ = SetControlId(new QLabel(this), IDC_PROMPT);
    iconStatic_ = SetControlId(new QLabel(this), IDC_ICON);
    banner_ = SetControlId(new CRedStatic(this), IDC_BANNER);
    noteStatic_ = SetControlId(new QLabel(this), IDC_NOTE);
    promptStatic_->setWordWrap(true);
    noteStatic_->setWordWrap(true);
    noteStatic_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    promptStatic_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(okButton_, 60, 48, 44, 12);
    Place(cancelButton_, 108, 48, 40, 12);
    Place(promptStatic_, 32, 4, 116, 24);
    Place(iconStatic_, 4, 4, 14, 13);
    Place(banner_, 4, 32, 47, 28);
    // Two lines beside the banner, above the buttons: why a run was
    // stopped.
    Place(noteStatic_, 56, 30, 92, 17);
}

BOOL CWarnDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    UpdateControls();
    setWindowTitle(captionText);
    okButton_->setText(QStringLiteral("OK"));
    cancelButton_->setText(LoadStationString(IDS_CANCEL));
    if (showOkButton == 0) {
        okButton_->hide();
        QRect cancel = cancelButton_->geometry();
        cancel.moveLeft((width() - cancel.width()) / 2);
        cancelButton_->setGeometry(cancel);
    }
    for (int i = 0; i < 4; ++i) {
        promptIcons[i] = LoadStationIcon(IDI_PLUG_IN + i);
    }
    return TRUE;
}

void CWarnDlg::UpdateControls() {
    promptStatic_->setText(promptText);
    noteStatic_->setText(noteText);
}

void CWarnDlg::SetPromptIcon(PromptIcon which) {
    iconStatic_->setPixmap(promptIcons[which].pixmap(iconStatic_->size()));
}

void CWarnDlg::ShowPrompt(UINT textId) {
    promptText = LoadStationString(textId);
    UpdateControls();
    show();
    raise();
    activateWindow();
}

void CWarnDlg::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            OnCommand(IDOK, 0);  // what the default button does, shown or not
            return;
        }
    }
    ui::Dialog::keyPressEvent(event);
}

void CWarnDlg::OnCancel() {
    ui::Dialog::OnCancel();
    if (parent_ != nullptr) {
        parent_->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    }
}

void ShowResultBanner(CWarnDlg* prompt, const QString& text, bool green, const QString& note) {
    if (prompt == nullptr) {
        return;
    }
    prompt->noteText = note;
    prompt->UpdateControls();
    if (text.isEmpty()) {
        prompt->banner()->hide();
        return;
    }
    prompt->banner()->green = green ? 1 : 0;
    prompt->banner()->setText(text);
    prompt->banner()->show();
}

}  // namespace station
