// The Windows dialog model over QDialog.
#include "ui/dialog.h"

#include <QTimer>
#include <mutex>

namespace ui {
namespace {

// Puts the Windows way of running a dialog over Qt's: DoModal clears the end state, calls
// OnInitDialog and enters exec(), which EndDialog leaves through done(). Button clicks pass
// through OnCommand to OnOK or OnCancel, and Qt's accept and reject lead to the same two. Sizes
// are given in dialog units and turned into pixels with the dialog's font, so SetTemplate has to
// come before Place. A process-wide handler behind a lock, when set, is called with each dialog
// that reaches exec().
struct Handler {
    std::mutex lock;
    ModalHandler handler;
};

Handler& ModalState() {
    static Handler* state = new Handler;  // outlives static destructors
    return *state;
}

// A dialog unit is a quarter of the font's average character width and an
// eighth of its height, as Windows measures them.
QSize BaseUnits(const QFont& font) {
    QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The string holds 52 letters, so dividing by 26 gives twice the average width, and adding 1
    // before halving rounds to nearest: an advance of 390 gives 15, then 16 / 2 = 8.
    int width = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    return QSize(width, metrics.height());
}

}  // namespace

Dialog::Dialog(QWidget* parent) : QDialog(parent), MessageWindow(this, parent == nullptr) {}

int Dialog::DoModal() {
    ended_ = false;
    OnInitDialog();
    // OnInitDialog may already have called EndDialog; entering exec() now would show a dialog that
    // has finished.
    if (ended_) {
        return endResult_;
    }
    ModalHandler handler;
    {
        std::lock_guard guard(ModalState().lock);
        // Copied so that the handler runs without the lock and may itself call SetModalHandler.
        handler = ModalState().handler;
    }
    if (handler) {
        // The zero timer fires only from a running event loop, so the handler finds the dialog
        // inside exec(). With this as context, the call is dropped if the dialog is destroyed
        // first.
        QTimer::singleShot(0, this, [this, handler] { handler(*this); });
    }
    // Modal to its own chain of parents only: other top-level windows of
    // the process (the emulated bench, say) keep taking input.
    setWindowModality(Qt::WindowModal);
    return exec();
}

void Dialog::Create() {
    ended_ = false;
    OnInitDialog();
}

void Dialog::EndDialog(int result) {
    ended_ = true;
    endResult_ = result;
    // Must be done(), not accept() or reject(): those come back here through OnOK and OnCancel and
    // would recurse.
    done(result);
}

BOOL Dialog::OnInitDialog() {
    return TRUE;
}

void Dialog::OnOK() {
    EndDialog(IDOK);
}

void Dialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL Dialog::OnCommand(WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

void Dialog::accept() {
    OnOK();
}

void Dialog::reject() {
    OnCancel();
}

void Dialog::SetTemplate(const QString& caption, int width, int height, const QString& fontFamily,
                         int pointSize) {
    setWindowTitle(caption);
    setFont(QFont(fontFamily, pointSize));
    QSize base = BaseUnits(font());
    // Multiplies before dividing to keep the fraction: 50 units at a base width of 7 are 350 / 4 =
    // 87 pixels.
    setFixedSize(width * base.width() / 4, height * base.height() / 8);
}

void Dialog::Place(QWidget* control, int x, int y, int width, int height) const {
    QSize base = BaseUnits(font());
    control->setGeometry(x * base.width() / 4, y * base.height() / 8, width * base.width() / 4,
                         height * base.height() / 8);
}

QPushButton* Dialog::AddCommandButton(int id, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(id == IDOK       ? QStringLiteral("IDOK")
                          : id == IDCANCEL ? QStringLiteral("IDCANCEL")
                                           : QString::number(id));
    button->setDefault(id == IDOK);
    // Buttons in a QDialog are auto-default unless told otherwise; switched off, a focused button
    // other than IDOK doesn't take over Enter.
    button->setAutoDefault(id == IDOK);
    connect(button, &QPushButton::clicked, this,
            [this, id] { OnCommand(static_cast<WPARAM>(id), 0); });
    return button;
}

ModalHandler SetModalHandler(ModalHandler handler) {
    std::lock_guard guard(ModalState().lock);
    std::swap(ModalState().handler, handler);
    return handler;
}

}  // namespace ui
